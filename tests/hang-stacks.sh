#!/usr/bin/env bash
# Runs one test. A test still running shortly before CTest's time-out has the
# stacks of all its threads printed (by gdb) and is then killed, so that a
# hang met once on a busy machine shows where each thread stood.
#   hang-stacks.sh SECONDS test-executable [arguments...]
limit=$1
shift
"$@" &
test=$!
sleep "$limit" </dev/null >/dev/null 2>&1 &
timer=$!
wait -n -p ended "$test" "$timer"
status=$?
if [ "$ended" = "$test" ]; then
  kill "$timer" 2>/dev/null
  # The test's processor time (user and system seconds), which a whole run
  # sums (scripts/test-cpu): on a shared machine wall times say little.
  if [ -n "${BMS_TEST_HOME:-}" ] && times > "$BMS_TEST_HOME/cpu-times" 2>/dev/null; then
    sed -n '2{s/[ms]/ /g;p}' "$BMS_TEST_HOME/cpu-times" \
      | awk '{ printf "%.2f %.2f\n", $1 * 60 + $2, $3 * 60 + $4 }' > "$BMS_TEST_HOME/cpu-seconds"
  fi
  exit "$status"
fi
echo "== $(basename "$1") $2 still running after ${limit} s; the stacks of its threads:"
if command -v gdb >/dev/null 2>&1; then
  # The main thread first and whole: a report cut short keeps its head.
  gdb -p "$test" -batch -ex "thread 1" -ex "bt" -ex "echo \\n== the other threads, innermost frames:\\n" \
    -ex "thread apply all bt 12" 2>&1 | grep -v '^\[New LWP\|^\[Thread debugging\|^Using host libthread'
else
  echo "(gdb is not installed)"
fi
kill -KILL "$test" 2>/dev/null
wait "$test" 2>/dev/null
exit 124
