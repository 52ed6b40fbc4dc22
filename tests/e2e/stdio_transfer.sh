#!/usr/bin/env bash
# Two Kelvor processes whose lines are their standard input and output, joined by socat as a BBS
# or terminal program would join an external protocol to its caller: a single transfer and a
# batch of two files, side by side. The consoles go to standard error.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/single-send" "$work/batch-send"
random_file "$work/single-send/data.bin" 3000
random_file "$work/batch-send/NOTES.TXT" 700
random_file "$work/batch-send/TOOL.EXE" 300

stdio_pair single-recv single-send /R out.bin -- /S data.bin
stdio_pair batch-recv batch-send /R /M -- /S /M NOTES.TXT TOOL.EXE

expect_complete single-send
expect_complete single-recv
expect_same "$work/single-send/data.bin" "$work/single-recv/OUT.BIN"

expect_complete batch-send
expect_complete batch-recv
expect_console batch-recv "End of transmission."
expect_same "$work/batch-send/NOTES.TXT" "$work/batch-recv/NOTES.TXT"
expect_same "$work/batch-send/TOOL.EXE" "$work/batch-recv/TOOL.EXE"
