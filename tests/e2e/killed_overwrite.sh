#!/usr/bin/env bash
# A receive under /V killed with SIGKILL in the middle of the transfer: the old file is intact
# and nothing else is left in the directory (the new file had no name yet).
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send" "$work/recv"
random_file "$work/send/big.bin" 60000
random_file "$work/recv/TARGET.BIN" 3000
cp "$work/recv/TARGET.BIN" "$work/old.bin"

run_kelvor recv listen:127.0.0.1:0 /R /V target.bin
run_kelvor send "tcp:127.0.0.1:$(listen_port recv)" /S big.bin

# Killed once a few blocks have been written into the replacement.
tries=1200
until grep -qaE 'Bytes Transferred: [1-9][0-9]{3,}' "$work/recv.console"; do
  ((tries-- > 0)) || fail "the transfer did not get under way"
  [[ ! -s $work/recv.status ]] || fail "the receiver ended before it was killed"
  sleep 0.05
done
kill -KILL "$(cat "$work/recv.pid")"
expect_status recv 137 10
expect_status send 1 120

expect_same "$work/old.bin" "$work/recv/TARGET.BIN"
left="$(ls -A "$work/recv")"
[[ $left == TARGET.BIN ]] || fail "the directory holds: $(tr '\n' ' ' <<< "$left")"
