#!/usr/bin/env bash
# Adds a deb-src entry for the Debian archive this machine already installs from, so that
# `apt-get source` works: the same mirror, suites, components and key as its `deb` entries,
# never a host of our own (a machine may only reach its own mirror).
# Usage: scripts/apt_source_entry.sh [APT_DIR]   (default /etc/apt; another folder for tests)
# Writes APT_DIR/sources.list.d/quillo-src.sources (from deb822 entries) and/or
# quillo-src.list (from one-line entries), then runs `apt-get update` when APT_DIR is /etc/apt.
# Does nothing when an enabled deb-src entry exists already.
set -euo pipefail

apt_dir=${1:-/etc/apt}
os_release=${QUILLO_OS_RELEASE:-/etc/os-release}
codename=$(. "$os_release" && echo "${VERSION_CODENAME:-}")
if [ -z "$codename" ]; then
  echo "apt_source_entry.sh: $os_release 未给出发行版代号 (VERSION_CODENAME)" >&2
  exit 1
fi

# Only the files apt reads; "*.disabled" and the like are not sources.
source_files=()
for f in "$apt_dir/sources.list" "$apt_dir"/sources.list.d/*.list \
  "$apt_dir"/sources.list.d/*.sources; do
  [ -f "$f" ] && source_files+=("$f")
done

# Prints the deb822 stanzas of Debian's archive with their type changed to deb-src
# (mode "copy"), or those that are enabled deb-src already (mode "has-src").
deb822_stanzas() {
  awk -v mode="$1" -v codename="$codename" '
    function has_word(list, word,   n, parts, i) {
      n = split(list, parts, /[ \t]+/)
      for (i = 1; i <= n; i++) if (parts[i] == word) return 1
      return 0
    }
    BEGIN { RS = ""; FS = "\n" }
    {
      types = ""; suites = ""; components = ""; signed = ""; enabled = "yes"; out = ""; key = ""
      for (i = 1; i <= NF; i++) {
        line = $i
        if (line ~ /^#/) continue
        if (line ~ /^[ \t]/) {
          if (key == "signed-by") signed = signed " " line
          out = out line "\n"
          continue
        }
        key = tolower(line); sub(/:.*/, "", key)
        value = line; sub(/^[^:]*:[ \t]*/, "", value)
        if (key == "types") { types = value; line = "Types: deb-src" }
        else if (key == "suites") suites = value
        else if (key == "components") components = value
        else if (key == "signed-by") signed = value
        else if (key == "enabled") enabled = tolower(value)
        out = out line "\n"
      }
      if (enabled == "no") next
      if (mode == "has-src") { if (has_word(types, "deb-src")) print "deb-src"; next }
      if (!has_word(types, "deb") || has_word(types, "deb-src")) next
      if (!has_word(suites, codename) || !has_word(components, "main")) next
      # Debian archive entries trust its keyring, or name no key (apt then uses its keyrings).
      if (signed != "" && signed !~ /debian-archive-keyring/) next
      printf "%s\n", out
    }' "${@:2}"
}

# Prints the one-line `deb` entries of Debian's archive as `deb-src` entries.
one_line_entries() {
  awk -v codename="$codename" '
    /^[ \t]*deb[ \t]/ {
      line = $0; sub(/^[ \t]*deb[ \t]+/, "", line)
      options = ""
      if (line ~ /^\[/) {
        options = substr(line, 1, index(line, "]")); line = substr(line, index(line, "]") + 1)
        sub(/^[ \t]+/, "", line)
      }
      n = split(line, parts, /[ \t]+/)
      if (n < 3 || parts[2] != codename) next
      main = 0
      for (i = 3; i <= n; i++) if (parts[i] == "main") main = 1
      if (!main) next
      if (options ~ /signed-by=/ && options !~ /debian-archive-keyring/) next
      print "deb-src " (options == "" ? "" : options " ") line
    }' "$@"
}

if [ ${#source_files[@]} -eq 0 ]; then
  echo "apt_source_entry.sh: $apt_dir 中没有软件源" >&2
  exit 1
fi
list_files=() deb822_files=()
for f in "${source_files[@]}"; do
  case "$f" in
    *.sources) deb822_files+=("$f") ;;
    *) list_files+=("$f") ;;
  esac
done

if { [ ${#list_files[@]} -gt 0 ] && grep -qs '^[[:space:]]*deb-src[[:space:]]' "${list_files[@]}"; } ||
  { [ ${#deb822_files[@]} -gt 0 ] && [ -n "$(deb822_stanzas has-src "${deb822_files[@]}")" ]; }; then
  exit 0
fi

stanzas="" lines=""
[ ${#deb822_files[@]} -gt 0 ] && stanzas=$(deb822_stanzas copy "${deb822_files[@]}")
[ ${#list_files[@]} -gt 0 ] && lines=$(one_line_entries "${list_files[@]}")
if [ -z "$stanzas" ] && [ -z "$lines" ]; then
  echo "apt_source_entry.sh: 没有 Debian $codename 主仓库的 deb 软件源，无法添加 deb-src" >&2
  exit 1
fi

header="# Source packages of the Debian archive this machine uses, for apt-get source (scripts/setup.sh)."
mkdir -p "$apt_dir/sources.list.d"
if [ -n "$stanzas" ]; then
  printf '%s\n%s\n' "$header" "$stanzas" >"$apt_dir/sources.list.d/quillo-src.sources"
  echo "已添加源码软件源: $apt_dir/sources.list.d/quillo-src.sources"
fi
if [ -n "$lines" ]; then
  printf '%s\n%s\n' "$header" "$lines" >"$apt_dir/sources.list.d/quillo-src.list"
  echo "已添加源码软件源: $apt_dir/sources.list.d/quillo-src.list"
fi
if [ "$apt_dir" = /etc/apt ]; then
  apt-get update
fi
