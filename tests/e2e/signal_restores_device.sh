#!/usr/bin/env bash
# SIGTERM in the middle of a transfer on a serial device (a pseudo-terminal): the run ends at
# once with status 143, the device is given back with the settings it had, and the part of the
# file that arrived stays on disk. SIGHUP while a run waits for its caller ends it with 129.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send"
random_file "$work/send/big.bin" 40000

# Cooked, as a terminal is left by default; Kelvor runs it raw.
pty_pair cable ""
stty -F "$work/cable-b" sane
before="$(stty -F "$work/cable-b" -g)"

run_kelvor recv "$work/cable-b" -q /R part.bin
run_kelvor send "$work/cable-a" /S big.bin

tries=600
until [[ -f $work/recv/PART.BIN && $(stat -c %s "$work/recv/PART.BIN") -ge 1000 ]]; do
  ((tries-- > 0)) || fail "no data arrived"
  [[ ! -s $work/recv.status ]] || fail "the receiver ended before the signal"
  sleep 0.1
done
during="$(stty -F "$work/cable-b" -g)"
[[ $during != "$before" ]] || fail "the device was not set up for the transfer"

kill -TERM "$(cat "$work/recv.pid")"
expect_status recv 143 5
# The console's status line is ended, so that a shell's prompt does not land on it, and
# standard error says in one line what ended the run and what it left.
[[ $(tail -c 2 "$work/recv.console" | od -An -tx1 | tr -d ' \n') == 0d0a ]] ||
  fail "the console's last line was left open"
expect_one_reason recv "^kelvor: ended by SIGTERM; the [0-9]+ bytes received are kept in .*/PART.BIN \\(remove it, or give /V, before the next try\\)\$"
after="$(stty -F "$work/cable-b" -g)"
[[ $after == "$before" ]] || fail "settings not restored: before $before, after $after"
size=$(stat -c %s "$work/recv/PART.BIN")
((size >= 1000 && size < 40000)) || fail "the partial file has $size bytes"
cmp -s -n "$size" "$work/send/big.bin" "$work/recv/PART.BIN" ||
  fail "the partial file is not the start of the file sent"
# Another program may take the device now: the lock went with the run.
flock -n "$work/cable-b" true || fail "the device is still locked"
kill -TERM "$(cat "$work/send.pid")"
expect_status send 143 5

# A hang-up while a run waits for its caller: unless the hang-up was ignored when this script
# started (nohup), the run ends with 129 and makes no file.
sighup_bit=$((0x$(sed -n 's/^SigIgn:\t*//p' /proc/$$/status) & 1))
if ((sighup_bit == 0)); then
  run_kelvor waiting listen:127.0.0.1:0 /R never.bin
  listen_port waiting > /dev/null
  kill -HUP "$(cat "$work/waiting.pid")"
  expect_status waiting 129 5
  grep -qx "kelvor: ended by SIGHUP" "$work/waiting.err" || fail "no reason for the hang-up"
  [[ ! -e $work/waiting/NEVER.BIN ]] || fail "a run that never started made a file"
fi
