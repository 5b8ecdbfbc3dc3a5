#!/usr/bin/env bash
# Gathers the interface's texts from the sources into translations/quillo_en_US.ts, keeping
# the translations already made; a new text arrives unfinished, for Qt Linguist or an editor.
# The build compiles the catalogue with lrelease; the translation test fails while a text
# shown lacks its translation.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
lupdate=$(command -v lupdate || echo /usr/lib/qt6/bin/lupdate)
"$lupdate" "$root/src" -extensions cpp,h -locations none -no-obsolete \
  -source-language zh_CN -target-language en_US -ts "$root/translations/quillo_en_US.ts"
