#!/usr/bin/env bash
# Two Kelvor processes that speak telnet on both ends, over TCP loopback and over their standard
# streams, moving files full of FFh, the byte telnet must double: a single transfer and a batch
# of two files on each kind of link, all side by side.
source "$(dirname "$0")/lib/e2e.sh" "$1"

for link in tcp stdio; do
  mkdir -p "$work/$link-single-send" "$work/$link-batch-send"
  ff_file "$work/$link-single-send/data.bin" 2000
  ff_file "$work/$link-batch-send/FF.BIN" 600
  random_file "$work/$link-batch-send/MIXED.BIN" 900
done

run_kelvor tcp-single-recv listen:127.0.0.1:0,telnet /R out.bin
run_kelvor tcp-batch-recv listen:127.0.0.1:0,telnet /R /M
# The single transfer goes through a relay that keeps a hex dump of the wire.
relay single "$(listen_port tcp-single-recv)" -x
run_kelvor tcp-single-send "tcp:127.0.0.1:$relay_port,telnet" /S data.bin
run_kelvor tcp-batch-send "tcp:127.0.0.1:$(listen_port tcp-batch-recv),telnet" /S /M FF.BIN MIXED.BIN
stdio_line=stdio,telnet
stdio_pair stdio-single-recv stdio-single-send /R out.bin -- /S data.bin
stdio_pair stdio-batch-recv stdio-batch-send /R /M -- /S /M FF.BIN MIXED.BIN

for link in tcp stdio; do
  expect_complete "$link-single-send"
  expect_complete "$link-single-recv"
  expect_same "$work/$link-single-send/data.bin" "$work/$link-single-recv/OUT.BIN"
done
for link in tcp stdio; do
  expect_complete "$link-batch-send"
  expect_complete "$link-batch-recv"
  expect_same "$work/$link-batch-send/FF.BIN" "$work/$link-batch-recv/FF.BIN"
  expect_same "$work/$link-batch-send/MIXED.BIN" "$work/$link-batch-recv/MIXED.BIN"
done

# On the wire: the offer of binary mode, and FFh doubled.
for dump in "$work/relay-single.err" "$work/socat-stdio-single-recv.err"; do
  grep -q "ff fb 00" "$dump" || fail "no telnet negotiation in $dump"
  grep -q "ff ff ff ff" "$dump" || fail "no doubled FFh in $dump"
done
