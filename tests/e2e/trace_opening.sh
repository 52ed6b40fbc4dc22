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
# the protocol's bytes alone go on the line and the transfer gets through.
mkdir -p "$work/out-send"
random_file "$work/out-send/small.bin" 3000
stdio_line=stdio stdio_pair out-recv out-send --trace=/dev/stdout -q /R /T got.bin -- -q /S /T small.bin
expect_status out-recv 0 60
expect_status out-send 0 60
expect_same "$work/out-send/small.bin" "$work/out-recv/GOT.BIN"
grep -q "cannot write the trace to /dev/stdout: a symbolic link is in its place" \
  "$work/out-recv.console" || fail "no reason for the trace on the line: $(cat "$work/out-recv.console")"

# Standard error a FIFO that nobody reads, already full: the trace there never holds the run.
mkfifo "$work/unread"
exec 8<> "$work/unread"
head -c 65536 /dev/zero >&8
# unread NAME PEER ARGS...: Kelvor in $work/NAME, standard error on the full FIFO, calling the
# listening run PEER.
unread() {
  local name=$1 peer=$2
  shift 2
  mkdir -p "$work/$name"
  in_group bash -c "cd '$work/$name' && KELVOR_COM1=tcp:127.0.0.1:$(listen_port "$peer") \
    \"$kelvor\" --trace=- $* > /dev/null 2>&8 & echo \$! > '$work/$name.pid'; wait \$!; \
    echo \$? > '$work/$name.status'"
  wait_for_file "$work/$name.pid" 10
}
mkdir -p "$work/unread-send"
cp "$work/big.bin" "$work/unread-send/big.bin"
run_kelvor unread-send listen:127.0.0.1:0 -q /S /T big.bin
unread unread-recv unread-send -q /R /T got.bin
expect_status unread-recv 0 60
expect_status unread-send 0 60
expect_same "$work/big.bin" "$work/unread-recv/GOT.BIN"
# And SIGTERM ends a run whose trace nobody reads, in the middle of a run (two receivers waiting
# for each other, tracing their codes).
run_kelvor peer listen:127.0.0.1:0 -q /R never.bin
unread unread-wait peer /R never.bin
sleep 1
[[ ! -s $work/unread-wait.status ]] || fail "the run on an unread standard error ended early"
kill -TERM "$(cat "$work/unread-wait.pid")"
expect_status unread-wait 143 5
exec 8<&-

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
