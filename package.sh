#!/usr/bin/env bash
# Builds the packages into build/dist/, each from a build tree of its own, so ./run.sh's
# build/ is left as it is. Installs what it needs (scripts/setup.sh package).
# Usage: ./package.sh [deb|windows|all]   (default all)
#   deb:     build/dist/quillo_<version>_amd64.deb, checked with lintian, appstreamcli and
#            desktop-file-validate (scripts/package_test.sh deb installs and starts it)
#   windows: build/dist/Quillo-<version>-win64-setup.exe (NSIS) and
#            Quillo-<version>-win64-portable.zip, cross-built in build/windows-release
#            (scripts/windows_installer_test.sh installs, starts and removes it under Wine)
set -euo pipefail
cd "$(dirname "$0")"
dist=build/dist

# Configures a preset, through ccache where it is installed.
configure() {
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  cmake --preset "$1" "${launcher[@]}" >/dev/null
}

package_deb() {
  echo "== Debian package (build/package-linux)"
  scripts/setup.sh package
  configure package-linux
  cmake --build build/package-linux
  rm -f "$dist"/quillo_*.deb
  (cd build/package-linux && cpack -G DEB >/dev/null)
  local deb
  deb=$(ls "$dist"/quillo_*.deb)

  echo "== Checks of $deb"
  desktop-file-validate packaging/linux/*.desktop
  appstreamcli validate --no-net --pedantic build/package-linux/packaging/*.metainfo.xml
  # lintian warns when run as root, which changes nothing in what it checks.
  local report status=0
  report=$(lintian --fail-on error,warning --info --pedantic "$deb" 2>&1) || status=$?
  grep -v '^running with root' <<<"$report" || true
  if [ "$status" -ne 0 ]; then
    echo "❌ lintian 发现问题 (见上)"
    exit 1
  fi
  echo "✅ $deb ($(du -k "$deb" | cut -f1) KiB)"
}

package_windows() {
  echo "== Windows installer and portable zip (build/windows-release)"
  scripts/setup.sh windows
  configure windows-release
  cmake --build build/windows-release --target quillo quillo-scan
  rm -f "$dist"/Quillo-*-win64-*
  (cd build/windows-release && cpack -G "NSIS;ZIP" >/dev/null)
  rm -rf "$dist/_CPack_Packages"
  local f
  for f in "$dist"/Quillo-*-win64-*; do
    echo "✅ $f ($(du -k "$f" | cut -f1) KiB)"
  done
}

target=${1:-all}
case "$target" in
  deb) package_deb ;;
  windows) package_windows ;;
  all)
    package_deb
    package_windows
    ;;
  *)
    echo "用法: ./package.sh [deb|windows|all]" >&2
    exit 2
    ;;
esac
