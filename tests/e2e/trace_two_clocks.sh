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

# check_timeline FILE: every arrow lands, after it left (as the other end dates its taking) and
# within 250 ms, and none is bad; the only arrows not taken are codes the other end threw away
# unread soon after (a purge) or sent after its run had ended.
check_timeline() {
  python3 "$(dirname "$0")/lib/check_timeline.py" "$1" || fail "the picture of $1 is untrue: $(cat "$1")"
  # The call's normal end (the peer hangs up) is no failure.
  if grep -q ' ! carrier lost' "$1"; then fail "a normal end drawn as a failure: $(cat "$1")"; fi
}

# zero_ms TRACE: the moment its clock line gives, in milliseconds since 1970.
zero_ms() {
  python3 "$(dirname "$0")/lib/clock_line.py" zero "$1"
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
  # The offset said: the difference of the two clock lines (one host's clock, to the
  # nanosecond), narrowed by no more than a code's passage over TCP; and about `apart` ms.
  offset="$(sed -n 's/.*(--offset \([-0-9.]*\) draws the same)$/\1/p' "$work/$send.said")"
  [[ -n $offset ]] || fail "no offset said: $(cat "$work/$send.said")"
  clocks="$(awk -v r="$(zero_ms "$traces/$recv.trace")" -v s="$(zero_ms "$traces/$send.trace")" 'BEGIN { printf "%.3f", r - s }')"
  awk -v o="$offset" -v c="$clocks" -v a="$apart" 'BEGIN { d = o - c; e = -o - a; exit !(d > -1 && d < 1 && e > -900 && e < 900) }' ||
    fail "$recv's clock moved by $offset ms, where the clock lines differ by $clocks ms (processes started $apart ms apart)"
  "$trace_tool" --text --offset "$offset" "$traces/$send.trace" "$traces/$recv.trace" > "$work/$send.again" 2> /dev/null
  cmp -s <(tail -n +2 "$work/$send.text") <(tail -n +2 "$work/$send.again") || fail "--offset $offset draws otherwise"
  # Older traces, without the clock line: the conversation alone.
  tail -n +2 "$traces/$send.trace" > "$traces/$send-old.trace"
  tail -n +2 "$traces/$recv.trace" > "$traces/$recv-old.trace"
  "$trace_tool" --text "$traces/$send-old.trace" "$traces/$recv-old.trace" > "$work/$send-old.text" 2> "$work/$send-old.said"
  grep -q 'from the conversation' "$work/$send-old.said" || fail "not said: $(cat "$work/$send-old.said")"
  # The conversation alone finds the clock lines' difference within a silence's step.
  old_offset="$(sed -n 's/.*(--offset \([-0-9.]*\) draws the same)$/\1/p' "$work/$send-old.said")"
  awk -v o="$old_offset" -v c="$clocks" 'BEGIN { d = o - c; exit !(d > -15 && d < 15) }' ||
    fail "from the conversation $old_offset ms, where the clock lines differ by $clocks ms"
  # Another host's clock line, off by 80 ms and by 1.5 s either way: the conversation sets it right.
  for off in 80 -80 1500 -1500; do
    python3 "$(dirname "$0")/lib/clock_line.py" move "$traces/$recv.trace" "$off" > "$traces/$recv-other.trace"
    "$trace_tool" --text "$traces/$send.trace" "$traces/$recv-other.trace" > "$work/$send-other.text" 2> "$work/$send-other.said"
    grep -q 'two hosts) and the conversation' "$work/$send-other.said" || fail "not said: $(cat "$work/$send-other.said")"
    other="$(sed -n 's/.*(--offset \([-0-9.]*\) draws the same)$/\1/p' "$work/$send-other.said")"
    awk -v o="$other" -v c="$clocks" 'BEGIN { d = o - c; exit !(d > -15 && d < 15) }' ||
      fail "a clock line off by $off ms: moved by $other ms, where the clocks differ by $clocks ms"
    check_timeline "$work/$send-other.text"
  done
  check_timeline "$work/$send-old.text"
  "$trace_tool" --svg "$traces/$send.svg" "$traces/$send.trace" "$traces/$recv.trace" 2> /dev/null
  python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$traces/$send.svg" ||
    fail "$send.svg is not XML"
done
