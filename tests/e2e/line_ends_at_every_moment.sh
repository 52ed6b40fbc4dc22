#!/usr/bin/env bash
# Two Kelvor processes over TCP through a relay whose line ends at a chosen moment of the run:
# closed, or fallen silent with both connections still up, once N bytes have passed one way, for
# N spread over a whole run from the opening to the closing, both ways. Whatever the moment, each
# side that fails ends with status 1 and says in exactly one line what happened (the carrier
# lost, or no answer) and what to do; a receiver keeps at most a prefix of the file sent, never
# an empty file, and one that succeeds has the whole file.
source "$(dirname "$0")/lib/e2e.sh" "$1"

relay_tool="$(dirname "$kelvor")/kelvor-relay"
[[ -x $relay_tool ]] || fail "no $relay_tool"
mkdir -p "$work/source"
random_file "$work/source/big.bin" 20000

# line_relay NAME PORT OPTIONS...: the relay from a port it chooses to the receiver's PORT, its
# log in $work/relay-NAME.err; sets relay_listening to the port it listens on. (Not run in a
# command substitution, whose subshell would keep the relay from the clean-up's list.)
line_relay() {
  local name=$1 port=$2
  shift 2
  : > "$work/relay-$name.err"
  in_group "$relay_tool" "$@" listen:127.0.0.1:0 "tcp:127.0.0.1:$port" 2> "$work/relay-$name.err"
  local tries=200
  relay_listening=""
  while [[ -z $relay_listening ]]; do
    ((tries-- > 0)) || fail "relay $name did not listen"
    relay_listening="$(sed -n 's/^listening on port \([0-9]*\)$/\1/p' "$work/relay-$name.err")"
    [[ -n $relay_listening ]] || sleep 0.05
  done
}

# start_run NAME OPTIONS...: a receiver, the relay with OPTIONS and a sender, all in the
# background.
start_run() {
  local name=$1
  shift
  run_kelvor "recv-$name" listen:127.0.0.1:0 -q /T /R part.bin
  line_relay "$name" "$(listen_port "recv-$name")" "$@"
  mkdir -p "$work/send-$name"
  cp "$work/source/big.bin" "$work/send-$name/"
  run_kelvor "send-$name" "tcp:127.0.0.1:$relay_listening" -q /T /S big.bin
}

# A clean run through the relay: what passes each way in a whole run.
start_run clean
expect_status send-clean 0 60
expect_status recv-clean 0 60
expect_same "$work/source/big.bin" "$work/recv-clean/PART.BIN"
wait_for_file "$work/relay-clean.err" 10
tries=100
until grep -q '^passed ' "$work/relay-clean.err"; do
  ((tries-- > 0)) || fail "the relay did not tell what passed"
  sleep 0.05
done
read -r to_receiver to_sender < <(sed -n 's/^passed A>B \([0-9]*\) B>A \([0-9]*\)$/\1 \2/p' \
  "$work/relay-clean.err")
((to_receiver > 20000 && to_sender > 0)) || fail "the clean run passed $to_receiver and $to_sender"

# The moments: the opening (nothing passed), a third and two thirds of the way, and the closing
# (all but the last byte the clean run passed that way).
cases=()
for way in to-receiver to-sender; do
  if [[ $way == to-receiver ]]; then total=$to_receiver direction=(); else
    total=$to_sender direction=(--towards-a)
  fi
  for bytes in 0 $((total / 3)) $((2 * total / 3)) $((total - 1)); do
    for ending in close silent; do
      name="$ending-$way-$bytes"
      cases+=("$name")
      start_run "$name" "--$ending-after" "$bytes" "${direction[@]}"
    done
  done
done

# What happened, as a reason's words say it, for each ending; and what to do, which every
# failed side's line ends with.
happened_close='carrier lost|no carrier on COM1'
happened_silent='no answer|carrier lost|no carrier on COM1'
what_to_do='(run both ends again( once the line is back)?|remove it, or give /V, before the next try\))$'
failed_cases=0
for name in "${cases[@]}"; do
  ending=${name%%-*}
  happened=happened_$ending
  for side in send recv; do
    # A silence leaves each side to its own waits: a minute and a half at most.
    wait_for_file "$work/$side-$name.status" 120
    status=$(cat "$work/$side-$name.status")
    case $status in
      0) ! grep -q '^kelvor: .*fail' "$work/$side-$name.err" ||
           fail "$side-$name succeeded with a reason: $(cat "$work/$side-$name.err")" ;;
      1) expect_one_reason "$side-$name" "^kelvor: .*(${!happened}).*$what_to_do" ;;
      *) fail "$side-$name ended with status $status" ;;
    esac
  done
  received="$work/recv-$name/PART.BIN"
  if [[ $(cat "$work/recv-$name.status") == 0 ]]; then
    expect_same "$work/source/big.bin" "$received"
  elif [[ -e $received ]]; then
    size=$(stat -c %s "$received")
    ((size > 0)) || fail "$name: the receiver left an empty file"
    cmp -s -n "$size" "$work/source/big.bin" "$received" ||
      fail "$name: the $size bytes kept are not the start of the file sent"
  fi
  [[ $(cat "$work/send-$name.status") == 0 && $(cat "$work/recv-$name.status") == 0 ]] ||
    failed_cases=$((failed_cases + 1))
  # An ending at the opening or on the way fails the run: a line that ended never passes for one
  # that did not.
  bytes=${name##*-}
  if [[ $name == *-to-receiver-* ]]; then total=$to_receiver; else total=$to_sender; fi
  if ((bytes < total / 2)); then
    [[ $(cat "$work/recv-$name.status") == 1 ]] || fail "$name: the receiver did not fail"
  fi
done
echo "clean run: $to_receiver bytes to the receiver, $to_sender back; $failed_cases of ${#cases[@]} runs failed"
