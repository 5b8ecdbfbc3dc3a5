# Sourced by the Wine scripts that run in a state of their own: `wine_state OUT_FOLDER` makes
# OUT_FOLDER afresh and points scripts/wine_run.sh's prefix, home and drives into it; sets
# `out` (its absolute path), `root` (the repository), WINEPREFIX and `wineserver`.
wine_state() {
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
  rm -rf "$1"
  mkdir -p "$1"
  out=$(cd "$1" && pwd -P)
  export QUILLO_WINE_STATE="$out/wine"
  export WINEPREFIX="$QUILLO_WINE_STATE/prefix"
  wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver)
}
