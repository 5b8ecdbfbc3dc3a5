#!/usr/bin/env bash
# Builds Qt's qtbase for 64-bit Windows with mingw-w64 from Debian's qt6-base source package,
# the same version as the host Qt (whose moc, rcc and uic the cross build uses), as shared
# DLLs with the windows and offscreen platforms. About an hour on 2 cores.
# Usage: scripts/build_windows_qt.sh INSTALL_FOLDER
# Needs the packages of `scripts/setup.sh windows` and a deb-src entry (setup.sh adds it).
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 INSTALL_FOLDER" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
prefix=$(realpath -m "$1")
work="$root/build/windows-qt-src"
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)

mkdir -p "$work"
cd "$work"
if ! ls -d qtbase-*/ >/dev/null 2>&1 && ! ls -d qt6-base-*/ >/dev/null 2>&1; then
  echo "== qt6-base source, version $host_version"
  apt-get source "qt6-base=$host_version"
fi
source_dir=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$source_dir" ] || { echo "build_windows_qt.sh: no source folder in $work" >&2; exit 1; }

# The project's toolchain links executables statically and runs them under Wine; Qt's own
# build wants neither, and must find nothing of the Linux system.
cat >"$work/toolchain.cmake" <<'EOF'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
EOF

echo "== configure"
cmake -S "$source_dir" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DBUILD_SHARED_LIBS=ON -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DINPUT_opengl=no -DFEATURE_tabletevent=OFF \
  -DFEATURE_sql=OFF -DFEATURE_printsupport=OFF -DFEATURE_dbus=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF

echo "== build"
nice -n 10 cmake --build "$work/build" -j "$(nproc)"
cmake --install "$work/build"

# Every Qt DLL needs the compiler's runtime beside it.
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
cp "$runtime/libstdc++-6.dll" "$runtime/libgcc_s_seh-1.dll" "$prefix/bin/"
cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)" "$prefix/bin/"
find "$prefix" -name '*.dll' -exec x86_64-w64-mingw32-strip --strip-unneeded {} +
rm -rf "$work"
