#!/usr/bin/env bash
# The real program's reports beside its console: DSZLOG lines on both ends of a transfer over
# TCP, and the reasons of failures on standard error behind "kelvor: ", never on the console.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/send"
random_file "$work/send/report.bin" 1000
# A bulletin board's log already holds a line; DSZLOG is appended to.
printf 'R    100  2400 bps   80 cps   0 errors     0  255 /old/FILE -1\r\n' > "$work/send.dsz"

DSZLOG="$work/recv.dsz" run_kelvor recv listen:127.0.0.1:0 /R /B9600 got.bin
DSZLOG="$work/send.dsz" run_kelvor send "tcp:127.0.0.1:$(listen_port recv)" /S /B9600 report.bin
expect_complete send
expect_complete recv

line='^%s +1000  9600 bps +[0-9]+ cps +0 errors +0  255 %s -1\r$'
# A path as the line writes it (a blank as \x20, so that the name stays one field), as a pattern.
logged() { printf '%s' "$1" | sed -e 's/[.[\*^$()+?{|]/\\&/g' -e 's/ /\\\\x20/g'; }
# shellcheck disable=SC2059
grep -Eq "$(printf "$line" R "$(logged "$work/recv/GOT.BIN")")" "$work/recv.dsz" ||
  fail "receiver's DSZLOG: $(cat -A "$work/recv.dsz")"
[[ $(wc -l < "$work/recv.dsz") == 1 ]] || fail "receiver's DSZLOG has more than one line"
[[ $(head -n 1 "$work/send.dsz") == $'R    100  2400 bps   80 cps   0 errors     0  255 /old/FILE -1\r' ]] ||
  fail "the sender's DSZLOG lost its earlier line"
# shellcheck disable=SC2059
tail -n 1 "$work/send.dsz" | grep -Eq "$(printf "$line" S "$(logged "$work/send/report.bin")")" ||
  fail "sender's DSZLOG: $(cat -A "$work/send.dsz")"

# A file that exists, without /V: the console as the DOS program has it, the reason beside it.
mkdir -p "$work/again"
echo old > "$work/again/GOT.BIN"
status=0
run_waited env -C "$work/again" KELVOR_COM1=none timeout 20 "$kelvor" /R /C got.bin \
  > "$work/again.console" 2> "$work/again.err" || status=$?
[[ $status == 1 ]] || fail "existing file: status $status"
grep -q "File Already Exists -- Skipping" "$work/again.console" || fail "no skip on the console"
[[ $(cat "$work/again.err") == "kelvor: GOT.BIN exists and /V was not given: not received; remove it or give /V" ]] ||
  fail "existing file: standard error: $(cat "$work/again.err")"
if grep -q kelvor: "$work/again.console"; then fail "a reason landed on the console"; fi
