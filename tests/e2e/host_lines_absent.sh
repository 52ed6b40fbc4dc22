#!/usr/bin/env bash
# COM ports with nothing behind them: KELVOR_COM1=none gives a UART without carrier, so a send
# ends at once with the no-carrier transcript; a COM port whose device does not exist has no
# UART at all, so opening it fails.
source "$(dirname "$0")/lib/e2e.sh" "$1"
cd "$work"

# The banner as the program prints it before its help screen (nine lines, the last one empty).
run_waited timeout 20 "$kelvor" > help.out 2> /dev/null || true
head -n 9 help.out > banner.out
grep -q "Kelvor\* Protocol Ver. 2.11" banner.out || fail "no banner in the help run"

# transcript NAME LINES...: the banner followed by LINES, each ended by CR LF.
transcript() {
  local name=$1
  shift
  { cat banner.out; printf '%s\r\n' "$@"; } > "$name.expected"
}

# check NAME STATUS: runs Kelvor with the rest of the command line and compares its console.
check() {
  local name=$1 expected_status=$2
  shift 2
  local status=0
  run_waited timeout 20 "$@" > "$name.console" 2> "$name.err" || status=$?
  [[ $status == "$expected_status" ]] || fail "$name: exit status $status, expected $expected_status"
  if ! cmp -s "$name.expected" "$name.console"; then
    diff <(cat -A "$name.expected") <(cat -A "$name.console") >&2 || true
    fail "$name: console differs"
  fi
}

touch REPORT.TXT
transcript none "" "Kelvor Send Session Beginning." "Communications Port: 1" "Baud Rate: 2400" \
  "Block Size: 255" "" "No Carrier Established." "" "Transfer Aborted.                    " \
  "Exit Code: 1" ""
check none 1 env KELVOR_COM1=none "$kelvor" /S REPORT.TXT
# The console is the DOS program's; standard error says why, in one line naming the port.
[[ $(cat none.err) == "kelvor: no carrier on COM1: "* && $(wc -l < none.err) == 1 ]] ||
  fail "none: standard error: $(cat none.err)"

transcript missing "" "Kelvor Send Session Beginning." "Communications Port: 2" "Baud Rate: 2400" \
  "Block Size: 255" "" "Error Opening Port." "" "Transfer Aborted.                    " \
  "Exit Code: 1" ""
cp missing.expected named-missing.expected
# A device named but not there: the same, and standard error says why.
check named-missing 1 env KELVOR_COM2="$work/no-such-tty" "$kelvor" /S /P2 REPORT.TXT
[[ $(cat named-missing.err) == "kelvor: COM2 cannot be opened: $work/no-such-tty: No such file or directory; choose its line with --com2=LINE or KELVOR_COM2" ]] ||
  fail "named-missing: standard error is not the one reason: $(cat named-missing.err)"
# A device that is there but is no line (/dev/null): its UART is taken away when it does not
# open, and the BIOS list holds the port no more, so the rate shown is the one for a port without
# a UART, never one read from a missing chip (-115200).
transcript no-line "" "Kelvor Send Session Beginning." "Communications Port: 1" "Baud Rate: 2400" \
  "Block Size: 255" "" "Error Opening Port." "" "Transfer Aborted.                    " \
  "Exit Code: 1" ""
check no-line 1 env KELVOR_COM1=/dev/null "$kelvor" /S REPORT.TXT
[[ $(cat no-line.err) == "kelvor: COM1 cannot be opened: "*"/dev/null"* && $(wc -l < no-line.err) == 1 ]] ||
  fail "no-line: standard error: $(cat no-line.err)"
# KELVOR_COM2 unset: /dev/ttyS1 stands in, which this machine may have.
if [[ ! -e /dev/ttyS1 ]]; then
  check missing 1 env -u KELVOR_COM2 "$kelvor" /S /P2 REPORT.TXT
  grep -q "COM2 cannot be opened: .*--com2=LINE or KELVOR_COM2" missing.err ||
    fail "missing: standard error does not say how to choose a line: $(cat missing.err)"
else
  echo "note: /dev/ttyS1 exists here; the unset case is covered by the named device only" >&2
fi

# One line each for a connection refused and for nobody calling, naming what was tried.
# Port 1 (tcpmux) has no server on any machine this runs on.
refused_port=1
cp none.expected refused.expected
check refused 1 env KELVOR_COM1="tcp:127.0.0.1:$refused_port" "$kelvor" /S REPORT.TXT
[[ $(cat refused.err) == "kelvor: no carrier on COM1: cannot connect to tcp:127.0.0.1:$refused_port: Connection refused; start the end that listens there first, then run again" ]] ||
  fail "refused: standard error: $(cat refused.err)"
cp none.expected nobody.expected
check nobody 1 env KELVOR_COM1="listen:127.0.0.1:0,wait=1" "$kelvor" /S REPORT.TXT
# -q: only the reason, not where the run waits (a port the host chooses is still told: nobody
# could call it otherwise). A port picked at random may be taken: then another is tried.
cp none.expected quiet-nobody.expected
for try in 1 2 3 4 5; do
  quiet_port=$((20000 + RANDOM % 30000))
  check quiet-nobody 1 env KELVOR_COM1="listen:127.0.0.1:$quiet_port,wait=1" "$kelvor" -q /S REPORT.TXT
  grep -q "cannot listen" quiet-nobody.err || break
done
[[ $(cat quiet-nobody.err) == "kelvor: no carrier on COM1: listened on listen:127.0.0.1:$quiet_port,wait=1: nobody called within 1 s; call it within the wait, or give a longer one with wait=SECONDS" ]] ||
  fail "quiet-nobody: standard error: $(cat quiet-nobody.err)"
[[ $(grep -vc "waiting for a connection" nobody.err) == 1 ]] &&
  grep -q "^kelvor: no carrier on COM1: listened on listen:127.0.0.1:0,wait=1 (port [0-9]*): nobody called within 1 s; call it within the wait, or give a longer one with wait=SECONDS$" nobody.err ||
  fail "nobody: standard error: $(cat nobody.err)"

# A peer that takes the call and hangs up at once: the line came up and ended, before the carrier
# check or just after it (the run says "No Carrier Established." or loses its carrier in the
# opening), and the one reason says so and what to do, as for a lost carrier. Five calls.
: > closer-peer.err
in_group socat -d -d TCP-LISTEN:0,bind=127.0.0.1,fork OPEN:/dev/null 2> closer-peer.err
closer_port=""
for _ in $(seq 200); do
  closer_port="$(sed -n 's/.*listening on .*:\([0-9]*\)$/\1/p' closer-peer.err)"
  [[ -z $closer_port ]] || break
  sleep 0.05
done
[[ -n $closer_port ]] || fail "the peer that hangs up did not listen"
for call in 1 2 3 4 5; do
  status=0
  run_waited timeout 20 env KELVOR_COM1="tcp:127.0.0.1:$closer_port" "$kelvor" -q /R GOT.BIN \
    > closer.console 2> closer.err || status=$?
  [[ $status == 1 ]] || fail "closer $call: exit status $status, expected 1"
  [[ $(grep -c '^kelvor: ' closer.err) == 1 ]] &&
    grep -Eq '^kelvor: (no carrier on COM1|receiving GOT.BIN failed: carrier lost): the peer closed the connection; (.*; )?run both ends again once the line is back$' closer.err ||
    fail "closer $call: standard error: $(cat closer.err)"
  grep -q "No Carrier Established." closer.console && echo "closer $call: hung up before the carrier check"
done

# Only the port the run uses is opened: a listen: line on COM1 waits for nobody in a run on COM2.
transcript other-port "" "Kelvor Send Session Beginning." "Communications Port: 2" \
  "Baud Rate: 2400" "Block Size: 255" "" "No Carrier Established." "" \
  "Transfer Aborted.                    " "Exit Code: 1" ""
check other-port 1 env KELVOR_COM1=listen:127.0.0.1:0 KELVOR_COM2=none "$kelvor" /S /P2 REPORT.TXT
if grep -q "waiting for a connection" other-port.err; then fail "COM1 was opened in a run on COM2"; fi
[[ $(cat other-port.err) == "kelvor: no carrier on COM2: "* ]] ||
  fail "other-port: standard error: $(cat other-port.err)"
