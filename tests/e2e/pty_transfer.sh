#!/usr/bin/env bash
# Two Kelvor processes on the two ends of a pseudo-terminal pair, each opening its end as a serial
# device: a single transfer and a batch of two files, side by side.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/single-send" "$work/batch-send"
random_file "$work/single-send/data.bin" 3000
random_file "$work/batch-send/NOTES.TXT" 700
random_file "$work/batch-send/TOOL.EXE" 300

pty_pair single
pty_pair batch
run_kelvor single-recv "$work/single-b" /R out.bin
run_kelvor single-send "$work/single-a" /S data.bin
run_kelvor batch-recv "$work/batch-b" /R /M
run_kelvor batch-send "$work/batch-a" /S /M NOTES.TXT TOOL.EXE

expect_complete single-send
expect_complete single-recv
# The rate is the one the devices were set to, found in the UART's divisor latch.
expect_console single-send "Baud Rate: 38400"
expect_same "$work/single-send/data.bin" "$work/single-recv/OUT.BIN"

expect_complete batch-send
expect_complete batch-recv
expect_console batch-recv "End of transmission."
expect_same "$work/batch-send/NOTES.TXT" "$work/batch-recv/NOTES.TXT"
expect_same "$work/batch-send/TOOL.EXE" "$work/batch-recv/TOOL.EXE"
