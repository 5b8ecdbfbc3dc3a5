#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer)
# and runs each for a fixed time on its seed corpus in fuzz/corpus/<target>.
# Usage: scripts/fuzz.sh SECONDS [target ...]   (targets: signature_db settings vault_index
#        vault_journal vault_origins log_tail desktop_entry hash_list archive; default all)
# A crash, a sanitizer report, an input taking over a second or memory over the limit fails
# the run; the input is kept under build/fuzz/artifacts. Once the fault is mended, copy the
# input into fuzz/corpus/<target>/ so it is run every time as a regression case.
# New inputs that grow coverage collect in build/fuzz/work/<target> (not in the repository).
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [target ...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(signature_db settings vault_index vault_journal vault_origins log_tail desktop_entry
    hash_list archive)

cmake --preset fuzz >/dev/null
cmake --build build/fuzz -j "$(nproc)"

artifacts=build/fuzz/artifacts
mkdir -p "$artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
failed=()
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  mkdir -p "$work"
  dict=()
  case "$t" in
    log_tail | desktop_entry | hash_list | archive) ;;
    *) dict=(-dict=fuzz/json.dict) ;;
  esac
  log=build/fuzz/$t.log
  echo "== fuzz $t for ${seconds}s"
  if build/fuzz/bin/"${t}"_fuzz -max_total_time="$seconds" -timeout=1 -rss_limit_mb=2048 \
      -malloc_limit_mb=1024 -max_len=16384 -close_fd_mask=1 -print_final_stats=1 \
      -artifact_prefix="$artifacts/$t-" "${dict[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    execs=$(awk '/stat::number_of_executed_units/ { print $2 }' "$log")
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 || true)
    echo "   ok: $execs inputs in ${seconds}s, $cov, corpus $(ls "$work" | wc -l) + $(ls "fuzz/corpus/$t" | wc -l) seeds"
  else
    echo "   FAILED: see $log"
    grep -E 'ERROR|fuzz property broken|Test unit written|SUMMARY' "$log" | head -20 | sed 's/^/   /'
    failed+=("$t")
  fi
done
# A crashed run leaves its scratch folder behind.
rm -rf /dev/shm/quillo-fuzz-* 2>/dev/null || true
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz failures: ${failed[*]}"
  exit 1
fi
