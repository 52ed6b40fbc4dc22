#!/usr/bin/env bash
# A real transfer between two Kelvor processes on this machine, over TCP loopback: installs what
# the build needs when it is missing (Debian packages), builds the program, lets one process
# listen and receive while the other connects and sends a file, shows both consoles and checks
# that the received file is identical to the one sent.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install_missing.sh
install_missing cmake ninja-build g++

echo "== building build-demo/kelvor"
cmake -S . -B build-demo -G Ninja -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build-demo --target kelvor > /dev/null
kelvor="$PWD/build-demo/kelvor"

work="$(mktemp -d)"
receiver_pid=""
trap '[[ -z $receiver_pid ]] || kill "$receiver_pid" 2> /dev/null; rm -rf "$work"' EXIT
mkdir "$work/sender" "$work/receiver"
head -c 4000 /dev/urandom > "$work/sender/report.bin"

echo "== receiver: KELVOR_COM1=listen:127.0.0.1:0 kelvor /R received.bin"
# The log exists before the receiver starts, so that reading it for the port never races it.
: > "$work/receiver.err"
(cd "$work/receiver" &&
  KELVOR_COM1=listen:127.0.0.1:0 exec "$kelvor" /R received.bin > ../receiver.console 2> ../receiver.err) &
receiver_pid=$!
port=""
for _ in $(seq 100); do
  port="$(sed -n 's/.* port \([0-9]*\)$/\1/p' "$work/receiver.err")"
  [[ -z $port ]] || break
  sleep 0.1
done
[[ -n $port ]] || { cat "$work/receiver.err" >&2; echo "the receiver did not listen" >&2; exit 1; }
echo "   $(cat "$work/receiver.err")"

echo "== sender:   KELVOR_COM1=tcp:127.0.0.1:$port kelvor /S report.bin"
sender_status=0
(cd "$work/sender" && KELVOR_COM1="tcp:127.0.0.1:$port" "$kelvor" /S report.bin > ../sender.console) ||
  sender_status=$?
receiver_status=0
wait "$receiver_pid" || receiver_status=$?
receiver_pid=""

# A console rewrites its status line in place with a lone CR; show each line as it was left.
show() {
  echo "== $1's console (exit status $2)"
  sed 's/\r$//' "$work/$1.console" | tr '\r' '\n' | awk '
    /^Bytes Transferred/ { status = $0; next }
    status != "" { print "   " status; status = "" }
    { print "   " $0 }'
}
show receiver "$receiver_status"
show sender "$sender_status"

if cmp -s "$work/sender/report.bin" "$work/receiver/RECEIVED.BIN"; then
  echo "== RECEIVED.BIN is identical to report.bin ($(stat -c %s "$work/sender/report.bin") bytes)"
else
  echo "== the received file differs from the one sent" >&2
  exit 1
fi
((sender_status == 0 && receiver_status == 0))
