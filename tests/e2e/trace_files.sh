#!/usr/bin/env bash
# The trace of a real transfer over TCP: one end writes it to a file, the other to standard error,
# each line behind the clock's milliseconds, from the session's start to the run's outcome.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send"
random_file "$work/send/small.bin" 600

run_kelvor recv listen:127.0.0.1:0 --trace="$work/recv.trace" -q /R /T got.bin
run_kelvor send "tcp:127.0.0.1:$(listen_port recv)" --trace=- -q /S /T small.bin
expect_complete send
expect_complete recv
expect_same "$work/send/small.bin" "$work/recv/GOT.BIN"

# check_trace FILE: every line is a stamp and an event, the stamps never go back, and the run's
# beginning and end are there.
check_trace() {
  local file=$1
  awk '
    !/^ *[0-9]+\.[0-9][0-9][0-9] [a-z]/ || length($0) < 13 || substr($0, 12, 1) != " " {
      print "malformed: " $0; bad = 1
    }
    { if ($1 + 0 < last) { print "went back: " $0; bad = 1 } last = $1 + 0 }
    END { exit bad }
  ' "$file" || fail "$file is not a trace"
  grep -q '^ *[0-9.]* session 1: ' "$file" || fail "$file has no session line"
  grep -q '^ *[0-9.]* run ends with exit status 0$' "$file" || fail "$file has no outcome"
}
check_trace "$work/recv.trace"
grep -q 'receiving GOT.BIN complete, 600 bytes$' "$work/recv.trace" || fail "no receive outcome"
# Standard error holds the sender's trace and nothing else (the run was quiet and succeeded).
check_trace "$work/send.err"
grep -q 'block sent, 7 bytes, number 0 next 255 sums ' "$work/send.err" &&
  grep -q 'block sent, 111 bytes, number 65283 next 7 sums ' "$work/send.err" ||
  fail "the sender's blocks are not in its trace"
