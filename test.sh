#!/usr/bin/env bash
# The one test command: installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test, runs the fuzz targets briefly, then runs
# the engine tests again under ThreadSanitizer, and last cross-builds the whole program for
# Windows, runs its tests (engines, GUI, quillo.exe end to end) and its installer under Wine.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"

scripts/setup.sh test
jobs=$(nproc)

echo "== Formatting (.clang-format)"
scripts/check_format.sh

echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== Fuzz targets of the loaders, 15 s each on their seed corpus"
scripts/fuzz.sh 15

echo "== ThreadSanitizer build (engine tests)"
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs"
# The sanitizer's memory layout needs fewer random bits than new kernels use by default.
tsan_prefix=()
if [ "$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 28)" -gt 28 ]; then
  tsan_prefix=(setarch "$(uname -m)" -R)
fi
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  "${tsan_prefix[@]}" ctest --test-dir build/tsan --output-on-failure -L engine -j "$jobs"

echo "== Windows build (mingw-w64) and its tests under Wine"
# The engines and the platform layer cross-built for Windows, their tests run under Wine with
# a prefix, home and drives of their own inside build/windows (scripts/wine_run.sh).
windows_start=$SECONDS
scripts/setup.sh windows
cmake --preset windows >/dev/null
cmake --build build/windows -j "$jobs"
ctest --test-dir build/windows --output-on-failure -j "$jobs"
echo "== Windows installer (NSIS) under Wine: silent install, start, silent uninstall"
(cd build/windows && cpack -G NSIS -B "$PWD/installer" >/dev/null)
scripts/windows_installer_test.sh build/windows/installer/Quillo-*-win64-setup.exe \
  build/windows/installer-test
echo "Windows step: $((SECONDS - windows_start)) s"
