#!/usr/bin/env bash
# The program with no arguments, standard input from /dev/null, in an empty directory: the banner,
# the help screen and the closing lines exactly, exit status 1, and no wait for a key.
source "$(dirname "$0")/lib/e2e.sh" "$1"
mkdir "$work/run"
cd "$work/run"

expected_lines=(
  ""
  "Kelvor* Protocol Ver. 2.11"
  "A file-transfer program for serial lines: modem links and direct cables."
  "It sends or receives single files, or whole batches with their names,"
  "by hand or as an external protocol of bulletin-board software."
  ""
  "This is the build for Linux hosts; README.md tells how to use it."
  "Run it without arguments to see its parameters."
  ""
  ""
  "Press any key for parameters . . ."
  ""
  "USAGE:"
  "KELVOR [/S] [/R] [/M] [/Z<BlockSize>] [/P<PortNum>] [/B<BaudRate>]"
  "[/O] [/V] [/F] FileName(s)"
  ""
  "Command Line Parameters:"
  "/S - Send Kelvor"
  "/R - Receive Kelvor"
  "/P - Define Port Number (1-4)"
  "/B - Define Baud Rate (300-115200)"
  "/M - Multi (BATCH) Transfer"
  "/Z - Maximum Block Size (40-255)"
  "/C - Turn Off Carrier Detect"
  "/O - Use Opus(tm) .CTL Information"
  "/V - Overwrite existing files with same name"
  "/F - Use Fossil Driver"
  ""
  "If you wish, you may place command line arguments in a"
  "file called \"KELVOR.DAT\".  This is an ordinary text file"
  "with one command line argument per line.  This is"
  "particularly useful if you wish to have it run using"
  "the Opus .CTL information."
  ""
  "Transfer Aborted.                    "
  "Exit Code: 1"
  ""
)
printf '%s\r\n' "${expected_lines[@]}" > ../expected.out

# A key wait on /dev/null would never end: the timeout turns that into a failure.
status=0
run_waited timeout 60 "$kelvor" > ../actual.out 2> ../actual.err || status=$?

if [[ $status -ne 1 ]]; then
  echo "exit status $status, expected 1" >&2
  exit 1
fi
if ! cmp -s ../expected.out ../actual.out; then
  echo "console output differs:" >&2
  diff <(cat -A ../expected.out) <(cat -A ../actual.out) >&2 || true
  exit 1
fi
if [[ -s ../actual.err ]]; then
  echo "unexpected standard error:" >&2
  cat ../actual.err >&2
  exit 1
fi
leftovers="$(ls -A)"
if [[ -n $leftovers ]]; then
  echo "the run left files behind: $leftovers" >&2
  exit 1
fi
