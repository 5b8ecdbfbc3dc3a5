#!/usr/bin/env bash
# Builds what the Windows cross-build needs into build/windows-deps, once: RE2 from Debian's
# source package (its generated Unicode tables are not in the tarball and are made again from
# the unicode-data package), GoogleTest from /usr/src/googletest, and a copy of the
# nlohmann-json headers. The cross build never sees /usr/include. Reused when present.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
deps="$root/build/windows-deps"
work="$root/build/windows-deps-src"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

if [ -e "$deps/.complete" ]; then
  exit 0
fi
rm -rf "$deps" "$work"
mkdir -p "$deps/include" "$work"

echo "== nlohmann-json headers"
cp -r /usr/include/nlohmann "$deps/include/"

echo "== RE2 for mingw-w64 (Debian source package)"
(
  cd "$work"
  apt-get source --download-only re2 >/dev/null 2>&1 || {
    echo "windows_deps.sh: apt-get source re2 failed (scripts/setup.sh windows adds deb-src)" >&2
    exit 1
  }
  tar xf re2_*.orig.tar.*
)
re2_src=$(find "$work" -maxdepth 1 -type d -name 're2-*' | head -n 1)
(
  cd "$re2_src/re2"
  # The generators read the Unicode data files from the unicode-data package.
  sed -i 's|^_UNICODE_DIR = .*|_UNICODE_DIR = "/usr/share/unicode"|' unicode.py
  perl make_perl_groups.pl >perl_groups.cc
  /usr/bin/python3 make_unicode_casefold.py >unicode_casefold.cc
  /usr/bin/python3 make_unicode_groups.py >unicode_groups.cc
)
cmake -S "$re2_src" -B "$work/re2-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -DRE2_BUILD_TESTING=OFF \
  -DBUILD_SHARED_LIBS=OFF >/dev/null
cmake --build "$work/re2-build"
cmake --install "$work/re2-build" >/dev/null

echo "== GoogleTest for mingw-w64"
cmake -S /usr/src/googletest -B "$work/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$deps" -Dgtest_disable_pthreads=OFF \
  -DBUILD_GMOCK=OFF >/dev/null
cmake --build "$work/gtest-build"
cmake --install "$work/gtest-build" >/dev/null

rm -rf "$work"
touch "$deps/.complete"
