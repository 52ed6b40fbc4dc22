#!/usr/bin/env bash
# A turbo Kelvor (/T) against a standard one, each way round: over TCP loopback (a batch of two
# files) and over a pseudo-terminal pair (a single file), all side by side.
source "$(dirname "$0")/lib/e2e.sh" "$1"

mkdir -p "$work/tcp-send" "$work/pty-send"
random_file "$work/tcp-send/NOTES.TXT" 2000
random_file "$work/tcp-send/TOOL.EXE" 600
random_file "$work/pty-send/data.bin" 3000

# TCP: the turbo end sends, then receives.
run_kelvor tcp-turbo-recv listen:127.0.0.1:0 /R /M /B115200 /T
run_kelvor tcp-std-recv listen:127.0.0.1:0 /R /M /B115200
mkdir -p "$work/tcp-turbo-send" "$work/tcp-std-send"
cp "$work/tcp-send/"* "$work/tcp-turbo-send/"
cp "$work/tcp-send/"* "$work/tcp-std-send/"
run_kelvor tcp-turbo-send "tcp:127.0.0.1:$(listen_port tcp-std-recv)" /S /M /B115200 /T NOTES.TXT TOOL.EXE
run_kelvor tcp-std-send "tcp:127.0.0.1:$(listen_port tcp-turbo-recv)" /S /M /B115200 NOTES.TXT TOOL.EXE

# A pseudo-terminal pair: a turbo sender to a standard receiver, and the other way.
pty_pair one
pty_pair two
mkdir -p "$work/pty-turbo-send" "$work/pty-std-send"
cp "$work/pty-send/data.bin" "$work/pty-turbo-send/"
cp "$work/pty-send/data.bin" "$work/pty-std-send/"
run_kelvor pty-std-recv "$work/one-b" /R out.bin
run_kelvor pty-turbo-send "$work/one-a" /S /T data.bin
run_kelvor pty-turbo-recv "$work/two-b" /R /T out.bin
run_kelvor pty-std-send "$work/two-a" /S data.bin

for pair in tcp-turbo-send:tcp-std-recv tcp-std-send:tcp-turbo-recv; do
  sender=${pair%%:*} receiver=${pair##*:}
  expect_complete "$sender"
  expect_complete "$receiver"
  expect_console "$receiver" "End of transmission."
  expect_same "$work/tcp-send/NOTES.TXT" "$work/$receiver/NOTES.TXT"
  expect_same "$work/tcp-send/TOOL.EXE" "$work/$receiver/TOOL.EXE"
done
for pair in pty-turbo-send:pty-std-recv pty-std-send:pty-turbo-recv; do
  sender=${pair%%:*} receiver=${pair##*:}
  expect_complete "$sender"
  expect_complete "$receiver"
  expect_same "$work/pty-send/data.bin" "$work/$receiver/OUT.BIN"
done
