#!/usr/bin/env bash
# The Windows program end to end under Wine, on the windows platform and a private Xvfb
# display: it starts and prints its start-up line, its console is drawn (a screenshot is
# taken and must not be blank), a second start finds the first and shows its console, and
# it ends on request (WM_CLOSE to its windows, as Windows sends at log-off or `taskkill`),
# saying so in system.log. Nothing outside OUT_FOLDER is touched: Wine's prefix, home and
# drives are in it.
# Usage: scripts/windows_e2e.sh PROGRAM.exe OUT_FOLDER
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/wine_state.sh"
program=$(realpath "$1")
wine_state "$2"

display=150
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
  display=$((display + 1))
done
Xvfb ":$display" -screen 0 1280x900x24 -nolisten tcp -noreset >"$out/xvfb.log" 2>&1 &
xvfb=$!
first=
finish() {
  [ -n "$first" ] && kill "$first" 2>/dev/null
  WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true
  kill "$xvfb" 2>/dev/null || true
}
trap finish EXIT
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X$display" ] && break
  sleep 0.1
done
export QUILLO_WINE_DISPLAY=":$display"

# Wine serves the host's fonts. Qt 6.4's GDI font engine crashes reading the colour emoji font
# (Noto Color Emoji) as Wine gives it, which Windows does not ship: this prefix sees the
# Chinese and Latin fonts only, so emoji are drawn as boxes here.
cat >"$out/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/wqy</dir>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$out/fontconfig-cache</cachedir>
</fontconfig>
CONF
export FONTCONFIG_FILE="$out/fonts.conf"

fail() {
  echo "windows_e2e: $*" >&2
  echo "--- first start's output (head)" >&2
  head -n 40 "$out/first.log" >&2 || true
  exit 1
}
# Waits up to $3 seconds for a line in a file.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -qF -- "$1" "$2" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.5
  done
}

echo "== prefix (first use takes a while)"
"$root/scripts/wine_run.sh" cmd /c exit >/dev/null 2>&1 || true

echo "== first start"
started=$SECONDS
"$root/scripts/wine_run.sh" "$program" -platform windows >"$out/first.log" 2>&1 &
first=$!
wait_for "✅ Quillo安全卫士启动完成" "$out/first.log" 180 || fail "no start-up line"
echo "started in $((SECONDS - started)) s"

echo "== screenshot"
sleep 3
xwd -root -silent -display ":$display" >"$out/screen.xwd"
colours=$(python3 "$root/scripts/xwd_to_png.py" "$out/screen.xwd" "$out/console.png")
rm -f "$out/screen.xwd"
echo "console.png: $colours colours"
[ "$colours" -ge 16 ] || fail "the screen is blank ($colours colours)"

echo "== second start"
"$root/scripts/wine_run.sh" "$program" -platform windows >"$out/second.log" 2>&1 ||
  fail "second start failed: $(cat "$out/second.log")"
grep -qF "✅ Quillo安全卫士已在运行，已显示其主控制台" "$out/second.log" ||
  fail "second start did not find the first: $(cat "$out/second.log")"

echo "== end on request"
"$root/scripts/wine_run.sh" taskkill /im "$(basename "$program")" >"$out/taskkill.log" 2>&1 || true
for _ in $(seq 60); do
  kill -0 "$first" 2>/dev/null || break
  sleep 0.5
done
if kill -0 "$first" 2>/dev/null; then fail "still running 30 s after the request to end"; fi
wait "$first" || fail "the first start ended with status $?"
first=
log=$(find "$WINEPREFIX/drive_c/users" -path '*/.quillosecurity/system.log' | head -n 1)
[ -n "$log" ] || fail "no system.log in the prefix's profile"
grep -qF "程序退出" "$log" || fail "system.log does not say the program ended"
echo "windows_e2e: passed"
