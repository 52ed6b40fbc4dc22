#!/usr/bin/env bash
# KELVOR_FOSSIL=1 puts a run on the FOSSIL back end with the resident driver loaded: the rate left
# unset is 1200 and the port opens; any other value leaves the run on the UART driver. Then a
# file sent over TCP loopback with the sender on the FOSSIL back end and the receiver on the UART
# driver arrives intact.
set -euo pipefail
kelvor="$(realpath "$1")"
work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local f
  for f in "$work"/*.out "$work"/*.err; do
    [[ -s $f ]] || continue
    echo "---- $(basename "$f")" >&2
    tr '\r' '\n' < "$f" | grep -v '^Bytes Transferred' | tail -20 >&2 || true
  done
  exit 1
}

# The screen's lines without carriage returns.
lines() { tr -d '\r' < "$1"; }

# A COM1 with a UART and nothing attached: the session gets as far as the carrier check.
check_selection() {
  local name=$1 value=$2 rate=$3
  mkdir -p "$work/$name"
  echo data > "$work/$name/X.TXT"
  local status=0
  (cd "$work/$name" && KELVOR_FOSSIL="$value" KELVOR_COM1=none timeout 60 "$kelvor" /S X.TXT \
    < /dev/null > "$work/$name.out" 2> "$work/$name.err") || status=$?
  [[ $status -eq 1 ]] || fail "$name: exit status $status, expected 1"
  lines "$work/$name.out" | grep -qx "Baud Rate: $rate" || fail "$name: no 'Baud Rate: $rate'"
  lines "$work/$name.out" | grep -qx "No Carrier Established." ||
    fail "$name: the port did not open"
  if lines "$work/$name.out" | grep -q "ERROR!"; then fail "$name: the driver was not found"; fi
}

check_selection fossil-on 1 1200
check_selection fossil-off 0 2400
check_selection fossil-yes yes 2400

mkdir -p "$work/send" "$work/recv"
head -c 3000 /dev/urandom > "$work/send/ONE.BIN"
# The log exists before the receiver starts, so that reading it for the port never races it.
: > "$work/recv.err"
(cd "$work/recv" && KELVOR_COM1=listen:127.0.0.1:0 timeout 150 "$kelvor" /R /B9600 ONE.BIN \
  < /dev/null > "$work/recv.out" 2> "$work/recv.err"; echo $? > "$work/recv.status") &
pids+=($!)
port=""
for _ in $(seq 200); do
  port="$(sed -n 's/.*waiting for a connection on .* port \([0-9]*\)$/\1/p' "$work/recv.err")"
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || fail "the receiver reported no listening port"
status=0
(cd "$work/send" && KELVOR_FOSSIL=1 KELVOR_COM1="tcp:127.0.0.1:$port" timeout 150 "$kelvor" \
  /S /B9600 ONE.BIN < /dev/null > "$work/send.out" 2> "$work/send.err") || status=$?
[[ $status -eq 0 ]] || fail "sender: exit status $status"
for _ in $(seq 600); do
  [[ -s $work/recv.status ]] && break
  sleep 0.1
done
[[ $(cat "$work/recv.status" 2> /dev/null) == 0 ]] || fail "receiver did not end with status 0"
cmp -s "$work/send/ONE.BIN" "$work/recv/ONE.BIN" || fail "ONE.BIN differs or is missing"
