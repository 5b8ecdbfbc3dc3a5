#!/usr/bin/env bash
# Builds what the Windows cross-build needs into build/windows-deps, once: RE2 from Debian's
# source package (its generated Unicode tables are not in the tarball and are made again from
# the unicode-data package), GoogleTest from /usr/src/googletest, and a copy of the
# nlohmann-json headers, and Qt for Windows (qtbase, shared) below qt6-mingw64/. The cross
# build never sees /usr/include. Reused when present.
#
# Qt comes from the prebuilt tarball in ../shared/windows-qt (or $QUILLO_WINDOWS_QT_TARBALL)
# once its checksum matches the one recorded here; without the tarball it is built from
# Debian's qt6-base source package by scripts/build_windows_qt.sh (about an hour on 2 cores).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
deps="$root/build/windows-deps"
work="$root/build/windows-deps-src"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

qt_name=qt6-base-6.4.2-mingw64.tar.xz
# In shared/windows-qt beside the work tree or one of its parents, or beside the repository
# this one was cloned from.
find_qt_tarball() {
  [ -n "${QUILLO_WINDOWS_QT_TARBALL:-}" ] && { echo "$QUILLO_WINDOWS_QT_TARBALL"; return; }
  local origin folder candidates=()
  origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
  origin=${origin#file://}
  folder=$root
  while [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    candidates+=("$folder/shared/windows-qt/$qt_name")
  done
  [ -n "$origin" ] && candidates+=("$origin/../shared/windows-qt/$qt_name")
  local candidate
  for candidate in "${candidates[@]}"; do
    [ -f "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "$root/../shared/windows-qt/$qt_name"
}
qt_tarball=$(find_qt_tarball)
qt_sha256=7f8f481cd9a54894adc0c9ae521e73f7a4d8349e8dc8b6a9d78d54f0960e64e3
qt_dir="$deps/qt6-mingw64"

install_qt() {
  [ -e "$qt_dir/.complete" ] && return 0
  rm -rf "$qt_dir" "$deps/qt6-mingw64.partial"
  mkdir -p "$deps"
  if [ -f "$qt_tarball" ]; then
    echo "== Qt for Windows from $qt_tarball"
    local sum
    sum=$(sha256sum "$qt_tarball" | cut -d' ' -f1)
    if [ "$sum" != "$qt_sha256" ]; then
      echo "windows_deps.sh: checksum of $qt_tarball is $sum, expected $qt_sha256" >&2
      exit 1
    fi
    mkdir -p "$deps/qt6-mingw64.partial"
    tar -xJf "$qt_tarball" -C "$deps/qt6-mingw64.partial"
    mv "$deps/qt6-mingw64.partial/qt6-mingw64" "$qt_dir"
    rmdir "$deps/qt6-mingw64.partial"
  else
    echo "== Qt for Windows: no tarball at $qt_tarball, building it from Debian's source"
    "$root/scripts/build_windows_qt.sh" "$qt_dir"
  fi
  touch "$qt_dir/.complete"
}

if [ -e "$deps/.complete" ]; then
  install_qt
  exit 0
fi
rm -rf "$work"
find "$deps" -mindepth 1 -maxdepth 1 ! -name qt6-mingw64 -exec rm -rf {} + 2>/dev/null || true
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
install_qt
