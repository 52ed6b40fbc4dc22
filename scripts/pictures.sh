#!/usr/bin/env bash
# The README's pictures (docs/pictures/NAME.svg), each drawn by kelvor-trace from the traces kept
# in docs/pictures/sources/NAME/.
#   scripts/pictures.sh BUILD_DIR            redraws every picture with BUILD_DIR/kelvor-trace
#   scripts/pictures.sh --check BUILD_DIR    redraws them elsewhere, reads each as XML and fails
#                                            when one differs from the picture kept (ctest runs it)
#   scripts/pictures.sh --record BUILD_DIR   records the traces again (the simulation's with
#                                            kelvor-sim; two real processes over TCP loopback,
#                                            and one end through kelvor-relay's damage), then
#                                            redraws the pictures
set -euo pipefail
mode=draw
if [[ ${1:-} == --check || ${1:-} == --record ]]; then
  mode=${1#--}
  shift
fi
[[ $# -eq 1 ]] || { sed -n '2,11p' "$0" >&2; exit 2; }
build="$(realpath "$1")"
root="$(realpath "$(dirname "$0")/..")"
pictures="$root/docs/pictures"
sources="$pictures/sources"

# Each picture: its name, then kelvor-trace's options before the traces (drawn in this order).
pictures_table=(
  "standard-transfer|"
  "turbo-transfer|--scale 4000"
  "real-tcp-transfer|"
  "one-end-noisy-line|"
)
traces_of() {
  case "$1" in
    one-end-noisy-line) echo "send.trace" ;;
    *) echo "send.trace recv.trace" ;;
  esac
}

# draw NAME OUT.svg: the picture NAME from its traces.
draw() {
  local name=$1 out=$2 options trace files=()
  for row in "${pictures_table[@]}"; do [[ ${row%%|*} == "$name" ]] && options=${row#*|}; done
  for trace in $(traces_of "$name"); do files+=("$sources/$name/$trace"); done
  # shellcheck disable=SC2086  # the options are words
  (cd "$sources/$name" && "$build/kelvor-trace" --svg "$out" $options "${files[@]##*/}" 2> /dev/null)
}

scratch="$(mktemp -d "${TMPDIR:-/tmp}/kelvor pictures.XXXXXX")"
started=()
finish() {
  local pid
  for pid in "${started[@]}"; do kill -TERM "$pid" 2> /dev/null || true; done
  wait 2> /dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 1' INT TERM HUP

# free_port: a TCP port of the loopback that nobody listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# listening_port ERRFILE: the port a listening kelvor says it waits on.
listening_port() {
  local tries=200 port=""
  while [[ -z $port ]] && ((tries-- > 0)); do
    port="$(sed -n 's/.*waiting for a connection on .* port \([0-9]*\)$/\1/p' "$1")"
    [[ -n $port ]] || sleep 0.05
  done
  [[ -n $port ]] || { echo "no listening port in $1" >&2; exit 1; }
  echo "$port"
}

record() {
  local file="$scratch/send/FOO.BIN"
  mkdir -p "$scratch/send" "$scratch/recv"
  python3 -c 'import random, sys; random.seed(29); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(400)))' > "$file"
  # The simulation: both ends on one virtual clock, 400 bytes at 115 200 bit/s, standard and turbo.
  for name in standard-transfer turbo-transfer; do
    local turbo=""
    [[ $name == turbo-transfer ]] && turbo="/T "
    rm -rf "$scratch/recv" && mkdir -p "$scratch/recv" "$sources/$name"
    "$build/kelvor-sim" --a "/S $turbo/B115200 FOO.BIN" --b "/R $turbo/B115200 GOT.BIN" \
      --a-dir "$scratch/send" --b-dir "$scratch/recv" \
      --trace-a "$sources/$name/send.trace" --trace-b "$sources/$name/recv.trace" > /dev/null
  done
  # Two real processes on one host: the receiver listens 3 s before the sender calls.
  rm -rf "$scratch/recv" && mkdir -p "$scratch/recv" "$sources/real-tcp-transfer"
  (cd "$scratch/recv" && exec env KELVOR_COM1=listen:127.0.0.1:0 "$build/kelvor" -q \
    --trace="$sources/real-tcp-transfer/recv.trace" /B115200 /R GOT.BIN > /dev/null 2> "$scratch/recv.err") &
  started+=($!)
  local port
  port="$(listening_port "$scratch/recv.err")"
  sleep 3
  (cd "$scratch/send" && KELVOR_COM1="tcp:127.0.0.1:$port" "$build/kelvor" -q \
    --trace="$sources/real-tcp-transfer/send.trace" /B115200 /S FOO.BIN > /dev/null)
  wait "${started[-1]}"
  # One end alone: 700 bytes at 2400 bit/s through kelvor-relay's damage, only the sender traced.
  python3 -c 'import random, sys; random.seed(7); sys.stdout.buffer.write(bytes(random.randrange(256) for _ in range(700)))' > "$file"
  rm -rf "$scratch/recv" && mkdir -p "$scratch/recv" "$sources/one-end-noisy-line"
  (cd "$scratch/recv" && exec env KELVOR_COM1=listen:127.0.0.1:0 "$build/kelvor" -q /B2400 /R GOT.BIN \
    > /dev/null 2> "$scratch/recv.err") &
  started+=($!)
  local receiver=$!
  port="$(listening_port "$scratch/recv.err")"
  local relay_port
  relay_port="$(free_port)"
  "$build/kelvor-relay" --seed 11 --corrupt 0.001 --drop 0.001 --insert 0.0005 --delay-ms 3 \
    "listen:127.0.0.1:$relay_port" "tcp:127.0.0.1:$port" 2> "$scratch/relay.err" &
  started+=($!)
  sleep 0.5
  (cd "$scratch/send" && KELVOR_COM1="tcp:127.0.0.1:$relay_port" "$build/kelvor" -q \
    --trace="$sources/one-end-noisy-line/send.trace" /B2400 /S FOO.BIN > /dev/null) || true
  wait "$receiver" || true
  # The receivers' files were kept in this script's scratch directory: named as a board's would be.
  sed -i "s|$scratch/recv|/home/bbs/in|g" "$sources"/*/*.trace
}

case $mode in
  record)
    record
    for row in "${pictures_table[@]}"; do draw "${row%%|*}" "$pictures/${row%%|*}.svg"; done
    ;;
  draw)
    for row in "${pictures_table[@]}"; do draw "${row%%|*}" "$pictures/${row%%|*}.svg"; done
    ;;
  check)
    status=0
    for row in "${pictures_table[@]}"; do
      name=${row%%|*}
      draw "$name" "$scratch/$name.svg" || { echo "$name: kelvor-trace failed"; status=1; continue; }
      python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$scratch/$name.svg" ||
        { echo "$name.svg is not XML"; status=1; }
      cmp -s "$scratch/$name.svg" "$pictures/$name.svg" ||
        { echo "docs/pictures/$name.svg is not what its traces draw: run scripts/pictures.sh BUILD_DIR"; status=1; }
    done
    ((status == 0)) && echo "every picture is what its traces draw"
    exit "$status"
    ;;
esac
