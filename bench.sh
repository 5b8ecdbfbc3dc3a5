#!/usr/bin/env bash
# Benchmarks of the engines, on generated trees below build/bench_data.
# Usage: ./bench.sh [scan|signatures|cpu-limit|results|realtime|realtime-latency|realtime-cache|realtime-idle|monitor|logs|fuzz]
#   scan  (default) the scan engine against find + md5sum on the same files, and the
#         engine's peak memory on a small and a large tree; then quillo-scan with 3,000
#         YARA rules on one thread and on two against yara -p 2, and with a hash list of
#         100,000 digests against clamscan, over the same 100,000 files
#   signatures  loading a hash list of 1,000,000 SHA-256 lines (time, memory per digest,
#         beside clamscan loading it) and a virus_db.json of 1,000,000 MD5 digests
#   cpu-limit  the scan worker's share of one core over CPU_SECONDS (default 10) seconds of
#         scanning without pauses, with the processor limit at 50 % (and 25 %), which must
#         lie in 40-55 % (20-28 %); then at 50 % with the program's pause. Every other
#         benchmark sets the limit to 100 (none)
#   results  the scan page filling its table from a completion of 100,000 results
#   logs  the logs page loading a 1 GB, 10-million-line protection.log against wc -l plus
#         tail -n 1000, and the page's peak memory while loading it
#   monitor  the system sampler's CPU time over one minute against top -b -d 2 -n 30
#   fuzz  every fuzz target for FUZZ_SECONDS (default 300) seconds each, against the
#         seed corpus and what earlier runs found (scripts/fuzz.sh)
#   realtime  one protection cycle that re-checks nothing against find -printf '%s\n', and
#         the worker's memory per file after cycles over 100,000 and 1,000,000 files; the
#         time per reminder of 30,000 threats left in place, beside the reminder path as it
#         was before reminders went out in batches; then realtime-latency and
#         realtime-cache; then
#         idle protection over 1,000,000 files with notifications and with the walk, the
#         detection latency, and the program's idle CPU on / in both modes (IDLE_SECONDS)
#   realtime-latency  100 threats timed from their close to their alert while protection
#         walks 1,000,000 files with a hash list of 100,000 digests, alone and then with
#         the signatures reloaded every 10 s and another process writing 5,000 files a
#         second below the same folder; and the peak memory with the tree walked. Each
#         beside the same benchmark built from BASE_REV (default 8edd67c, before walks went
#         on beside the changes) in a worktree at build/bench-base
#   realtime-cache  protection started twice, each in a process of its own, over the same
#         1,000,000 files with the same hash list: first with no verdicts kept, then with
#         the ones the first wrote at its shutdown; the time, processor time, bytes read and
#         files read of each first walk, the second's peak memory, then its idle CPU for
#         IDLE_SECONDS (default 30) and its CPU while 1,000 flagged files a second are
#         written for 10 s, each of which must be alerted. CACHE_CAPACITY overrides the
#         number of files the cache keeps
set -euo pipefail

cd "$(dirname "${BASH_SOURCE[0]}")"
repo=$(pwd -P)
build="$repo/build/bench"
bin="$build/bin"
data="$repo/build/bench_data"

# The scanner reports every file whose path holds one of its words, which would turn the
# measurement into one of threat reporting; the tree generator knows the words.
check_path_words() {
  "$bin/quillo_gen_tree" --check-path "$1" || exit 1
}

# Peak resident memory of one engine scan, in kB; the scan's own line goes to stderr.
peak_rss_kb() {
  local root=$1 report="$build/time_v.txt" out
  out=$(/usr/bin/time -v -o "$report" "$bin/quillo_scan_bench" "$root")
  echo "  $(basename "$root"): $out" >&2
  awk -F': *' '/Maximum resident set size/ { print $2 }' "$report"
}

# Column `field` of the row named `name` in a hyperfine CSV export.
csv_field() {
  local csv=$1 name=$2 field=$3
  awk -F, -v name="$name" -v field="$field" '
    NR == 1 { for (i = 1; i <= NF; i++) col[$i] = i; next }
    $1 == name { print $(col[field]) }' "$csv"
}

bench_cpu_limit() {
  scripts/setup.sh bench
  cmake --preset bench
  cmake --build build/bench --target quillo_scan_bench quillo_gen_tree

  check_path_words "$repo/build"
  local large="$data/files_100000" seconds=${CPU_SECONDS:-10} line share ok
  "$bin/quillo_gen_tree" "$large" 100000
  echo
  echo "== The scan worker's share of one core with the processor limit ($seconds s each)"
  for limit in 50 25; do
    line=$("$bin/quillo_scan_bench" --cpu-limit "$limit" "$seconds" "$large")
    share=$(sed -n 's/.*worker_share=\([0-9.]*\)%.*/\1/p' <<<"$line")
    ok=$(awk -v x="$share" -v l="$limit" \
      'BEGIN { lo = (l == 50) ? 40 : 20; hi = (l == 50) ? 55 : 28; print (x >= lo && x <= hi) ? "met" : "MISSED" }')
    echo "  $line  (target $([ "$limit" = 50 ] && echo 40-55 || echo 20-28) %: $ok)"
  done
  # With the program's own pause of 10 ms after every 100th file, small files leave the
  # worker under the limit already; the limit bites on files that take long to hash.
  echo "  with the program's pause: $("$bin/quillo_scan_bench" --cpu-limit 50 "$seconds" "$large" 10)"
}

bench_scan() {
  scripts/setup.sh bench
  cmake --preset bench
  cmake --build build/bench

  check_path_words "$repo/build"
  local small="$data/files_10000" large="$data/files_100000"
  "$bin/quillo_gen_tree" "$small" 10000
  "$bin/quillo_gen_tree" "$large" 100000

  # One scan first, to show what the engine sees and to make sure it finds nothing.
  echo
  echo "== Engine on the 100,000-file tree"
  local line
  line=$("$bin/quillo_scan_bench" "$large")
  echo "  $line"
  if [[ "$line" != *"threats_found=0 "* ]]; then
    echo "bench.sh: the engine reported threats in a clean tree; the figures would mislead." >&2
    exit 1
  fi

  # The reference reads and hashes the same files the engine hashes. Both commands get
  # the same warmup run, so both start from the same (warm) page cache.
  local q_large
  q_large=$(printf '%q' "$large")
  local reference="find $q_large -type f \\( -iname '*.bat' -o -iname '*.cmd' -o -iname '*.dll'"
  reference+=" -o -iname '*.exe' -o -iname '*.jar' -o -iname '*.js' -o -iname '*.ps1'"
  reference+=" -o -iname '*.vbs' \\) -exec md5sum {} + > /dev/null"
  local engine
  engine="$(printf '%q' "$bin/quillo_scan_bench") $q_large"

  # Other work on the machine shows up as spread between runs; note how busy it was.
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo
  echo "== Time on the 100,000-file tree (hyperfine; load average $load, $(nproc) CPUs)"
  local json="$build/scan_hyperfine.json" csv="$build/scan_hyperfine.csv"
  hyperfine --warmup 1 --runs 10 \
    --export-json "$json" --export-csv "$csv" \
    -n engine "$engine" \
    -n reference "$reference"

  local engine_mean reference_mean ratio median_ratio time_ok
  engine_mean=$(csv_field "$csv" engine mean)
  reference_mean=$(csv_field "$csv" reference mean)
  ratio=$(awk -v e="$engine_mean" -v r="$reference_mean" 'BEGIN { printf "%.2f", e / r }')
  # The medians, less swayed by a few disturbed runs, for comparison only.
  median_ratio=$(awk -v e="$(csv_field "$csv" engine median)" \
    -v r="$(csv_field "$csv" reference median)" 'BEGIN { printf "%.2f", e / r }')
  time_ok=$(awk -v x="$ratio" 'BEGIN { print (x <= 1.5) ? "met" : "MISSED" }')
  echo
  echo "engine mean / reference mean = $ratio (target <= 1.50: $time_ok)"

  echo
  echo "== Peak resident memory (/usr/bin/time -v)"
  local rss_small rss_large growth memory_ok
  rss_small=$(peak_rss_kb "$small")
  rss_large=$(peak_rss_kb "$large")
  growth=$(awk -v a="$rss_small" -v b="$rss_large" 'BEGIN { printf "%.2f", (b - a) / 1024 }')
  memory_ok=$(awk -v g="$growth" 'BEGIN { print (g < 5) ? "met" : "MISSED" }')
  echo "peak RSS 10,000 files: $rss_small kB, 100,000 files: $rss_large kB," \
    "growth $growth MB (target < 5 MB: $memory_ok)"

  echo
  echo "== Summary"
  printf '%-34s %14s %10s\n' "measure" "value" "target"
  printf '%-34s %14s %10s\n' "engine mean, 100k files" \
    "$(awk -v x="$engine_mean" 'BEGIN { printf "%.3f s", x }')" ""
  printf '%-34s %14s %10s\n' "reference mean, 100k files" \
    "$(awk -v x="$reference_mean" 'BEGIN { printf "%.3f s", x }')" ""
  printf '%-34s %14s %10s\n' "ratio engine / reference" "$ratio" "<= 1.50"
  printf '%-34s %14s %10s\n' "ratio of medians (for comparison)" "$median_ratio" ""
  printf '%-34s %14s %10s\n' "peak RSS, 10k files" "$rss_small kB" ""
  printf '%-34s %14s %10s\n' "peak RSS, 100k files" "$rss_large kB" ""
  printf '%-34s %14s %10s\n' "RSS growth 10k -> 100k" "$growth MB" "< 5 MB"
  printf '%-34s %14s\n' "time target" "$time_ok"
  printf '%-34s %14s\n' "memory target" "$memory_ok"
  printf '%-34s %14s\n' "load average before timing" "$load"
  echo "hyperfine results: $json"

  bench_scan_signatures "$large"
}

# Loading signatures: a million SHA-256 lines of a hash list and a virus_db.json of a million
# MD5 digests, beside ClamAV's clamscan loading the same hash list in the same run.
bench_signatures() {
  scripts/setup.sh bench
  cmake --preset bench >/dev/null
  cmake --build build/bench --target quillo_signatures_bench
  local sig="$data/signatures" tool="$bin/quillo_signatures_bench"
  mkdir -p "$sig/hsb/signatures" "$sig/json" "$sig/empty"
  [ -s "$sig/hsb/signatures/big.hsb" ] || "$tool" --make-hsb 1000000 "$sig/hsb/signatures/big.hsb"
  [ -s "$sig/json/virus_db.json" ] || "$tool" --make-json 1000000 "$sig/json/virus_db.json"
  : >"$sig/empty/nothing.txt"

  echo
  echo "== 1,000,000 SHA-256 lines of a hash list (.hsb), 5 loads"
  local line load_s=() bytes=()
  for _ in 1 2 3 4 5; do
    line=$("$tool" --load "$sig/hsb" 2>/dev/null)
    echo "  $line"
    load_s+=("$(sed -E 's/.*load_s=([0-9.]+).*/\1/' <<<"$line")")
    bytes+=("$(sed -E 's/.*bytes_per_digest=([0-9.]+).*/\1/' <<<"$line")")
  done
  local hsb_s hsb_bytes
  hsb_s=$(printf '%s\n' "${load_s[@]}" | sort -n | sed -n 3p)
  hsb_bytes=$(printf '%s\n' "${bytes[@]}" | sort -n | sed -n 3p)
  local report="$build/clamscan_time.txt" clam_s clam_kb
  /usr/bin/time -v -o "$report" clamscan --no-summary -d "$sig/hsb/signatures/big.hsb" \
    "$sig/empty/nothing.txt" >/dev/null 2>&1 || true
  clam_s=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); print t[n] + (n > 1 ? 60 * t[n - 1] : 0) }' "$report")
  clam_kb=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$report")
  echo "  reference: clamscan loading the same list and scanning one empty file:" \
    "$clam_s s, peak $clam_kb kB"

  echo
  echo "== virus_db.json of 1,000,000 MD5 digests, 3 loads (/usr/bin/time -v)"
  local json_s=() json_kb=()
  for _ in 1 2 3; do
    line=$(/usr/bin/time -v -o "$report" "$tool" --load "$sig/json" 2>/dev/null)
    echo "  $line peak_process_kb=$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$report")"
    json_s+=("$(sed -E 's/.*load_s=([0-9.]+).*/\1/' <<<"$line")")
    json_kb+=("$(awk -F': *' '/Maximum resident set size/ { print $2 }' "$report")")
  done
  local js jkb
  js=$(printf '%s\n' "${json_s[@]}" | sort -n | sed -n 2p)
  jkb=$(printf '%s\n' "${json_kb[@]}" | sort -n | sed -n 2p)

  echo
  echo "== Summary (medians)"
  printf '%-46s %14s %12s %8s\n' "measure" "value" "target" ""
  printf '%-46s %14s %12s %8s\n' "hash list: load of 1,000,000 SHA-256" "$hsb_s s" "<= 1 s" \
    "$(awk -v x="$hsb_s" 'BEGIN { print (x <= 1) ? "met" : "MISSED" }')"
  printf '%-46s %14s %12s %8s\n' "hash list: memory per digest" "$hsb_bytes B" "<= 40 B" \
    "$(awk -v x="$hsb_bytes" 'BEGIN { print (x <= 40) ? "met" : "MISSED" }')"
  printf '%-46s %14s %12s\n' "  clamscan, same list: load and scan" "$clam_s s" ""
  printf '%-46s %14s %12s\n' "  ratio quillo / clamscan (time)" \
    "$(awk -v a="$hsb_s" -v b="$clam_s" 'BEGIN { printf "%.2f", a / b }')" ""
  printf '%-46s %14s %12s %8s\n' "virus_db.json: start with 1,000,000 MD5" "$js s" "<= 2 s" \
    "$(awk -v x="$js" 'BEGIN { print (x <= 2) ? "met" : "MISSED" }')"
  printf '%-46s %14s %12s %8s\n' "virus_db.json: peak memory of the process" \
    "$((jkb / 1024)) MB" "<= 100 MB" "$(awk -v x="$jkb" 'BEGIN { print (x <= 102400) ? "met" : "MISSED" }')"
}

# The scan with signature files, one judging thread against two, beside yara -p 2 with the
# same rules and clamscan with the same hash list, over the same 100,000 files.
bench_scan_signatures() {
  local tree=$1 sig="$data/scan_signatures" tool="$bin/quillo_signatures_bench"
  local scan="$bin/quillo-scan"
  mkdir -p "$sig/rules/signatures" "$sig/hashes/signatures"
  [ -s "$sig/rules/signatures/bench.yar" ] || "$tool" --make-rules 3000 "$sig/rules/signatures/bench.yar"
  [ -s "$sig/hashes/signatures/bench.hdb" ] || "$tool" --make-hdb 100000 "$sig/hashes/signatures/bench.hdb"
  local q_tree q_rules q_hashes
  q_tree=$(printf '%q' "$tree")
  q_rules=$(printf '%q' "$sig/rules")
  q_hashes=$(printf '%q' "$sig/hashes")
  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo
  echo "== 3,000 YARA rules over the 100,000-file tree (hyperfine; load average $load, $(nproc) CPUs)"
  local csv="$build/scan_rules.csv"
  hyperfine --warmup 1 --runs 5 --export-csv "$csv" \
    -n one_thread "$scan --threads 1 --data-folder $q_rules $q_tree" \
    -n two_threads "$scan --threads 2 --data-folder $q_rules $q_tree" \
    -n yara_p2 "yara -p 2 -r $(printf '%q' "$sig/rules/signatures/bench.yar") $q_tree"
  echo
  echo "== A hash list of 100,000 MD5 digests over the same tree"
  local hash_csv="$build/scan_hashes.csv"
  hyperfine --warmup 1 --runs 5 --export-csv "$hash_csv" \
    -n quillo_scan "$scan --data-folder $q_hashes $q_tree" \
    -n clamscan "clamscan --no-summary --quiet -r -d $(printf '%q' "$sig/hashes/signatures/bench.hdb") $q_tree"
  local one two yara quillo clam
  one=$(csv_field "$csv" one_thread mean)
  two=$(csv_field "$csv" two_threads mean)
  yara=$(csv_field "$csv" yara_p2 mean)
  quillo=$(csv_field "$hash_csv" quillo_scan mean)
  clam=$(csv_field "$hash_csv" clamscan mean)
  echo
  echo "== Summary (means)"
  printf '%-46s %10s %10s %8s\n' "measure" "value" "target" ""
  local ratio
  ratio=$(awk -v a="$two" -v b="$one" 'BEGIN { printf "%.2f", a / b }')
  printf '%-46s %10s %10s %8s\n' "rules: 2 threads / 1 thread" "$ratio" "<= 0.60" \
    "$(awk -v x="$ratio" 'BEGIN { print (x <= 0.6) ? "met" : "MISSED" }')"
  ratio=$(awk -v a="$two" -v b="$yara" 'BEGIN { printf "%.2f", a / b }')
  printf '%-46s %10s %10s %8s\n' "rules: quillo-scan (2 threads) / yara -p 2" "$ratio" "< 1" \
    "$(awk -v x="$ratio" 'BEGIN { print (x < 1) ? "met" : "MISSED" }')"
  ratio=$(awk -v a="$quillo" -v b="$clam" 'BEGIN { printf "%.2f", a / b }')
  printf '%-46s %10s %10s %8s\n' "hash list: quillo-scan / clamscan" "$ratio" "< 1" \
    "$(awk -v x="$ratio" 'BEGIN { print (x < 1) ? "met" : "MISSED" }')"
  printf '%-46s %10s\n' "  one thread, two threads, yara -p 2" \
    "$(awk -v a="$one" -v b="$two" -v c="$yara" 'BEGIN { printf "%.2f/%.2f/%.2f s", a, b, c }')"
  printf '%-46s %10s\n' "  quillo-scan, clamscan" \
    "$(awk -v a="$quillo" -v b="$clam" 'BEGIN { printf "%.2f/%.2f s", a, b }')"
}

# The scan page filling its table from one completion of 100,000 results.
bench_results() {
  scripts/setup.sh bench
  cmake --preset bench-ui >/dev/null
  cmake --build build/bench-ui --target quillo_results_bench
  local home="$repo/build/bench-ui/results_home" runs=5 line fills=()
  rm -rf "$home"
  echo "== Scan page: one completion of 100,000 results, $runs runs (offscreen)"
  for _ in $(seq "$runs"); do
    line=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$home" \
      build/bench-ui/bin/quillo_results_bench 100000 "$home" 2>/dev/null | grep '^rows=')
    echo "  $line"
    fills+=("$(sed -E 's/.*fill_ms=([0-9.]+).*/\1/' <<<"$line")")
  done
  printf '%s\n' "${fills[@]}" | sort -n | awk -v n="$runs" '
    { v[NR] = $1 } END {
      m = v[int((n + 1) / 2)]
      printf "median fill: %.1f ms (target < 1000 ms: %s)\n", m, (m < 1000) ? "met" : "MISSED"
    }'
}

# One protection cycle against find reading every file's size, and last_check's memory.
bench_realtime() {
  scripts/setup.sh bench
  cmake --preset bench >/dev/null
  cmake --build build/bench --target quillo_gen_tree quillo_realtime_bench

  check_path_words "$repo/build"
  local tree="$data/files_100000" huge="$data/empty_1000000"
  "$bin/quillo_gen_tree" "$tree" 100000
  "$bin/quillo_gen_tree" --empty "$huge" 1000000

  local load
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo
  echo "== Reference: find -printf '%s\n' over the 100,000-file tree (load average $load)"
  local csv="$build/realtime_find.csv"
  hyperfine --warmup 2 --runs 10 --export-csv "$csv" \
    -n find "find $(printf '%q' "$tree") -printf '%s\\n' > /dev/null"
  local find_median
  find_median=$(awk -v x="$(csv_field "$csv" find median)" 'BEGIN { printf "%.3f", x }')

  echo
  echo "== Protection worker, 8 cycles over the same tree (the first checks every file)"
  local line
  line=$("$bin/quillo_realtime_bench" "$tree" 8)
  echo "  $line"
  local field
  field() { sed -E "s/.* $1=([^ ]+).*/\1/" <<<" $2"; }
  local steady per_file_100k ratio time_ok
  steady=$(field steady_cycle_s "$line")
  per_file_100k=$(field bytes_per_file "$line")
  ratio=$(awk -v e="$steady" -v r="$find_median" 'BEGIN { printf "%.2f", e / r }')
  time_ok=$(awk -v x="$ratio" 'BEGIN { print (x <= 2) ? "met" : "MISSED" }')

  echo
  echo "== Protection worker, 3 cycles over 1,000,000 empty files"
  local huge_line per_file_1m rss_1m memory_ok
  huge_line=$("$bin/quillo_realtime_bench" "$huge" 3)
  echo "  $huge_line"
  per_file_1m=$(field bytes_per_file "$huge_line")
  rss_1m=$(field rss_growth_kb "$huge_line")
  memory_ok=$(awk -v a="$per_file_100k" -v b="$per_file_1m" \
    'BEGIN { print (a < 48 && b < 48) ? "met" : "MISSED" }')

  echo
  echo "== Reminders of 30,000 threats left in place: a console line and a protection.log line each"
  local reminder_line per_reminder before_reminder reminder_ok
  # The last line is the result; the reminders' console lines come before it.
  reminder_line=$("$bin/quillo_realtime_bench" --reminders "$data/flagged_30000" 30000 | tail -n 1)
  echo "  $reminder_line"
  per_reminder=$(field per_reminder_us "$reminder_line")
  before_reminder=$(field before_per_reminder_us "$reminder_line")
  reminder_ok=$(awk -v x="$per_reminder" 'BEGIN { print (x <= 10) ? "met" : "MISSED" }')

  echo
  echo "== Summary"
  printf '%-40s %14s %10s\n' "measure" "value" "target"
  printf '%-40s %14s %10s\n' "find median, 100k files" "$find_median s" ""
  printf '%-40s %14s %10s\n' "steady cycle median, 100k files" "$steady s" ""
  printf '%-40s %14s %10s\n' "ratio cycle / find" "$ratio" "<= 2"
  printf '%-40s %14s %10s\n' "last_check bytes per file, 100k" "$per_file_100k" "< 48"
  printf '%-40s %14s %10s\n' "last_check bytes per file, 1M" "$per_file_1m" "< 48"
  printf '%-40s %14s %10s\n' "worker RSS growth, 1M files" "$rss_1m kB" ""
  printf '%-40s %14s %10s\n' "time per reminder, 30k threats" "$per_reminder us" "<= 10 us"
  printf '%-40s %14s %10s\n' "the same, reminder path as it was" "$before_reminder us" ""
  printf '%-40s %14s\n' "time target" "$time_ok"
  printf '%-40s %14s\n' "memory target" "$memory_ok"
  printf '%-40s %14s\n' "reminder target" "$reminder_ok"

  bench_realtime_latency
  bench_realtime_cache
  bench_realtime_idle "$huge"
}

# The latency benchmark built from BASE_REV in its own worktree below build/, with this
# revision's source of it, so that both measure alike.
build_base_latency_bench() {
  local base="$repo/build/bench-base" rev=${BASE_REV:-8edd67c}
  if [ ! -e "$base/.git" ]; then
    git worktree prune
    git worktree add --detach "$base" "$rev" >/dev/null
  fi
  if [ "$(git -C "$base" rev-parse HEAD)" != "$(git rev-parse "$rev^{commit}")" ]; then
    git -C "$base" reset -q --hard "$rev"
  fi
  local file
  for file in realtime_latency_bench.cpp bench_rng.h bench_writer.h hash_list.h proc_status.h; do
    cmp -s "bench/$file" "$base/bench/$file" || cp "bench/$file" "$base/bench/$file"
  done
  if ! grep -q quillo_realtime_latency_bench "$base/bench/CMakeLists.txt"; then
    printf '%s\n' "add_executable(quillo_realtime_latency_bench realtime_latency_bench.cpp)" \
      "target_link_libraries(quillo_realtime_latency_bench PRIVATE quillo_engines)" \
      >>"$base/bench/CMakeLists.txt"
  fi
  (cd "$base" && cmake --preset bench >/dev/null &&
    cmake --build build/bench -j "${BENCH_JOBS:-3}" --target quillo_realtime_latency_bench)
}

# Threats written while protection walks 1,000,000 files, timed from their close to their
# alert, beside the base revision built in the same run; the base's first walk keeps every
# change waiting, and each of its renewals starts that walk again.
bench_realtime_latency() {
  scripts/setup.sh bench
  cmake --preset bench >/dev/null
  cmake --build build/bench -j "${BENCH_JOBS:-3}" --target quillo_gen_tree quillo_realtime_latency_bench
  build_base_latency_bench
  check_path_words "$repo/build"
  local watched="$data/realtime_watched" base_bin="$repo/build/bench-base/build/bench/bin"
  # Files with content, so that every file walked is hashed against the list.
  "$bin/quillo_gen_tree" "$watched/files_1000000" 1000000

  local common=(--threats 100 --digests 100000 --seed "${LATENCY_SEED:-1}" --window 45 --cap 120)
  local load rev
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo
  echo "== 100 threats written within 45 s into a folder of protection walking 1,000,000 files"
  echo "   (a hash list of 100,000 MD5 digests; close to alert; load average $load, $(nproc) CPUs)"
  declare -A walk busy
  for rev in new base; do
    local tool="$bin/quillo_realtime_latency_bench"
    [ "$rev" = base ] && tool="$base_bin/quillo_realtime_latency_bench"
    # The last line is the result; the threats' alerts come before it. The walk is waited
    # for, so that the peak memory is that of the whole tree walked.
    walk[$rev]=$("$tool" "$watched" "$build/latency_data_$rev" "${common[@]}" --walked 300 | tail -n 1)
    echo "  ${walk[$rev]}"
  done
  echo
  echo "== The same with the signatures reloaded just before the first threat and every 10 s,"
  echo "   and another process writing 5,000 files a second into a folder beside"
  for rev in new base; do
    local tool="$bin/quillo_realtime_latency_bench"
    [ "$rev" = base ] && tool="$base_bin/quillo_realtime_latency_bench"
    busy[$rev]=$("$tool" "$watched" "$build/latency_data_$rev" "${common[@]}" --reload 10 --busy 5000 | tail -n 1)
    echo "  ${busy[$rev]}"
  done

  field() { sed -E "s/.* $1=([^ ]+).*/\1/" <<<" $2"; }
  # Met when the value is a number no larger than the target.
  within() { awk -v x="$1" -v t="$2" 'BEGIN { print (x != "-" && x + 0 <= t + 0) ? "met" : "MISSED" }'; }
  ms() { awk -v x="$1" 'BEGIN { if (x == "-") print "-"; else printf "%.1f ms", x }'; }
  row() { printf '%-44s %14s %16s %10s %8s\n' "$@"; }
  latency_rows() {
    local label=$1 new=$2 base=$3
    row "latency p50, $label" "$(ms "$(field p50_ms "$new")")" "$(ms "$(field p50_ms "$base")")" \
      "<= 50 ms" "$(within "$(field p50_ms "$new")" 50)"
    row "latency p99, $label" "$(ms "$(field p99_ms "$new")")" "$(ms "$(field p99_ms "$base")")" \
      "<= 1000 ms" "$(within "$(field p99_ms "$new")" 1000)"
    row "  missed (no alert within 120 s)" "$(field missed "$new")" "$(field missed "$base")" \
      "0" "$(within "$(field missed "$new")" 0)"
    row "  alerts not from the hash list" "$(field not_by_list "$new")" \
      "$(field not_by_list "$base")" "" ""
  }
  local mb_new mb_base
  mb_new=$(awk -v x="$(field peak_rss_kb "${walk[new]}")" 'BEGIN { printf "%.1f", x / 1024 }')
  mb_base=$(awk -v x="$(field peak_rss_kb "${walk[base]}")" 'BEGIN { printf "%.1f", x / 1024 }')
  echo
  echo "== Summary of the latency during walks (this revision beside ${BASE_REV:-8edd67c})"
  row "measure" "this revision" "${BASE_REV:-8edd67c}" "target" ""
  latency_rows "during the walk" "${walk[new]}" "${walk[base]}"
  latency_rows "reloads and a busy writer" "${busy[new]}" "${busy[base]}"
  row "  reloads, reloads and a busy writer" "$(field reloads "${busy[new]}")" "$(field reloads "${busy[base]}")" "" ""
  row "  busy writer, files a second" "$(field busy_rate "${busy[new]}")" "$(field busy_rate "${busy[base]}")" "5000" ""
  row "first walk of 1,000,000 files" "$(field first_walk_s "${walk[new]}") s" \
    "$(field first_walk_s "${walk[base]}") s" "" ""
  row "peak RSS, the tree walked" "$mb_new MB" "$mb_base MB" "<= 100 MB" "$(within "$mb_new" 100)"
}

# Two starts of protection over the same 1,000,000 files, each in a new process: the first
# with no verdicts kept, the second with the ones the first wrote when it shut down.
bench_realtime_cache() {
  scripts/setup.sh bench
  cmake --preset bench >/dev/null
  cmake --build build/bench -j "${BENCH_JOBS:-3}" --target quillo_gen_tree quillo_realtime_cache_bench
  check_path_words "$repo/build"
  local watched="$data/realtime_watched" work="$build/cache_data" seconds=${IDLE_SECONDS:-30}
  # The latency benchmark's tree: files with content, so that a walk without verdicts
  # hashes every one against the list.
  "$bin/quillo_gen_tree" "$watched/files_1000000" 1000000
  # CACHE_CAPACITY sets how many files the cache keeps; the program's own default otherwise.
  local common=(--digests 100000 --seed "${LATENCY_SEED:-1}" --walked 300)
  [ -n "${CACHE_CAPACITY:-}" ] && common+=(--capacity "$CACHE_CAPACITY")
  local load first second
  load=$(cut -d' ' -f1 /proc/loadavg)
  echo
  echo "== Protection started over 1,000,000 files with a hash list of 100,000 MD5 digests,"
  echo "   first with no verdicts kept, then in a new process with the first's (load average $load,"
  echo "   the cache keeping ${CACHE_CAPACITY:-the default number of} files)"
  # The last line is the result; alert lines of the console come before it.
  first=$("$bin/quillo_realtime_cache_bench" "$watched" "$work" --cache first "${common[@]}" | tail -n 1)
  echo "  $first"
  second=$("$bin/quillo_realtime_cache_bench" "$watched" "$work" --cache second "${common[@]}" \
    --idle "$seconds" --rate 1000 --write 10 | tail -n 1)
  echo "  $second"

  field() { sed -E "s/.* $1=([^ ]+).*/\1/" <<<" $2"; }
  within() { awk -v x="$1" -v t="$2" 'BEGIN { print (x != "-" && x + 0 <= t + 0) ? "met" : "MISSED" }'; }
  row() { printf '%-44s %14s %14s %12s %8s\n' "$@"; }
  # Reading the cache file is the program reading its own file, not the tree: it is taken
  # off the second start's bytes read.
  local rchar1 rchar2 cache_bytes rchar2_net rchar_pct cpu1 cpu2 cpu_pct reads1 reads2 rss_mb
  rchar1=$(field rchar "$first")
  rchar2=$(field rchar "$second")
  cache_bytes=$(field cache_bytes "$second")
  rchar2_net=$((rchar2 > cache_bytes ? rchar2 - cache_bytes : 0))
  rchar_pct=$(awk -v a="$rchar1" -v b="$rchar2_net" 'BEGIN { printf "%.3f", (a > 0) ? 100 * b / a : 0 }')
  cpu1=$(field cpu_s "$first")
  cpu2=$(field cpu_s "$second")
  cpu_pct=$(awk -v a="$cpu1" -v b="$cpu2" 'BEGIN { printf "%.1f", (a > 0) ? 100 * b / a : 0 }')
  reads1=$(field content_reads "$first")
  reads2=$(field content_reads "$second")
  rss_mb=$(awk -v x="$(field peak_rss_kb "$second")" 'BEGIN { printf "%.1f", x / 1024 }')
  local written alerted
  written=$(field written "$second")
  alerted=$(field alerted "$second")
  mb() { awk -v x="$1" 'BEGIN { printf "%.1f MB", x / 1048576 }'; }

  echo
  echo "== Summary of the verdicts kept between runs (no cache before: nothing to set beside)"
  row "measure" "first start" "second start" "target" ""
  row "first walk, 1,000,000 files" "$(field walk_s "$first") s" "$(field walk_s "$second") s" "" ""
  row "processor time of the walk" "$cpu1 s" "$cpu2 s" "<= 25 %" "$(within "$cpu_pct" 25)"
  row "  second / first" "" "$cpu_pct %" "" ""
  row "bytes read (rchar)" "$(mb "$rchar1")" "$(mb "$rchar2")" "" ""
  row "  less the cache file read ($(mb "$cache_bytes"))" "" "$(mb "$rchar2_net")" "<= 1 %" \
    "$(within "$rchar_pct" 1)"
  row "  second / first" "" "$rchar_pct %" "" ""
  row "files whose content was read" "$reads1" "$reads2" "~0" ""
  row "shutdown (writes the cache)" "$(field shutdown_s "$first") s" "$(field shutdown_s "$second") s" "" ""
  row "cache file written" "$(mb "$(field saved_bytes "$first")")" "$(mb "$(field saved_bytes "$second")")" "" ""
  row "peak RSS, 1,000,000 files cached" "" "$rss_mb MB" "<= 100 MB" "$(within "$rss_mb" 100)"
  row "idle CPU after the walk, $seconds s" "" "$(field idle_cpu_percent "$second") %" "<= 1 %" \
    "$(within "$(field idle_cpu_percent "$second")" 1)"
  row "CPU, 1,000 flagged files a second, 10 s" "" "$(field write_cpu_percent "$second") %" \
    "<= 15 %" "$(within "$(field write_cpu_percent "$second")" 15)"
  row "  files a second written" "" "$(field write_rate "$second")" "1000" ""
  row "  alerted / written" "" "$alerted / $written" "all" \
    "$([ -n "$written" ] && [ "$written" -gt 0 ] && [ "$alerted" = "$written" ] && echo met || echo MISSED)"
}

# A process's processor time (user + system) in clock ticks, from /proc/PID/stat.
process_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# Protection as it runs in the program, idle over 1,000,000 files with notifications and
# with the walk, the detection latency of a new threat, and the program itself on this
# machine's real / with protection on, in both modes.
bench_realtime_idle() {
  local huge=$1 seconds=${IDLE_SECONDS:-60}
  echo
  echo "== Idle protection over 1,000,000 files for $seconds s: notifications, then the walk"
  local notify_line walk_line
  # The last line is the result; the alerts of the latency threats come before it.
  notify_line=$("$bin/quillo_realtime_bench" --idle notify "$huge" "$seconds" | tail -n 1)
  echo "  $notify_line"
  walk_line=$("$bin/quillo_realtime_bench" --idle walk "$huge" "$seconds" | tail -n 1)
  echo "  $walk_line"
  field() { sed -E "s/.* $1=([^ ]+).*/\1/" <<<" $2"; }
  local notify_cpu walk_cpu latency per_file idle_ok latency_ok per_file_ok
  notify_cpu=$(field idle_cpu_percent "$notify_line")
  walk_cpu=$(field idle_cpu_percent "$walk_line")
  latency=$(field latency_median_ms "$notify_line")
  per_file=$(field bytes_per_file "$notify_line")
  idle_ok=$(awk -v x="$notify_cpu" 'BEGIN { print (x <= 1) ? "met" : "MISSED" }')
  latency_ok=$(awk -v x="$latency" 'BEGIN { print (x <= 1000) ? "met" : "MISSED" }')
  per_file_ok=$(awk -v x="$per_file" 'BEGIN { print (x <= 48) ? "met" : "MISSED" }')

  echo
  echo "== The program on this machine's / with protection on, sampled for $seconds s"
  cmake --preset bench-ui >/dev/null
  cmake --build build/bench-ui --target quillo
  local program="$repo/build/bench-ui/bin/quillo" mode pid before after
  declare -A program_cpu
  for mode in notify walk; do
    local home="$repo/build/bench-ui/idle_home_$mode"
    rm -rf "$home"
    mkdir -p "$home/tmp" "$home/.quillosecurity"
    # No processor limit, so the figures are the work's own.
    printf '{"performance": {"cpu_usage_limit": 100}}' >"$home/.quillosecurity/settings.json"
    if [ "$mode" = walk ]; then
      QUILLO_PROTECTION_SOURCE=walk HOME="$home" TMPDIR="$home/tmp" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=offscreen \
        "$program" >/dev/null 2>&1 &
    else
      HOME="$home" TMPDIR="$home/tmp" XDG_CONFIG_HOME="$home/.config" \
        XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" QT_QPA_PLATFORM=offscreen \
        "$program" >/dev/null 2>&1 &
    fi
    pid=$!
    # Start-up and the first cycle over /: with notifications, until a 5-second window
    # uses under 5 % of a core (at most 5 minutes); the walk never settles.
    sleep 20
    if [ "$mode" = notify ]; then
      local waited=0 a b
      while [ "$waited" -lt 300 ]; do
        a=$(process_ticks "$pid")
        sleep 5
        b=$(process_ticks "$pid")
        waited=$((waited + 5))
        [ $((b - a)) -lt $(($(getconf CLK_TCK) / 4)) ] && break
      done
    fi
    before=$(process_ticks "$pid")
    sleep "$seconds"
    after=$(process_ticks "$pid")
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    program_cpu[$mode]=$(awk -v a="$before" -v b="$after" -v t="$(getconf CLK_TCK)" -v s="$seconds" \
      'BEGIN { printf "%.2f", 100 * (b - a) / t / s }')
  done

  echo
  echo "== Summary of change-driven protection"
  printf '%-44s %14s %10s\n' "measure" "value" "target"
  printf '%-44s %13s%% %10s\n' "idle CPU, notifications, 1M files" "$notify_cpu" "<= 1 %"
  printf '%-44s %13s%% %10s\n' "idle CPU, the walk, 1M files" "$walk_cpu" ""
  printf '%-44s %11s ms %10s\n' "detection latency, median of 20" "$latency" "<= 1000"
  printf '%-44s %14s %10s\n' "bytes per file, watches included" "$per_file" "<= 48"
  printf '%-44s %13s%% %10s\n' "program on /, notifications" "${program_cpu[notify]}" ""
  printf '%-44s %13s%% %10s\n' "program on /, the walk" "${program_cpu[walk]}" ""
  printf '%-44s %14s\n' "idle target" "$idle_ok"
  printf '%-44s %14s\n' "latency target" "$latency_ok"
  printf '%-44s %14s\n' "memory target" "$per_file_ok"
}

# The sampler against top sampling at the same interval for the same minute, side by side.
bench_monitor() {
  scripts/setup.sh bench
  cmake --preset bench >/dev/null
  cmake --build build/bench --target quillo_monitor_bench
  local top_report="$build/top_time.txt" line
  echo "== One minute: the sampler (2 s interval) and top -b -d 2 -n 30, at the same time"
  /usr/bin/time -f '%U %S' -o "$top_report" top -b -d 2 -n 30 >/dev/null &
  local top_pid=$!
  line=$("$bin/quillo_monitor_bench" 60)
  wait "$top_pid"
  echo "  sampler: $line"
  local sampler_cpu top_cpu ratio ok
  sampler_cpu=$(sed -E 's/.* cpu_s=([^ ]+).*/\1/' <<<"$line")
  top_cpu=$(awk '{ printf "%.3f", $1 + $2 }' "$top_report")
  echo "  top:     cpu_s=$top_cpu"
  ratio=$(awk -v s="$sampler_cpu" -v t="$top_cpu" 'BEGIN { printf "%.2f", (t > 0) ? s / t : 0 }')
  ok=$(awk -v x="$ratio" 'BEGIN { print (x <= 1.5) ? "met" : "MISSED" }')
  echo
  echo "sampler CPU / top CPU = $ratio (target <= 1.50: $ok)"
}

# The logs page on a log of 1 GB and 10 million lines, against wc -l and tail -n 1000.
bench_logs() {
  scripts/setup.sh bench
  cmake --preset bench-ui >/dev/null
  cmake --build build/bench-ui --target quillo_logs_bench
  local home="$repo/build/bench-ui/logs_home" log
  log="$home/.quillosecurity/protection.log"
  mkdir -p "$home/.quillosecurity"
  if [ "$(stat -c %s "$log" 2>/dev/null || echo 0)" != 1000000000 ]; then
    echo "== Making a 1 GB log of 10,000,000 lines of 100 bytes"
    # 99 bytes and a line break each: a JSON alert line padded to a fixed length.
    awk 'BEGIN { for (i = 0; i < 10000000; i++)
      printf "{\"type\": \"alert\", \"file\": \"/home/u/Downloads/f%09d.exe\", \"reason\": \"worm\", \"time\": \"2024\"}\n", i }' \
      | cut -c1-99 | awk '{ printf "%-99s\n", $0 }' >"$log"
  fi
  echo "  $(stat -c %s "$log") bytes, $(wc -l <"$log") lines"
  local q_log
  q_log=$(printf '%q' "$log")
  local csv="$build/../bench-ui/logs_hyperfine.csv"
  echo
  echo "== Reference: wc -l and tail -n 1000 on the same file"
  hyperfine --warmup 1 --runs 5 --export-csv "$csv" -n reference \
    "wc -l $q_log >/dev/null && tail -n 1000 $q_log >/dev/null"
  local reference_median
  reference_median=$(csv_field "$csv" reference median)
  echo
  echo "== The page loading it, 5 runs (offscreen)"
  local line loads=() growths=()
  for _ in 1 2 3 4 5; do
    line=$(QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$home" \
      build/bench-ui/bin/quillo_logs_bench "$home" 2>/dev/null | grep '^lines_total=')
    echo "  $line"
    loads+=("$(sed -E 's/.*load_ms=([0-9.]+).*/\1/' <<<"$line")")
    growths+=("$(sed -E 's/.*growth_kb=(-?[0-9]+).*/\1/' <<<"$line")")
  done
  local load_median growth_max ratio
  load_median=$(printf '%s\n' "${loads[@]}" | sort -n | sed -n 3p)
  growth_max=$(printf '%s\n' "${growths[@]}" | sort -n | tail -1)
  ratio=$(awk -v l="$load_median" -v r="$reference_median" 'BEGIN { printf "%.2f", l / 1000 / r }')
  echo
  echo "load median ${load_median} ms, reference median $(awk -v r="$reference_median" 'BEGIN { printf "%.1f", r * 1000 }') ms:" \
    "ratio $ratio (target <= 2: $(awk -v x="$ratio" 'BEGIN { print (x <= 2) ? "met" : "MISSED" }'))"
  echo "peak memory above idle, worst of 5: $((growth_max / 1024)) MB ($growth_max kB)" \
    "(target < 64 MB: $(awk -v g="$growth_max" 'BEGIN { print (g < 65536) ? "met" : "MISSED" }'))"
}

case "${1:-scan}" in
  scan) bench_scan ;;
  signatures) bench_signatures ;;
  cpu-limit) bench_cpu_limit ;;
  results) bench_results ;;
  realtime) bench_realtime ;;
  realtime-latency) bench_realtime_latency ;;
  realtime-cache) bench_realtime_cache ;;
  realtime-idle)
    # The idle, latency and program parts alone, on the tree bench_realtime made.
    scripts/setup.sh bench
    cmake --preset bench >/dev/null
    cmake --build build/bench --target quillo_gen_tree quillo_realtime_bench
    "$bin/quillo_gen_tree" --empty "$data/empty_1000000" 1000000
    bench_realtime_idle "$data/empty_1000000"
    ;;
  monitor) bench_monitor ;;
  logs) bench_logs ;;
  fuzz) scripts/setup.sh test && scripts/fuzz.sh "${FUZZ_SECONDS:-300}" ;;
  *)
    echo "usage: $0 [scan|signatures|cpu-limit|results|realtime|realtime-latency|realtime-cache|realtime-idle|monitor|logs|fuzz]" >&2
    exit 2
    ;;
esac
