#!/usr/bin/env bash
# A standard sender and a turbo receiver whose openings cross unevenly, over TCP: a relay holds
# both "GOO"s until it has them, passes the receiver's on to the sender at once and the sender's to
# the receiver 12 ms later, as a loaded host that hands its first code to the line late would. The
# sender's "ACK" then reaches the receiver inside the 100 ms of silence that end its collection of
# the sender's "GOO", and the receiver hears "GOOACK". A standard receiver waits out its reply
# timeout there; the turbo receiver takes the "ACK" and answers at once: its trace shows no reply
# ended by the budget before its first "S/B". Once with /B115200 and once without /B.
source "$(dirname "$0")/lib/e2e.sh" "$1"

relay_tool="$(dirname "$kelvor")/kelvor-relay"
[[ -x $relay_tool ]] || fail "no $relay_tool"

# relay_port NAME N: the port of the Nth link the relay NAME listens on.
relay_port() {
  local tries=200 port=""
  while [[ -z $port ]]; do
    ((tries-- > 0)) || fail "relay $1 did not listen"
    port="$(sed -n "s/^listening on port \([0-9]*\)$/\1/p" "$work/relay-$1.err" | sed -n "$2p")"
    [[ -n $port ]] || sleep 0.05
  done
  echo "$port"
}

random_file "$work/data.bin" 600
for rate in B115200 none; do
  options=()
  [[ $rate == none ]] || options=("/$rate")
  : > "$work/relay-$rate.err"
  in_group "$relay_tool" --cross-openings 12000 listen:127.0.0.1:0 listen:127.0.0.1:0 \
    2> "$work/relay-$rate.err"
  run_kelvor "recv-$rate" "tcp:127.0.0.1:$(relay_port "$rate" 1)" --trace=../recv-$rate.trace \
    /R /T "${options[@]}" out.bin
  mkdir -p "$work/send-$rate"
  cp "$work/data.bin" "$work/send-$rate/"
  run_kelvor "send-$rate" "tcp:127.0.0.1:$(relay_port "$rate" 2)" /S "${options[@]}" data.bin
done

for rate in B115200 none; do
  expect_complete "send-$rate"
  expect_complete "recv-$rate"
  expect_same "$work/data.bin" "$work/recv-$rate/OUT.BIN"
  trace="$work/recv-$rate.trace"
  opening="$(sed -n '/ send GOO/,/ send S\/B/p' "$trace")"
  grep -q 'reply "GOOACK"' <<< "$opening" ||
    fail "recv-$rate: the openings did not cross as the relay set them: $opening"
  if grep -q 'ended by budget' <<< "$opening"; then
    fail "recv-$rate waited out its reply timeout after GOOACK: $opening"
  fi
done
echo "crossed unevenly, the turbo receiver took the ACK run together with the sender's GOO"
