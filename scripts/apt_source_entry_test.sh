#!/usr/bin/env bash
# Checks scripts/apt_source_entry.sh on made-up apt folders: the deb-src entry copies the
# machine's own Debian mirror, suites, components and key, leaves other archives out, and is
# written once only.
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf 'ID=debian\nVERSION_CODENAME=bookworm\n' >"$work/os-release"
export QUILLO_OS_RELEASE="$work/os-release"
# shellcheck source=check_lib.sh
. "$here/check_lib.sh"
on_check_failure() { find "$apt" -type f -exec sh -c 'echo "--- $1"; cat "$1"' _ {} \; ; }
new_apt() {
  apt="$work/$1"
  mkdir -p "$apt/sources.list.d"
}
entry() { cat "$apt/sources.list.d/quillo-src.$1"; }

new_apt deb822
cat >"$apt/sources.list.d/debian.sources" <<'EOF'
Types: deb
# a comment inside the stanza
URIs: http://mirror.example.net/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: http://mirror.example.net/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
cat >"$apt/sources.list.d/vendor.sources" <<'EOF'
Types: deb
URIs: https://vendor.example.org/apt
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/vendor.gpg
EOF
printf 'deb http://other.example.org/debian bookworm main\n' \
  >"$apt/sources.list.d/old.list.disabled"
"$here/apt_source_entry.sh" "$apt" >/dev/null
expected='Types: deb-src
URIs: http://mirror.example.net/debian
Suites: bookworm bookworm-updates
Components: main contrib
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg'
check "deb822: the Debian stanza alone, as deb-src" [ "$(entry sources | grep -v '^#')" = "$expected" ]
check "deb822: no one-line file" [ ! -e "$apt/sources.list.d/quillo-src.list" ]
before=$(entry sources)
"$here/apt_source_entry.sh" "$apt" >/dev/null
check "deb822: a second run changes nothing" [ "$(entry sources)" = "$before" ]

new_apt one-line
cat >"$apt/sources.list" <<'EOF'
# the machine's mirror
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example.net/debian bookworm main non-free-firmware
deb http://mirror.example.net/debian-security bookworm-security main
deb [signed-by=/etc/apt/keyrings/vendor.gpg] https://vendor.example.org/apt bookworm main
deb http://mirror.example.net/debian bookworm-updates main
EOF
"$here/apt_source_entry.sh" "$apt" >/dev/null
check "one-line: the Debian line alone, as deb-src" [ "$(entry list | grep -v '^#')" = \
  "deb-src [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example.net/debian bookworm main non-free-firmware" ]

new_apt has-src
printf 'Types: deb deb-src\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\n' \
  >"$apt/sources.list.d/debian.sources"
"$here/apt_source_entry.sh" "$apt" >/dev/null
check "an existing deb-src entry: nothing written" [ ! -e "$apt/sources.list.d/quillo-src.sources" ]

new_apt disabled-src
printf 'Types: deb-src\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\nEnabled: no\n\nTypes: deb\nURIs: http://mirror.example.net/debian\nSuites: bookworm\nComponents: main\n' \
  >"$apt/sources.list.d/debian.sources"
"$here/apt_source_entry.sh" "$apt" >/dev/null
check "a disabled deb-src entry does not count" grep -q '^Types: deb-src' "$apt/sources.list.d/quillo-src.sources"

new_apt foreign-only
printf 'deb https://vendor.example.org/apt stable main\n' >"$apt/sources.list"
message=$("$here/apt_source_entry.sh" "$apt" 2>&1 >/dev/null)
status=$?
refused() { [ "$status" -ne 0 ] && [ -n "$message" ] && [ ! -e "$apt/sources.list.d/quillo-src.list" ]; }
check "no Debian entry: fails and says why" refused

checks_summary
