#!/usr/bin/env bash
# Installs a built package, starts the program as its menu entry does, removes and purges
# the package, and checks that the user's data folder stays as it was.
# Usage: scripts/package_test.sh deb [PACKAGE.deb]   (default: build/dist/quillo_*.deb)
# Needs root (apt-get install); without it, says so and skips.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
root=$(cd "$here/.." && pwd -P)
# shellcheck source=check_lib.sh
. "$here/check_lib.sh"

kind=${1:-}
if [ "$kind" != deb ]; then
  echo "用法: scripts/package_test.sh deb [PACKAGE.deb]" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "跳过: 安装软件包需要 root 权限 (apt-get install)"
  exit 0
fi
deb=${2:-$(ls "$root"/build/dist/quillo_*.deb 2>/dev/null | tail -n 1)}
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  echo "❌ 没有软件包: 请先运行 ./package.sh deb" >&2
  exit 1
fi
deb=$(cd "$(dirname "$deb")" && pwd -P)/$(basename "$deb")
if dpkg-query -W -f='${Status}' quillo 2>/dev/null | grep -q ' installed$'; then
  echo "❌ quillo 已经安装，测试不替换它: 先运行 apt-get purge quillo" >&2
  exit 1
fi
"$here/setup.sh" package >/dev/null

started=$SECONDS
work=$(mktemp -d)
chmod 755 "$work"
home="$work/home"
runtime="$work/runtime"
mkdir -p "$home" "$runtime"
chmod 700 "$runtime"
xvfb_pid="" program_pid="" installed=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  if [ -n "$installed" ] && dpkg-query -W quillo >/dev/null 2>&1; then
    apt-get purge -y quillo >/dev/null 2>&1
  fi
  rm -rf "$work"
}
trap cleanup EXIT
export DEBIAN_FRONTEND=noninteractive
# apt-get with its output kept to what it did; all of it when it fails.
apt_get() {
  if apt-get -y -q "$@" >"$work/apt.out" 2>&1; then
    grep -E '^(Unpacking|Setting up|Removing|Purging) ' "$work/apt.out" | sed 's/^/   | /'
  else
    cat "$work/apt.out"
    return 1
  fi
}

echo "== apt-get install $deb"
installed=yes
check "the package installs" apt_get install --no-install-recommends "$deb"
desktop_file=$(dpkg -L quillo | grep '^/usr/share/applications/.*\.desktop$' | head -n 1)
metainfo=$(dpkg -L quillo | grep '^/usr/share/metainfo/.*\.metainfo\.xml$' | head -n 1)
check "/usr/bin/quillo is installed" [ -x /usr/bin/quillo ]
check "the menu entry is valid" desktop-file-validate "$desktop_file"
check "the AppStream data is valid" appstreamcli validate --no-net "$metainfo"
icon=$(sed -n 's/^Icon=//p' "$desktop_file")
check "the menu entry's icon is installed" [ -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg" ]

# The command the menu runs: Exec without its field codes.
exec_line=$(sed -n '/^\[Desktop Entry\]/,/^\[/s/^Exec=//p' "$desktop_file" | head -n 1)
read -r -a command <<<"${exec_line//%[fFuUick]/}"
echo "== Start: ${command[*]} (HOME=$home)"
display_number=77
while [ -e "/tmp/.X11-unix/X${display_number}" ] || [ -e "/tmp/.X${display_number}-lock" ]; do
  display_number=$((display_number + 1))
done
Xvfb ":${display_number}" -screen 0 1280x800x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do
  [ -e "/tmp/.X11-unix/X${display_number}" ] && break
  sleep 0.1
done
env -i PATH=/usr/bin:/bin LANG=C.UTF-8 HOME="$home" XDG_RUNTIME_DIR="$runtime" \
  DISPLAY=":${display_number}" timeout 20 "${command[@]}" >"$work/program.out" 2>&1 &
program_pid=$!
for _ in $(seq 200); do
  grep -q '✅ Quillo安全卫士启动完成' "$work/program.out" && break
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
started_line=$(grep -m 1 '✅ Quillo安全卫士启动完成' "$work/program.out")
kill -TERM "$program_pid" 2>/dev/null
wait "$program_pid"
status=$?
program_pid=""
kill "$xvfb_pid" 2>/dev/null
xvfb_pid=""
sed 's/^/   | /' "$work/program.out"
check "the program says it has started" [ -n "$started_line" ]
check "SIGTERM ends it with status 0" [ "$status" -eq 0 ]
data="$home/.quillosecurity"
check "its data folder is made in HOME" [ -f "$data/settings.json" ]
echo "user's own note" >"$data/note.txt"

# Names, sizes, modes and times of everything in the user's home, the data folder included.
home_listing() { find "$home" -printf '%P %s %m %T@\n' | sort; }
package_state() { dpkg-query -W -f='${Status}' quillo 2>/dev/null | awk '{print $3}'; }
purged() { case "$(package_state)" in "" | not-installed) return 0 ;; *) return 1 ;; esac; }
before=$(home_listing)
echo "== apt-get remove quillo"
check "the package is removed" apt_get remove quillo
check "/usr/bin/quillo is gone" [ ! -e /usr/bin/quillo ]
check "remove leaves the user's files alone" [ "$(home_listing)" = "$before" ]
# The package has no configuration files, so remove leaves nothing for purge: install it
# again and purge it at once.
echo "== apt-get install again, then apt-get purge quillo"
check "the package installs again" apt_get install --no-install-recommends "$deb"
check "the package is purged" apt_get purge quillo
check "purge leaves the user's files alone" [ "$(home_listing)" = "$before" ]
check "nothing of the package is left" purged
echo "   The data folder afterwards ($data):"
ls -la "$data" | sed 's/^/   | /'

echo "package_test.sh deb: $((SECONDS - started)) s"
checks_summary
