#!/usr/bin/env bash
# The Windows installer under Wine, in a prefix of its own: a silent install into a chosen
# folder, the installed program starting (offscreen) and writing its data folder in the
# prefix's user profile, then a silent uninstall that removes the program's files, its
# shortcuts, its uninstall entry and its Run value, and keeps the data folder.
# Usage: scripts/windows_installer_test.sh SETUP.exe OUT_FOLDER
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/check_lib.sh"

source "$(dirname "${BASH_SOURCE[0]}")/wine_state.sh"
setup=$(realpath "$1")
wine_state "$2"
run() { "$root/scripts/wine_run.sh" "$@"; }
wait_wine() { WINEPREFIX="$WINEPREFIX" "$wineserver" -w 2>/dev/null || true; }
trap 'WINEPREFIX="$WINEPREFIX" "$wineserver" -k 2>/dev/null || true' EXIT

run cmd /c exit >/dev/null 2>&1
wait_wine
drive_c="$WINEPREFIX/drive_c"
folder="$drive_c/Quillo"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Quillo安全卫士"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillo'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'

echo "== silent install"
# An installer started from a Linux path reads itself again while it runs: from drive C:.
cp "$setup" "$drive_c/setup.exe"
run 'C:\setup.exe' /S '/D=C:\Quillo' >"$out/install.log" 2>&1
check "the installer ends with 0" test $? -eq 0
wait_wine
for f in quillo.exe quillo-scan.exe Uninstall.exe Qt6Core.dll Qt6Widgets.dll libstdc++-6.dll platforms/qwindows.dll \
  platforms/qoffscreen.dll styles/qwindowsvistastyle.dll; do
  check "installed: $f" test -f "$folder/$f"
done
check "a Start-menu shortcut" test -f "$menu/Quillo安全卫士.lnk"
check "an uninstall entry" bash -c "'$root/scripts/wine_run.sh' reg query '$uninstall_key' /v UninstallString >/dev/null 2>&1"

echo "== the installed program starts"
run 'C:\Quillo\quillo.exe' -platform offscreen >"$out/program.log" 2>&1 &
program=$!
for _ in $(seq 240); do
  grep -qF "✅ Quillo安全卫士启动完成" "$out/program.log" && break
  sleep 0.5
done
check "it prints its start-up line" grep -qF "✅ Quillo安全卫士启动完成" "$out/program.log"
data=$(find "$drive_c/users" -maxdepth 2 -name .quillosecurity -type d | head -n 1)
check "its data folder is in the user profile" test -n "$data" -a -f "$data/settings.json"
check "it registered its start with the session" \
  bash -c "'$root/scripts/wine_run.sh' reg query '$run_key' /v QuilloSecurityGuard | grep -qiF 'C:\\Quillo\\quillo.exe'"
run taskkill /f /im quillo.exe >/dev/null 2>&1
wait "$program" 2>/dev/null
wait_wine

echo "== the installed command-line scanner"
# A hash list naming the EICAR test file, which the scanner must find and report with 1.
printf '%s' 'X5O!P%@AP[4\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*' >"$drive_c/eicar.com"
mkdir -p "$data/signatures"
echo "44d88612fea8a8f36de82e1278abb02f:68:Eicar-Test-Signature" >"$data/signatures/test.hdb"
run 'C:\Quillo\quillo-scan.exe' 'C:\eicar.com' >"$out/scan.log" 2>"$out/scan.err"
check "quillo-scan ends with 1 on a threat" test $? -eq 1
check "quillo-scan names the threat" grep -qF "eicar.com: 已知病毒: Eicar-Test-Signature" "$out/scan.log"
rm -f "$data/signatures/test.hdb" "$drive_c/eicar.com"

echo "== silent uninstall"
run 'C:\Quillo\Uninstall.exe' /S >"$out/uninstall.log" 2>&1
check "the uninstaller ends with 0" test $? -eq 0
wait_wine
check "the program folder is gone" test ! -e "$folder"
check "the shortcuts are gone" test ! -e "$menu"
check "the uninstall entry is gone" bash -c "! '$root/scripts/wine_run.sh' reg query '$uninstall_key' >/dev/null 2>&1"
check "the Run value is gone" \
  bash -c "! '$root/scripts/wine_run.sh' reg query '$run_key' /v QuilloSecurityGuard >/dev/null 2>&1"
check "the data folder is kept" test -f "$data/settings.json"
checks_summary
