#!/usr/bin/env bash
# The trace is opened as every file of the run's own is: never through a link, never a FIFO
# waited on, never a line, never a reader that holds the run. What it cannot write is dropped and
# said on standard error, and a file-size limit that cuts it short is said too.
source "$(dirname "$0")/lib/e2e.sh" "$1"

random_file "$work/big.bin" 30000

# transfer NAME ARGS...: a receive into $work/NAME from a sender of big.bin, with ARGS before /R
# on the receiving end; both must succeed and the file must arrive whole.
transfer() {
  local name=$1
  shift
  mkdir -p "$work/$name-send"
  cp "$work/big.bin" "$work/$name-send/big.bin"
  run_kelvor "$name" listen:127.0.0.1:0 "$@" -q /R /T got.bin
  run_kelvor "$name-send" "tcp:127.0.0.1:$(listen_port "$name")" -q /S /T big.bin
  expect_status "$name" 0 60
  expect_status "$name-send" 0 60
  expect_same "$work/big.bin" "$work/$name/GOT.BIN"
}

# A link where the trace is to go: the file it points at is left as it was, and the run goes on.
mkdir -p "$work/linked"
echo "the board's file" > "$work/victim.txt"
ln -s "$work/victim.txt" "$work/linked/trace.link"
transfer linked --trace=trace.link
[[ $(cat "$work/victim.txt") == "the board's file" ]] || fail "the trace was written through a link"
grep -q "^kelvor: cannot write the trace to trace.link: a symbolic link is in its place" \
  "$work/linked.err" || fail "no reason for the refused trace: $(cat "$work/linked.err")"

# A FIFO where the trace is to go: not waited on; the run goes on without a trace.
mkdir -p "$work/fifo"
mkfifo "$work/fifo/trace.fifo"
transfer fifo --trace=trace.fifo
grep -q "^kelvor: cannot write the trace to trace.fifo: not a regular file" "$work/fifo.err" ||
  fail "no reason for the FIFO: $(cat "$work/fifo.err")"

# A trace to a standard stream that a stdio line uses (through /dev/stdout, a link): refused, so
# the protocol's bytes alone go on the line and the transfer gets through. The line is a pair of
# pipes, as a BBS hands one over, so /dev/stdout does reach the line and a trace written there
# would show in what passed between the two ends.
mkdir -p "$work/out-send"
random_file "$work/out-send/small.bin" 3000
stdio_address=,pipes stdio_line=stdio stdio_pair out-recv out-send --trace=/dev/stdout -q /R /T got.bin \
  -- -q /S /T small.bin
wait_for_file "$work/out-recv.status" 60
wait_for_file "$work/out-send.status" 60
socat_bytes "$work/socat-out-recv.err" > "$work/out-line.bin"
if grep -aq 'session 1\|port COM1' "$work/out-line.bin"; then
  fail "the trace went onto the line: $(grep -ao 'session 1[^0-9]*\|port COM1[^0-9]*' "$work/out-line.bin" | head -3)"
fi
(($(stat -c %s "$work/out-line.bin") > 3000)) || fail "no dump of the line: $(head -3 "$work/socat-out-recv.err")"
expect_status out-recv 0
expect_status out-send 0
expect_same "$work/out-send/small.bin" "$work/out-recv/GOT.BIN"
grep -q "cannot write the trace to /dev/stdout: a symbolic link is in its place" \
  "$work/out-recv.console" || fail "no reason for the trace on the line: $(cat "$work/out-recv.console")"

# Standard error a FIFO that nobody reads: the trace there never holds the run. A receive of
# 300 000 bytes traces far more than a pipe holds.
random_file "$work/large.bin" 300000
# unread NAME PEER FIFO ARGS...: Kelvor in $work/NAME, tracing to standard error, which is FIFO
# (held open for writing on descriptor 8 or 9 by this shell and never read), calling the
# listening run PEER.
unread() {
  local name=$1 peer=$2 fd=$3
  shift 3
  mkdir -p "$work/$name"
  in_group bash -c "cd '$work/$name' && KELVOR_COM1=tcp:127.0.0.1:$(listen_port "$peer") \
    \"$kelvor\" --trace=- $* > /dev/null 2>&$fd & echo \$! > '$work/$name.pid'; wait \$!; \
    echo \$? > '$work/$name.status'"
  wait_for_file "$work/$name.pid" 10
}
# size_of PATH: its size in bytes, 0 while it does not exist.
size_of() { stat -c %s "$1" 2> /dev/null || echo 0; }

# Left alone, the receive completes.
mkfifo "$work/unread-whole"
exec 8<> "$work/unread-whole"
mkdir -p "$work/whole-send"
cp "$work/large.bin" "$work/whole-send/large.bin"
run_kelvor whole-send listen:127.0.0.1:0 -q /S /T large.bin
unread whole-recv whole-send 8 -q /R /T got.bin
expect_status whole-recv 0 90
expect_status whole-send 0 90
expect_same "$work/large.bin" "$work/whole-recv/GOT.BIN"
exec 8<&-

# SIGTERM in the middle of such a receive, once the file has grown past what a pipe's worth of
# trace would let through, ends it at once with 128 + 15.
mkfifo "$work/unread-term"
exec 9<> "$work/unread-term"
mkdir -p "$work/term-send"
cp "$work/large.bin" "$work/term-send/large.bin"
run_kelvor term-send listen:127.0.0.1:0 -q /S /T large.bin
unread term-recv term-send 9 -q /R /T got.bin
grown=0 tries=600
while ((grown <= 120000)); do
  ((tries-- > 0)) || fail "the receive is held by its unread trace at $grown bytes"
  [[ ! -s $work/term-recv.status ]] || fail "the receive ended before the signal: $(cat "$work/term-recv.status")"
  sleep 0.1
  grown=$(size_of "$work/term-recv/GOT.BIN")
done
sleep 0.2
(($(size_of "$work/term-recv/GOT.BIN") > grown)) || fail "the receive stopped growing at $grown bytes"
[[ ! -s $work/term-recv.status ]] || fail "the receive ended before the signal"
kill -TERM "$(cat "$work/term-recv.pid")"
expect_status term-recv 143 5
exec 9<&-

# A file-size limit cuts the trace short: the transfer is not touched, and standard error says so
# (the sender's trace, since the sender writes no other file).
mkdir -p "$work/limited" "$work/limited-send"
cp "$work/big.bin" "$work/limited-send/big.bin"
run_kelvor limited listen:127.0.0.1:0 -q /R /T got.bin
in_group bash -c "ulimit -f 8; cd '$work/limited-send' && KELVOR_COM1=tcp:127.0.0.1:$(listen_port limited) \
  \"$kelvor\" --trace=trace.txt -q /S /T big.bin > /dev/null 2> '$work/limited-send.err'; \
  echo \$? > '$work/limited-send.status'"
expect_status limited 0 60
expect_status limited-send 0 60
expect_same "$work/big.bin" "$work/limited/GOT.BIN"
(($(stat -c %s "$work/limited-send/trace.txt") == 8192)) || fail "the trace is not cut at the limit"
expect_one_reason limited-send \
  "^kelvor: the trace trace.txt was cut short: File too large; [0-9]+ bytes of it were not written\$"
