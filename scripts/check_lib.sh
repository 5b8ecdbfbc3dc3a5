# Sourced by the shell tests: `check NAME COMMAND...` runs one check and counts it,
# `checks_summary` prints the closing "N passed, N failed" line and fails when one failed.
# A test may define `on_check_failure` to show what it looked at.
checks_passed=0
checks_failed=0
check() {
  local name=$1
  shift
  if "$@"; then
    checks_passed=$((checks_passed + 1))
    echo "ok   $name"
  else
    checks_failed=$((checks_failed + 1))
    echo "FAIL $name"
    if declare -F on_check_failure >/dev/null; then on_check_failure; fi
  fi
}
checks_summary() {
  echo "$checks_passed passed, $checks_failed failed"
  [ "$checks_failed" -eq 0 ]
}
