#!/usr/bin/env bash
# Two turbo ends over TCP loopback open a file however their starts fall: six pairs where the
# sender listens first and six where the receiver does, side by side. Whichever end's "GOO" comes
# first, the sender never throws the receiver's away: it takes a "GOO" already waiting as the
# receiver's opening, and one that arrives as its own leaves is collected as the crossing it is.
# A "GOO" thrown away there costs the receiver its 0.45 s wait and a repeat, so the sender's trace
# must show no purge before its first "ACK".
source "$(dirname "$0")/lib/e2e.sh" "$1"

random_file "$work/data.bin" 3000
pairs=6
for i in $(seq "$pairs"); do
  mkdir -p "$work/sf-send-$i" "$work/rf-send-$i"
  cp "$work/data.bin" "$work/sf-send-$i/"
  cp "$work/data.bin" "$work/rf-send-$i/"
  run_kelvor "sf-send-$i" listen:127.0.0.1:0 --trace=../sf-send-$i.trace /S /T data.bin
  run_kelvor "rf-recv-$i" listen:127.0.0.1:0 /R /T out.bin
done
for i in $(seq "$pairs"); do
  run_kelvor "sf-recv-$i" "tcp:127.0.0.1:$(listen_port "sf-send-$i")" /R /T out.bin
  run_kelvor "rf-send-$i" "tcp:127.0.0.1:$(listen_port "rf-recv-$i")" \
    --trace=../rf-send-$i.trace /S /T data.bin
done

for i in $(seq "$pairs"); do
  for order in sf rf; do
    expect_complete "$order-send-$i"
    expect_complete "$order-recv-$i"
    expect_same "$work/data.bin" "$work/$order-recv-$i/OUT.BIN"
    trace="$work/$order-send-$i.trace"
    opening="$(sed -n '/ sending data.bin/,/ send ACK/p' "$trace")"
    grep -q ' send ACK' <<< "$opening" || fail "$order-send-$i: no ACK in its opening: $(cat "$trace")"
    if grep -q ' purge ' <<< "$opening"; then
      fail "$order-send-$i threw the receiver's opening away: $opening"
    fi
  done
done
echo "12 turbo pairs over TCP: every opening kept the receiver's GOO"
