#!/usr/bin/env bash
# Fails when a C++ file of the repository is not formatted as .clang-format says, and names it.
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "未按 .clang-format 排版的文件 (clang-format -i 可修正):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
