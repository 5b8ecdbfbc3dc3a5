#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when missing.
# Usage: scripts/setup.sh [run|test|bench|package|windows]
#   package: what ./package.sh needs to build and check the Debian package
#   windows: the mingw-w64 cross toolchain and Wine, a deb-src entry for `apt-get source`,
#   then RE2, GoogleTest and the JSON headers built for Windows (scripts/windows_deps.sh)
set -euo pipefail

purpose=${1:-run}
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev libgl-dev nlohmann-json3-dev
  libre2-dev libssl-dev libproc2-dev libyara-dev libarchive-dev qt6-translations-l10n qt6-l10n-tools fonts-wqy-microhei fonts-noto-color-emoji xvfb xauth)
case "$purpose" in
  test) packages+=(googletest libgtest-dev libgmock-dev desktop-file-utils libglib2.0-bin dbus-daemon
    clang libclang-rt-14-dev clang-format e2fsprogs mount) ;;
  bench) packages+=(hyperfine time libbenchmark-dev procps yara clamav) ;;
  package) packages+=(dpkg-dev file lintian appstream desktop-file-utils librsvg2-bin gzip) ;;
  windows) packages=(cmake ninja-build g++-mingw-w64-x86-64-posix wine wine64 googletest
    nlohmann-json3-dev unicode-data perl python3 dpkg-dev xz-utils qt6-base-dev
    qt6-base-dev-tools qt6-translations-l10n qt6-l10n-tools fonts-wqy-microhei fonts-dejavu-core xvfb xauth x11-apps nsis
    autoconf automake libtool) ;;
esac

finish() {
  if [ "$purpose" = windows ]; then
    # apt-get source needs a deb-src entry; made from the machine's own Debian entries.
    if [ "$(id -u)" -eq 0 ]; then "$(dirname "${BASH_SOURCE[0]}")/apt_source_entry.sh"; fi
    "$(dirname "${BASH_SOURCE[0]}")/windows_deps.sh"
  fi
  exit 0
}

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && finish

if [ "$(id -u)" -ne 0 ]; then
  echo "缺少软件包，请先运行:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
finish
