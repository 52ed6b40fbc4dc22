#!/usr/bin/env bash
# A line that never pauses (`yes` on standard input): the run still ends by itself as against a
# silent line, with status 1, and SIGTERM or SIGHUP during the flood ends it with 128 + n.
source "$(dirname "$0")/lib/e2e.sh" "$1"

# flood NAME ARGS...: Kelvor in $work/NAME on standard input and output, fed by `yes`; its
# console (standard error) in $work/NAME.console, its process id and status as run_kelvor keeps
# them.
flood() {
  mkdir -p "$work/$1"
  in_group flood_side "$@"
  wait_for_file "$work/$1.pid" 10
}
flood_side() {
  local name=$1
  shift
  cd "$work/$name"
  yes | KELVOR_COM1=stdio "$kelvor" "$@" > /dev/null 2> "$work/$name.console" &
  echo $! > "$work/$name.pid"
  local status=0
  wait $! || status=$?
  echo "$status" > "$work/$name.status"
}

flood alone /R /C FOO
# SIGINT is left out: a background job of a script starts with it ignored, and an ignored signal
# stays ignored (README).
declare -A signal_status=([TERM]=143 [HUP]=129)
for signal in "${!signal_status[@]}"; do flood "sig-$signal" /R /C FOO; done

sleep 2
for signal in "${!signal_status[@]}"; do
  [[ ! -s $work/sig-$signal.status ]] || fail "sig-$signal ended before its signal"
  kill -"$signal" "$(cat "$work/sig-$signal.pid")"
done
# Heard at once, not after the run's own 38 s; the bound is loose only for a loaded machine.
for signal in "${!signal_status[@]}"; do
  expect_status "sig-$signal" "${signal_status[$signal]}" 10
done

# Against a silent line the run takes about 38 s; the flood must not keep it longer.
expect_status alone 1 90
expect_console alone "Transfer Aborted."
expect_console alone "Exit Code: 1"
