#!/usr/bin/env bash
# KELVOR_FOSSIL=1 puts a run on the FOSSIL back end with the resident driver loaded: the rate left
# unset is 1200 and the port opens; any other value leaves the run on the UART driver. Then a
# file sent over TCP loopback with the sender on the FOSSIL back end and the receiver on the UART
# driver arrives intact.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# The screen's lines without carriage returns.
lines() { tr -d '\r' < "$1"; }

# A COM1 with a UART and nothing attached: the session gets as far as the carrier check.
check_selection() {
  local name=$1 value=$2 rate=$3
  mkdir -p "$work/$name"
  echo data > "$work/$name/X.TXT"
  local status=0
  KELVOR_FOSSIL="$value" KELVOR_COM1=none run_waited env -C "$work/$name" timeout 60 "$kelvor" \
    /S X.TXT > "$work/$name.console" 2> "$work/$name.err" || status=$?
  [[ $status -eq 1 ]] || fail "$name: exit status $status, expected 1"
  lines "$work/$name.console" | grep -x "Baud Rate: $rate" > /dev/null || fail "$name: no 'Baud Rate: $rate'"
  lines "$work/$name.console" | grep -x "No Carrier Established." > /dev/null ||
    fail "$name: the port did not open"
  if lines "$work/$name.console" | grep "ERROR!" > /dev/null; then fail "$name: the driver was not found"; fi
}

check_selection fossil-on 1 1200
check_selection fossil-off 0 2400
check_selection fossil-yes yes 2400

mkdir -p "$work/send"
head -c 3000 /dev/urandom > "$work/send/ONE.BIN"
run_kelvor recv listen:127.0.0.1:0 /R /B9600 ONE.BIN
status=0
port="$(listen_port recv)"
KELVOR_FOSSIL=1 KELVOR_COM1="tcp:127.0.0.1:$port" run_waited env -C "$work/send" timeout 150 \
  "$kelvor" /S /B9600 ONE.BIN > "$work/send.console" 2> "$work/send.err" || status=$?
[[ $status -eq 0 ]] || fail "sender: exit status $status"
expect_status recv 0
cmp -s "$work/send/ONE.BIN" "$work/recv/ONE.BIN" || fail "ONE.BIN differs or is missing"
