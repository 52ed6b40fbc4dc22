#!/usr/bin/env bash
# The network between two Kelvor processes dies in the middle of a transfer: both see the carrier
# go, both end with status 1, and the part of the file that arrived stays on disk.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send"
random_file "$work/send/big.bin" 40000

run_kelvor recv listen:127.0.0.1:0 -q /R part.bin
relay net "$(listen_port recv)"
run_kelvor send "tcp:127.0.0.1:$relay_port" -q /S big.bin

# Cut the connection once a few blocks have been written.
tries=600
until [[ -f $work/recv/PART.BIN && $(stat -c %s "$work/recv/PART.BIN") -ge 1000 ]]; do
  ((tries-- > 0)) || fail "no data arrived"
  [[ ! -s $work/recv.status ]] || fail "the receiver ended before the cut"
  sleep 0.1
done
relay_pid="$(cat "$work/relay-net.pid")"
{ kill -KILL "$relay_pid" && wait "$relay_pid"; } 2> /dev/null || true

expect_status send 1 60
expect_status recv 1 60
expect_console send "Transfer Aborted."
expect_console recv "Transfer Aborted."
size=$(stat -c %s "$work/recv/PART.BIN")
((size >= 1000 && size < 40000)) || fail "the partial file has $size bytes"
cmp -s -n "$size" "$work/send/big.bin" "$work/recv/PART.BIN" ||
  fail "the partial file is not the start of the file sent"
# Each side says why in one line; the receiver's says what is left of the file.
expect_one_reason send '^kelvor: sending .*big.bin failed: carrier lost'
expect_one_reason recv '^kelvor: receiving PART.BIN failed: carrier lost.*PART.BIN'
