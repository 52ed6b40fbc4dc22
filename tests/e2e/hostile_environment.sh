#!/usr/bin/env bash
# What the surroundings that start the program can do to it: FIFOs under its own files' names, a
# console nobody reads, a link in place of its log, a file-size limit, closed standard streams,
# and (as root) an upload that replaces a set-user-ID file.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# ends_within NAME SECONDS: the background run NAME (started with run_kelvor) ends by itself, or
# after a SIGTERM, within SECONDS; its status is in $work/NAME.status.
term_then_expect() {
  local name=$1 seconds=$2
  sleep 1
  kill -TERM "$(cat "$work/$name.pid")" 2> /dev/null || true
  local tries=$((seconds * 10))
  until [[ -s $work/$name.status ]]; do
    ((tries-- > 0)) || fail "$name did not end after SIGTERM"
    sleep 0.1
  done
}

# A FIFO as the argument file, as the log of an Opus run, and as the single file to receive:
# none is waited on, so the run hears SIGTERM (it once hung in open() for good).
mkdir -p "$work/fifo-args" "$work/fifo-name"
mkfifo "$work/fifo-args/KELVOR.DAT" "$work/fifo-name/got.bin"
run_kelvor fifo-args none /R /C GOT.BIN
run_kelvor fifo-name none /R /C GOT.BIN
term_then_expect fifo-args 5
term_then_expect fifo-name 5
grep -q "KELVOR.DAT is not read: not a regular file" "$work/fifo-args.err" ||
  fail "no reason for the FIFO argument file: $(cat "$work/fifo-args.err")"
expect_console fifo-name "Unable to Create File."
grep -q "GOT.BIN: something that is not a regular file is in its place" "$work/fifo-name.err" ||
  fail "no reason for the FIFO under the name: $(cat "$work/fifo-name.err")"

# A link in place of KELVOR.LOG: an Opus run does not empty the file it points at.
mkdir -p "$work/opus"
echo "someone else's" > "$work/precious.txt"
ln -s "$work/precious.txt" "$work/opus/KELVOR.LOG"
printf 'PORT 1\r\nBAUD 2400\r\nGET X.BIN\r\n' > "$work/opus/KELVOR.CTL"
run_kelvor opus none /O /C
expect_status opus 2 20
[[ $(cat "$work/precious.txt") == "someone else's" ]] || fail "the log's link was written through"
expect_console opus "KELVOR.LOG: a symbolic link is in its place"

# Closed standard streams: the program's own files never take their descriptors (the signal pipe
# once took standard output's, and the console's text went into it).
mkdir -p "$work/closed"
for closed in ">&-" "<&- >&- 2>&-"; do
  status=0
  (cd "$work/closed" && eval "KELVOR_COM1=none timeout 20 \"\$kelvor\" /S /C MISSING.TXT $closed") ||
    status=$?
  [[ $status == 1 ]] || fail "with $closed: status $status"
done

# A file-size limit: the write that crosses it fails the run with its reason, the process is not
# killed by SIGXFSZ.
mkdir -p "$work/limit-send"
random_file "$work/limit-send/BIG.BIN" 30000
mkdir -p "$work/limit"
(
  ulimit -f 8
  run_kelvor limit listen:127.0.0.1:0 /R /B9600 BIG.BIN
)
run_kelvor limit-send "tcp:127.0.0.1:$(listen_port limit)" /S /B9600 BIG.BIN
expect_status limit 2 60
expect_console limit "File too large"

# A console nobody reads (a pipe that is full from the start, its reader asleep): the transfer
# goes on, and standard error says how much of the console was lost.
mkdir -p "$work/stall" "$work/stall-send"
random_file "$work/stall-send/DATA.BIN" 3000
mkfifo "$work/console.fifo"
exec 3<> "$work/console.fifo"
dd if=/dev/zero of="$work/console.fifo" bs=65536 count=4 oflag=nonblock 2> /dev/null || true
stalled() {
  cd "$work/stall"
  KELVOR_COM1=listen:127.0.0.1:0 "$kelvor" /R DATA.BIN > "$work/console.fifo" 2> "$work/stall.err"
  echo $? > "$work/stall.status"
}
in_group stalled
echo "$group_pid" > "$work/stall.pid"
listen=""
for _ in $(seq 1 100); do
  listen=$(sed -n 's/.* port \([0-9]*\)$/\1/p' "$work/stall.err" 2> /dev/null)
  [[ -n $listen ]] && break
  sleep 0.05
done
[[ -n $listen ]] || fail "the stalled receiver did not listen"
run_kelvor stall-send "tcp:127.0.0.1:$listen" /S DATA.BIN
expect_complete stall-send
expect_status stall 0 60
expect_same "$work/stall-send/DATA.BIN" "$work/stall/DATA.BIN"
grep -q "bytes of it were not shown" "$work/stall.err" || fail "no word of the lost console text"
exec 3<&-

# As root: "/V" over a set-user-ID file keeps its permission bits, never the set-ID ones.
if [[ $(id -u) == 0 ]]; then
  mkdir -p "$work/setuid" "$work/setuid-send"
  random_file "$work/setuid-send/TOOL" 500
  echo old > "$work/setuid/TOOL"
  chmod 06755 "$work/setuid/TOOL"
  run_kelvor setuid listen:127.0.0.1:0 /R /V TOOL
  run_kelvor setuid-send "tcp:127.0.0.1:$(listen_port setuid)" /S TOOL
  expect_complete setuid
  expect_same "$work/setuid-send/TOOL" "$work/setuid/TOOL"
  [[ $(stat -c %a "$work/setuid/TOOL") == 755 ]] ||
    fail "the upload has mode $(stat -c %a "$work/setuid/TOOL")"
fi
