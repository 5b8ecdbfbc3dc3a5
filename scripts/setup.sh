#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when missing.
# Usage: scripts/setup.sh [run|test|bench]
set -euo pipefail

purpose=${1:-run}
packages=(cmake ninja-build g++ pkg-config qt6-base-dev libxcb1-dev libgl-dev nlohmann-json3-dev
  libre2-dev libssl-dev libproc2-dev fonts-wqy-microhei fonts-noto-color-emoji xvfb xauth)
case "$purpose" in
  test) packages+=(googletest libgtest-dev libgmock-dev desktop-file-utils libglib2.0-bin
    clang libclang-rt-14-dev clang-format) ;;
  bench) packages+=(hyperfine time libbenchmark-dev procps) ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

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
