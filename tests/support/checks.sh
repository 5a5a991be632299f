# The check table of the shell tests: `check DESCRIPTION COMMAND...` runs the command and prints
# one "ok"/"FAIL" line; `checks_summary NAME` ends the test, exiting 1 when any check failed.
# Sourced by a script that runs under `set -euo pipefail`: a failing check is counted, never fatal.

failures=0

check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    echo "ok   - $what"
  else
    echo "FAIL - $what"
    failures=$((failures + 1))
  fi
}

checks_summary() {  # checks_summary NAME
  echo
  if ((failures)); then
    echo "$1: $failures check(s) failed"
    exit 1
  fi
  echo "$1: every check passed"
}
