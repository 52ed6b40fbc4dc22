#!/usr/bin/env bash
# Two Kelvor processes over TCP loopback, one listening and one connecting: a single transfer and
# a batch of two files, side by side.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/single-send" "$work/batch-send"
random_file "$work/single-send/data.bin" 3000
random_file "$work/batch-send/NOTES.TXT" 700
random_file "$work/batch-send/TOOL.EXE" 300

run_kelvor single-recv listen:127.0.0.1:0 /R out.bin
run_kelvor batch-recv listen:127.0.0.1:0 /R /M
run_kelvor single-send "tcp:127.0.0.1:$(listen_port single-recv)" /S data.bin
run_kelvor batch-send "tcp:127.0.0.1:$(listen_port batch-recv)" /S /M NOTES.TXT TOOL.EXE

expect_complete single-send
expect_complete single-recv
expect_same "$work/single-send/data.bin" "$work/single-recv/OUT.BIN"

expect_complete batch-send
expect_complete batch-recv
expect_console batch-recv "End of transmission."
expect_same "$work/batch-send/NOTES.TXT" "$work/batch-recv/NOTES.TXT"
expect_same "$work/batch-send/TOOL.EXE" "$work/batch-recv/TOOL.EXE"
