#!/usr/bin/env bash
# Runs one Qt Test program under Wine (scripts/wine_run.sh) on the offscreen platform. Under
# Wine, Qt Test writes its plain output to the debugger channel, so the result goes into a
# file beside the program, printed here afterwards; the exit code is the program's.
# Usage: scripts/wine_qtest.sh PROGRAM.exe [ARGS...]
set -uo pipefail

program=$1
shift
name=$(basename "$program" .exe)
result="$(dirname "$program")/$name.result.txt"
rm -f "$result"
"$(dirname "${BASH_SOURCE[0]}")/wine_run.sh" "$program" -platform offscreen \
  -o "$name.result.txt,txt" "$@"
status=$?
[ -f "$result" ] && cat "$result"
exit "$status"
