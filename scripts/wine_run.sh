#!/usr/bin/env bash
# Runs one Windows program under Wine with a prefix, a home and folders of its own inside
# the build tree, so that nothing it does reaches the real home: drive Z: (the whole Linux
# file system) is unmapped and the shell folders (Desktop, Documents, ...) are plain folders
# in the prefix, not links to the real ones.
# Usage: scripts/wine_run.sh PROGRAM.exe [ARGS...]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
state="${QUILLO_WINE_STATE:-$root/build/windows/wine}"
export WINEPREFIX="$state/prefix"
export HOME="$state/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share"
export XDG_CACHE_HOME="$HOME/.cache" XDG_RUNTIME_DIR="$state/run"
# No display unless the caller names one (QUILLO_WINE_DISPLAY) for the windows platform.
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY="${QUILLO_WINE_DISPLAY:-}"
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

wine=$(command -v wine64 || command -v wine || true)
[ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
export WINESERVER="$wineserver"
if [ -z "$wine" ]; then
  echo "wine_run.sh: Wine is missing (scripts/setup.sh windows installs it)" >&2
  exit 1
fi

prepare() {
  "$wine" wineboot --init >/dev/null 2>&1 || true
  "${wineserver}" -w 2>/dev/null || true
  # The whole Linux file system stays out of reach.
  rm -f "$WINEPREFIX/dosdevices/z:"
  # Shell folders that Wine links to the real home become folders of the prefix.
  local users="$WINEPREFIX/drive_c/users"
  local link
  while IFS= read -r -d '' link; do
    rm -f "$link"
    mkdir -p "$link"
  done < <(find "$users" -maxdepth 3 -type l -print0 2>/dev/null)
  touch "$WINEPREFIX/.quillo-prepared"
}

# Drive D: lies on another file system than C: (tmpfs below /dev/shm), so moves between
# the two drives cross volumes as they would between two disks.
other_drive="${QUILLO_WINE_OTHER_DRIVE:-/dev/shm/quillo-wine-$(id -u)-$(printf '%s' "$state" | md5sum | cut -c1-8)}"

# A program given by its Linux path runs from a drive of its own (E: onwards): with Z: gone it
# would have no Windows path, and Qt finds its plugins beside the program's path.
program_folder=
if [ $# -gt 0 ] && [ -f "$1" ]; then
  program_folder=$(cd "$(dirname "$1")" && pwd -P)
fi

program_drive=$(
  exec 9>"$state.lock"
  flock 9
  [ -e "$WINEPREFIX/.quillo-prepared" ] || prepare
  if mkdir -p "$other_drive" 2>/dev/null; then
    [ "$(readlink "$WINEPREFIX/dosdevices/d:" 2>/dev/null)" = "$other_drive" ] ||
      ln -sfn "$other_drive" "$WINEPREFIX/dosdevices/d:"
  fi
  if [ -n "$program_folder" ]; then
    for letter in e f g h i j k l m n o p q r s t u v w x y; do
      link="$WINEPREFIX/dosdevices/$letter:"
      if [ "$(readlink "$link" 2>/dev/null)" = "$program_folder" ]; then
        echo "$letter"
        break
      fi
      if [ ! -e "$link" ] && [ ! -L "$link" ]; then
        ln -sn "$program_folder" "$link"
        echo "$letter"
        break
      fi
    done
  fi
)
if [ -n "$program_drive" ]; then
  program_name=$(basename "$1")
  shift
  set -- "${program_drive^^}:\\${program_name}" "$@"
  # Its working folder is that drive's root, which relative paths of its arguments name.
  cd "$program_folder"
fi

# A persistent wineserver (-p) would save the start of a new one, but with Wine 8 here
# every program then waits about a minute before it ends: each run starts its own.
exec "$wine" "$@"
