#!/usr/bin/env bash
# Fails when a test executable run one function at a time has a test
# function that its list leaves out: that function would never run.
#   functions-listed.sh test-executable listed-function[:row]...
exe=$1
shift
# Only the list is asked for: the leak check at its exit, a quarter of the
# process's time, finds nothing here.
functions=$(ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" "$exe" -functions 2>/dev/null) || { echo "$(basename "$exe") -functions failed"; exit 1; }
status=0
for f in $(sed -n 's/()$//p' <<<"$functions"); do
  listed=
  for l in "$@"; do
    if [ "${l%%:*}" = "$f" ]; then
      listed=1
      break
    fi
  done
  if [ -z "$listed" ]; then
    echo "$(basename "$exe"): $f is not listed in its FUNCTIONS, so it never runs"
    status=1
  fi
done
exit $status
