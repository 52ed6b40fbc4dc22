#!/usr/bin/env bash
# Two real processes over TCP, each with its own trace on its own clock, started seconds apart
# either way: kelvor-trace lays the two on one clock, by the traces' first lines and, for traces
# without them, by the conversation alone, and every arrow of its picture lands after it left and
# within the line's time, every block good, and the call's normal end no failure. --offset draws
# the same when given the offset it said. kelvor-trace --version names the kelvor it came with.
source "$(dirname "$0")/lib/e2e.sh" "$1"

trace_tool="$(dirname "$kelvor")/kelvor-trace"
[[ -x $trace_tool ]] || fail "no $trace_tool"
# The tool names itself and the version of the kelvor it reads the traces of, with status 0.
kelvor_version="$("$kelvor" --version | head -n 1 | cut -d ' ' -f 2)"
tool_version="$("$trace_tool" --version 2> "$work/version.err")" ||
  fail "kelvor-trace --version ended with status $?: $(cat "$work/version.err")"
[[ $tool_version == "kelvor-trace $kelvor_version" ]] ||
  fail "kelvor-trace --version says \"$tool_version\", not \"kelvor-trace $kelvor_version\""
traces="$work/trace é dir"
mkdir -p "$traces"

# check_timeline FILE: every arrow that landed did so after it left and within 250 ms; no arrow
# is bad; most landed.
check_timeline() {
  awk '
    / -- .* --> | <-- .* -- / {
      arrows++
      if ($0 ~ / BAD$/ || $0 ~ /inferred/) { print "bad: " $0; bad = 1 }
      if (match($0, /taken at [0-9.-]+\)/)) {
        to = substr($0, RSTART + 9, RLENGTH - 10) + 0
        from = $1 + 0
        landed++
        if (to < from || to - from > 250) { print "wrong landing: " $0; bad = 1 }
      } else if ($0 ~ /block/) { print "block not taken: " $0; bad = 1 }
    }
    END {
      if (arrows < 20 || landed * 3 < arrows * 2) { print arrows " arrows, " landed " landed"; bad = 1 }
      exit bad
    }
  ' "$1" || fail "the picture of $1 is untrue: $(cat "$1")"
  # The call's normal end (the peer hangs up) is no failure.
  if grep -q ' ! carrier lost' "$1"; then fail "a normal end drawn as a failure: $(cat "$1")"; fi
}

# A receiver that listened 3 s before the sender called, then a sender that listened 1 s before
# the receiver called.
mkdir -p "$work/s1" "$work/s2"
random_file "$work/s1/one.bin" 1500
random_file "$work/s2/two.bin" 700
run_kelvor r1 listen:127.0.0.1:0 --trace="$traces/r1.trace" -q /R got.bin
port="$(listen_port r1)"
sleep 3
run_kelvor s1 "tcp:127.0.0.1:$port" --trace="$traces/s1.trace" -q /S one.bin
expect_complete s1
expect_complete r1

run_kelvor s2 listen:127.0.0.1:0 --trace="$traces/s2.trace" -q /S two.bin
port="$(listen_port s2)"
sleep 1
run_kelvor r2 "tcp:127.0.0.1:$port" --trace="$traces/r2.trace" -q /R got.bin
expect_complete s2
expect_complete r2

for pair in "s1 r1 3000" "s2 r2 -1000"; do
  read -r send recv apart <<< "$pair"
  head -1 "$traces/$send.trace" | grep -Eq '^      0\.000 clock 0 at [0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}\.[0-9]{9}Z on host .' ||
    fail "$send.trace has no clock line: $(head -1 "$traces/$send.trace")"
  "$trace_tool" --text "$traces/$send.trace" "$traces/$recv.trace" > "$work/$send.text" 2> "$work/$send.said" ||
    fail "kelvor-trace failed: $(cat "$work/$send.said")"
  check_timeline "$work/$send.text"
  # The offset said: the receiver's clock started about `apart` ms before the sender's.
  offset="$(sed -n 's/.*(--offset \([-0-9.]*\) draws the same)$/\1/p' "$work/$send.said")"
  [[ -n $offset ]] || fail "no offset said: $(cat "$work/$send.said")"
  awk -v o="$offset" -v a="$apart" 'BEGIN { d = -o - a; exit !(d > -900 && d < 900) }' ||
    fail "$recv's clock moved by $offset ms, for processes started $apart ms apart"
  "$trace_tool" --text --offset "$offset" "$traces/$send.trace" "$traces/$recv.trace" > "$work/$send.again" 2> /dev/null
  cmp -s <(tail -n +2 "$work/$send.text") <(tail -n +2 "$work/$send.again") || fail "--offset $offset draws otherwise"
  # Older traces, without the clock line: the conversation alone.
  tail -n +2 "$traces/$send.trace" > "$traces/$send-old.trace"
  tail -n +2 "$traces/$recv.trace" > "$traces/$recv-old.trace"
  "$trace_tool" --text "$traces/$send-old.trace" "$traces/$recv-old.trace" > "$work/$send-old.text" 2> "$work/$send-old.said"
  grep -q 'from the conversation' "$work/$send-old.said" || fail "not said: $(cat "$work/$send-old.said")"
  check_timeline "$work/$send-old.text"
  "$trace_tool" --svg "$traces/$send.svg" "$traces/$send.trace" "$traces/$recv.trace" 2> /dev/null
  python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$traces/$send.svg" ||
    fail "$send.svg is not XML"
done
