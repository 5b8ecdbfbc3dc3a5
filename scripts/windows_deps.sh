#!/usr/bin/env bash
# Builds what the Windows cross-build needs into build/windows-deps, once: RE2 from Debian's
# source package (its generated Unicode tables are not in the tarball and are made again from
# the unicode-data package), GoogleTest from /usr/src/googletest, and a copy of the
# nlohmann-json headers, and Qt for Windows (qtbase, shared) below qt6-mingw64/. The cross
# build never sees /usr/include. Reused when present.
#
# Archive reading, static and with Debian's patches: zlib, bzip2, liblzma, zstd, expat (for
# the xar reader) and libarchive, each from its Debian source package; built once too
# (.archive-complete), so a tree built before them gains them without building the rest again.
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
# find_shared FOLDER NAME: the file in shared/FOLDER beside the work tree or one of its
# parents, or beside the repository this one was cloned from.
find_shared() {
  local origin folder candidates=()
  origin=$(git -C "$root" config --get remote.origin.url 2>/dev/null || true)
  origin=${origin#file://}
  folder=$root
  while [ "$folder" != / ]; do
    folder=$(dirname "$folder")
    candidates+=("$folder/shared/$1/$2")
  done
  [ -n "$origin" ] && candidates+=("$origin/../shared/$1/$2")
  local candidate
  for candidate in "${candidates[@]}"; do
    [ -f "$candidate" ] && { echo "$candidate"; return; }
  done
  echo "$root/../shared/$1/$2"
}
find_qt_tarball() {
  [ -n "${QUILLO_WINDOWS_QT_TARBALL:-}" ] && { echo "$QUILLO_WINDOWS_QT_TARBALL"; return; }
  find_shared windows-qt "$qt_name"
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

# Unpacks Debian's source package $1 with Debian's patches applied (fixes for security issues
# among them) as folder $2 of the current folder. apt-get has checked the files against the
# archive's signed index already.
debian_source() {
  apt-get source --download-only "$1" >/dev/null 2>&1 || {
    echo "windows_deps.sh: apt-get source $1 failed (scripts/setup.sh windows adds deb-src)" >&2
    exit 1
  }
  local dsc
  dsc=$(ls "$1"_*.dsc | head -n 1)
  dpkg-source --no-check -x "$dsc" "$2" >/dev/null
}

# cross_cmake SOURCE BUILD [CMAKE ARGUMENTS...]: configured for mingw-w64, static, Release.
cross_cmake() {
  local source=$1 build=$2
  shift 2
  # Nothing found through the host's pkg-config: its .pc files describe Linux libraries.
  PKG_CONFIG_LIBDIR="$deps/lib/pkgconfig" PKG_CONFIG_PATH="" \
    cmake -S "$source" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF "$@" >/dev/null
}

install_archive_libs() {
  [ -e "$deps/.archive-complete" ] && return 0
  local w="$work/archive" inc="$deps/include" lib="$deps/lib"
  rm -rf "$w"
  mkdir -p "$w" "$inc" "$lib"
  cd "$w"

  echo "== zlib for mingw-w64 (Debian source package)"
  debian_source zlib zlib
  cross_cmake zlib zlib-build
  cmake --build zlib-build --target zlibstatic
  cp zlib-build/libzlibstatic.a "$lib/libz.a"
  cp zlib/zlib.h zlib-build/zconf.h "$inc/"

  echo "== bzip2 for mingw-w64 (Debian source package)"
  debian_source bzip2 bzip2
  # Only the library; its Makefile knows no cross compiler of its own.
  make -C bzip2 -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" libbz2.a CC=x86_64-w64-mingw32-gcc-posix \
    AR=x86_64-w64-mingw32-ar RANLIB=x86_64-w64-mingw32-ranlib \
    CFLAGS="-O2 -D_FILE_OFFSET_BITS=64" >/dev/null
  cp bzip2/libbz2.a "$lib/"
  cp bzip2/bzlib.h "$inc/"

  echo "== liblzma for mingw-w64 (Debian source package xz-utils)"
  debian_source xz-utils xz
  cross_cmake xz xz-build -DBUILD_TESTING=OFF
  cmake --build xz-build --target liblzma
  cp xz-build/liblzma.a "$lib/"
  cp -r xz/src/liblzma/api/lzma.h xz/src/liblzma/api/lzma "$inc/"

  echo "== zstd for mingw-w64 (Debian source package libzstd)"
  debian_source libzstd zstd
  # Without the decoders of the pre-1.0 formats, which no archive of ours needs.
  cross_cmake zstd/build/cmake zstd-build -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
    -DZSTD_BUILD_SHARED=OFF -DZSTD_LEGACY_SUPPORT=OFF
  cmake --build zstd-build --target libzstd_static
  cp zstd-build/lib/libzstd.a "$lib/"
  cp zstd/lib/zstd.h zstd/lib/zstd_errors.h zstd/lib/zdict.h "$inc/"

  echo "== expat for mingw-w64 (Debian source package)"
  debian_source expat expat
  # Debian's patches test "#if XML_DTD == 1", as its autotools build defines it; CMake's
  # template defines it empty.
  sed -i 's/^#cmakedefine XML_DTD$/#cmakedefine XML_DTD 1/' expat/expat/expat_config.h.cmake
  cross_cmake expat/expat expat-build -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF \
    -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF \
    -DEXPAT_BUILD_PKGCONFIG=OFF
  cmake --build expat-build --target expat
  cp expat-build/libexpat.a "$lib/"
  cp expat/expat/lib/expat.h expat/expat/lib/expat_external.h "$inc/"

  echo "== libarchive for mingw-w64 (Debian source package)"
  debian_source libarchive libarchive
  # Its check asks for "Bcrypt.h", which mingw-w64 spells bcrypt.h (the sources use that).
  sed -i 's/"Bcrypt.h"/"bcrypt.h"/' libarchive/CMakeLists.txt
  # Only the library, on Windows' own crypto (CNG and CryptoAPI); no OpenSSL, nettle, libxml2,
  # iconv, lz4 or regex. -I: its header checks must see the libraries above. ZLIB_WINAPI is
  # known (zlib above is built without it): the check would run a program under Wine.
  cross_cmake libarchive libarchive-build \
    "-DCMAKE_C_FLAGS=-I$inc -DXML_STATIC -DLZMA_API_STATIC" \
    -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF -DENABLE_INSTALL=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_NETTLE=OFF -DENABLE_MBEDTLS=OFF -DENABLE_LIBXML2=OFF \
    -DENABLE_ICONV=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBB2=OFF -DENABLE_ACL=OFF \
    -DENABLE_XATTR=OFF -DENABLE_CNG=ON -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_INCLUDE_DIR="$inc" -DZLIB_LIBRARY="$lib/libz.a" \
    -DZLIB_WINAPI=0 -DZLIB_WINAPI_WITH_LIB:INTERNAL="$lib/libz.a" \
    -DBZIP2_INCLUDE_DIR="$inc" -DBZIP2_LIBRARY_RELEASE="$lib/libbz2.a" \
    -DLIBLZMA_INCLUDE_DIR="$inc" -DLIBLZMA_LIBRARY="$lib/liblzma.a" \
    -DZSTD_INCLUDE_DIR="$inc" -DZSTD_LIBRARY="$lib/libzstd.a" \
    -DEXPAT_INCLUDE_DIR="$inc" -DEXPAT_LIBRARY="$lib/libexpat.a"
  cmake --build libarchive-build --target archive_static
  cp libarchive-build/libarchive/libarchive_static.a "$lib/libarchive.a"
  cp libarchive/libarchive/archive.h libarchive/libarchive/archive_entry.h "$inc/"

  cd "$root"
  rm -rf "$w"
  rmdir --ignore-fail-on-non-empty "$work"
  touch "$deps/.archive-complete"
}

# libyara 4.2.3, the version of Debian's libyara-dev, from the upstream source in
# ../shared/windows-yara (the mirror gives no yara source package), checked against the
# checksum recorded here: static, without OpenSSL (the hash module on Windows' CryptoAPI), with
# the dotnet module as Debian's build has it. Built once (.yara-complete).
yara_name=yara-4.2.3.tar.xz
yara_sha256=f1eefaa98c365bead6f7c44fd9570ef3cbaa614117108ca88260fb94f7213107
install_yara() {
  [ -e "$deps/.yara-complete" ] && return 0
  local tarball w="$work/yara"
  tarball=${QUILLO_WINDOWS_YARA_TARBALL:-$(find_shared windows-yara "$yara_name")}
  if [ ! -f "$tarball" ]; then
    echo "windows_deps.sh: $tarball is missing (the YARA source for the Windows build)" >&2
    exit 1
  fi
  if [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$yara_sha256" ]; then
    echo "windows_deps.sh: $tarball does not have the recorded checksum; not used" >&2
    exit 1
  fi
  echo "== libyara 4.2.3 for mingw-w64 ($tarball)"
  rm -rf "$w"
  mkdir -p "$w" "$deps/include" "$deps/lib"
  tar -xf "$tarball" -C "$w"
  (
    cd "$w/yara-4.2.3"
    ./bootstrap.sh >/dev/null 2>&1
    ./configure --host=x86_64-w64-mingw32 CC=x86_64-w64-mingw32-gcc-posix \
      --disable-shared --enable-static --without-crypto --enable-dotnet \
      --prefix="$w/install" >/dev/null
    make -j"${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null 2>&1
    make install >/dev/null
  )
  cp "$w/install/lib/libyara.a" "$deps/lib/"
  cp -r "$w/install/include/yara.h" "$w/install/include/yara" "$deps/include/"
  # Its BSD licence asks that the notice go with the program.
  mkdir -p "$deps/share/licenses"
  cp "$w/yara-4.2.3/COPYING" "$deps/share/licenses/yara.txt"
  rm -rf "$w"
  rmdir --ignore-fail-on-non-empty "$work"
  touch "$deps/.yara-complete"
}

if [ -e "$deps/.complete" ]; then
  install_archive_libs
  install_yara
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

install_archive_libs
install_yara
rm -rf "$work"
touch "$deps/.complete"
install_qt
