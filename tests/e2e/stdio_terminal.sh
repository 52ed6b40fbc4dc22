#!/usr/bin/env bash
# A stdio line whose standard input and output are a terminal, as picocom or a getty hands over
# a serial port: Kelvor runs it raw, so a file full of XON (11h) and XOFF (13h) bytes passes
# although the terminal was left with IXON, echo and CR translation on; the rate is the
# terminal's speed; and the terminal gets its settings back exactly. The peer opens the other end
# of the pseudo-terminal pair as a serial device. Both directions, side by side.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# stdio_side NAME TERMINAL ARGS...: Kelvor in $work/NAME with KELVOR_COM1=stdio and both standard
# streams on TERMINAL; its console (standard error) in $work/NAME.console.
stdio_side() {
  local name=$1 terminal=$2
  shift 2
  cd "$work/$name"
  KELVOR_COM1=stdio "$kelvor" "$@" < "$terminal" > "$terminal" 2> "$work/$name.console" &
  echo $! > "$work/$name.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/$name.status"
}

# XON and XOFF, many of each, in runs and alone, among other bytes.
flow_file() {
  { head -c 1000 /dev/zero | tr '\0' '\021'; head -c 1000 /dev/zero | tr '\0' '\023'
    head -c 2000 /dev/urandom; printf '\021\023\r\n\023\021%.0s' $(seq 200); } > "$1"
}

for direction in recv send; do
  # Cooked, as a terminal program leaves its port with picocom -f x: XON/XOFF on, echo, ICRNL.
  pty_pair "$direction" ""
  stty -F "$work/$direction-b" sane ixon ixoff 9600
  stty -F "$work/$direction-b" -g > "$work/$direction.before"
  mkdir -p "$work/$direction-stdio" "$work/$direction-device"
done
flow_file "$work/recv-device/flow.bin"
flow_file "$work/send-stdio/flow.bin"

# The stdio side receives: XOFF bytes reach its terminal's input.
in_group stdio_side recv-stdio "$work/recv-b" /R flow.bin
wait_for_file "$work/recv-stdio.pid" 10
run_kelvor recv-device "$work/recv-a" /S /B9600 flow.bin
# The stdio side sends: XON and XOFF go out through its terminal's output.
in_group stdio_side send-stdio "$work/send-b" /S flow.bin
wait_for_file "$work/send-stdio.pid" 10
run_kelvor send-device "$work/send-a" /R /B9600 flow.bin

expect_complete recv-stdio
expect_complete recv-device
expect_same "$work/recv-device/flow.bin" "$work/recv-stdio/FLOW.BIN"
expect_complete send-stdio
expect_complete send-device
expect_same "$work/send-stdio/flow.bin" "$work/send-device/FLOW.BIN"

for direction in recv send; do
  expect_console "$direction-stdio" "Baud Rate: 9600"
  after="$(stty -F "$work/$direction-b" -g)"
  [[ $after == "$(cat "$work/$direction.before")" ]] ||
    fail "$direction: terminal settings not restored: $(cat "$work/$direction.before") became $after"
done
