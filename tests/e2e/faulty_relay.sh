#!/usr/bin/env bash
# Two Kelvor processes through a relay that damages the line at seeded rates (bytes changed, lost
# and inserted, all held back a few milliseconds), over TCP and over pseudo-terminals, single and
# batch: a file either arrives identical or its run says it failed; never is a wrong file
# reported complete.
source "$(dirname "$0")/lib/e2e.sh" "$1"

relay_tool="$(dirname "$kelvor")/kelvor-relay"
[[ -x $relay_tool ]] || fail "no $relay_tool"
damage=(--corrupt 0.0004 --drop 0.0003 --insert 0.0003 --delay-ms 3)

# bad_relay NAME SEED A B: the relay between links A and B, its log in $work/relay-NAME.err.
bad_relay() {
  local name=$1 seed=$2
  shift 2
  : > "$work/relay-$name.err"
  in_group "$relay_tool" --seed "$seed" "${damage[@]}" "$@" 2> "$work/relay-$name.err"
}

# relay_port_of NAME: the port the relay NAME listens on.
relay_port_of() {
  local tries=200 port=""
  while [[ -z $port ]]; do
    ((tries-- > 0)) || fail "relay $1 did not listen"
    port="$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$work/relay-$1.err")"
    [[ -n $port ]] || sleep 0.05
  done
  echo "$port"
}

# ended NAME: waits up to 170 s for the run to end and gives its exit status.
ended() {
  wait_for_file "$work/$1.status" 170
  cat "$work/$1.status"
}

mkdir -p "$work/tcp-send" "$work/pty-send" "$work/pty-recv"
random_file "$work/tcp-send/one.bin" 12000
random_file "$work/pty-send/A.TXT" 6000
random_file "$work/pty-send/B.EXE" 5000
# The batch receiver keeps the Opus log: one "Got" line for each file it completed.
printf 'GET X\r\n' > "$work/pty-recv/KELVOR.CTL"

# TCP, a single file: sender -> relay -> listening receiver.
run_kelvor tcp-recv listen:127.0.0.1:0 /R one.bin
bad_relay tcp 7 listen:127.0.0.1:0 "tcp:127.0.0.1:$(listen_port tcp-recv)"
run_kelvor tcp-send "tcp:127.0.0.1:$(relay_port_of tcp)" /S one.bin

# Pseudo-terminals, a batch: sender on x-a, relay between x-b and y-a, receiver on y-b.
pty_pair x
pty_pair y
bad_relay pty 11 "$work/x-b" "$work/y-a"
run_kelvor pty-recv "$work/y-b" /O /M
run_kelvor pty-send "$work/x-a" /S /M A.TXT B.EXE

case $(ended tcp-recv) in
  0) expect_same "$work/tcp-send/one.bin" "$work/tcp-recv/ONE.BIN" ;;
  1) expect_console tcp-recv "Transfer Aborted." ;;
  *) fail "tcp-recv ended with status $(cat "$work/tcp-recv.status")" ;;
esac
[[ $(ended tcp-send) == [01] ]] || fail "tcp-send ended with status $(cat "$work/tcp-send.status")"

[[ $(ended pty-send) == [01] ]] || fail "pty-send ended with status $(cat "$work/pty-send.status")"
[[ $(ended pty-recv) == [01] ]] || fail "pty-recv ended with status $(cat "$work/pty-recv.status")"
# Every file the receiver logged as got is the file sent, byte for byte.
# The path may hold blanks, as the directory does: the first word and the last are the fields.
while read -r line; do
  word=${line%% *} size=${line##* } path=${line#* } && path=${path% *}
  [[ $word == Got ]] || fail "KELVOR.LOG holds: $word $path $size"
  name=${path##*\\}
  expect_same "$work/pty-send/$name" "$work/pty-recv/$name"
  [[ $(stat -c %s "$work/pty-recv/$name") == "$size" ]] || fail "$name logged with $size bytes"
done < <(tr -d '\r' < "$work/pty-recv/KELVOR.LOG")
if [[ $(cat "$work/pty-send.status") == 0 ]]; then
  for file in A.TXT B.EXE; do expect_same "$work/pty-send/$file" "$work/pty-recv/$file"; done
fi

# The line was damaged: the relays did their part.
damaged=$(cat "$work/relay-tcp.err" "$work/relay-pty.err" | grep -cE '^(corrupt|drop|insert) ' || true)
((damaged > 0)) || fail "the relays damaged nothing"
echo "damaged bytes: $damaged; tcp: $(cat "$work/tcp-recv.status"), batch: $(cat "$work/pty-recv.status"), $(grep -c '^Got' "$work/pty-recv/KELVOR.LOG" || true) logged"
