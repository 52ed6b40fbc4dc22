#!/usr/bin/env bash
# A capture of a real transfer made by the installed socat (`socat -x -v` relaying between two
# Kelvor processes over TCP, its nine digits after the second and its text columns as it writes
# them): kelvor-trace reads both directions, each code as the code it is, at its moment.
source "$(dirname "$0")/lib/e2e.sh" "$1"

trace_tool="$(dirname "$kelvor")/kelvor-trace"
[[ -x $trace_tool ]] || fail "no $trace_tool"
capture="$work/the line's capture"

mkdir -p "$work/send"
random_file "$work/send/one.bin" 900
run_kelvor recv listen:127.0.0.1:0 -q /R got.bin
recv_port="$(listen_port recv)"
# socat picks no port of its own: try a few until one is free.
relay_port=""
for try in 1 2 3 4 5 6 7 8; do
  candidate=$((20000 + (RANDOM % 30000)))
  : > "$capture"
  in_group socat -x -v "TCP-LISTEN:$candidate,bind=127.0.0.1,reuseaddr" "TCP:127.0.0.1:$recv_port" 2> "$capture"
  sleep 0.3
  if group_alive "$group_pid"; then relay_port=$candidate; break; fi
done
[[ -n $relay_port ]] || fail "socat could not listen: $(cat "$capture")"
run_kelvor send "tcp:127.0.0.1:$relay_port" -q /S one.bin
expect_complete send
expect_complete recv
sleep 0.2

head -1 "$capture" | grep -Eq '^[<>] [0-9/]+ [0-9:]+\.[0-9]{9}  length=3 from=0 to=2$' ||
  fail "not socat's nine digits: $(head -3 "$capture")"
"$trace_tool" --text "$capture" > "$work/capture.text" 2> "$work/capture.said" ||
  fail "kelvor-trace failed: $(cat "$work/capture.said")"
# Both directions' codes are read as codes, and the exchange's silences show: the sender's ACK
# answers the receiver's GOO 100 ms or more after it, never in the same millisecond.
grep -q -- '> side -- GOO --> < side' "$work/capture.text" || fail "no GOO sent: $(head "$work/capture.text")"
grep -q -- '> side <-- GOO -- < side' "$work/capture.text" || fail "no GOO answered: $(head "$work/capture.text")"
grep -q -- '> side <-- S/B -- < side' "$work/capture.text" || fail "no S/B: $(head "$work/capture.text")"
grep -q -- 'data [0-9]* bytes' "$work/capture.text" || fail "no blocks: $(head "$work/capture.text")"
awk '
  / <-- GOO -- / { goo = $1 + 0 }
  / -- ACK --> / && goo != "" { gap = $1 - goo; if (gap < 95 || gap > 400) { print "ACK " gap " ms after GOO"; bad = 1 } n++; goo = "" }
  END { exit bad || n < 3 }
' "$work/capture.text" || fail "the codes are not where socat saw them: $(cat "$work/capture.text")"
if grep -q 'not taken\|data 4 bytes' "$work/capture.text"; then fail "misread: $(cat "$work/capture.text")"; fi
"$trace_tool" --svg "$work/capture.svg" "$capture"
python3 -c 'import sys, xml.etree.ElementTree as e; e.parse(sys.argv[1])' "$work/capture.svg" || fail "not XML"
