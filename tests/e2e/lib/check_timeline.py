"""Checks a kelvor-trace text timeline of two traced ends: every arrow lands after it left (as
the other end dates its taking) and within 250 ms, none is bad, and the only arrows not taken are
codes the other end threw away unread soon after (a purge; from a millisecond before, as two clocks
are laid within one), sent before its port was open, or after its run had ended.
Prints what is untrue and exits 1.   python3 check_timeline.py TIMELINE"""
import re
import sys

events = []  # (moment, text after it)
for line in open(sys.argv[1], encoding="utf-8").read().splitlines():
    if line.startswith("#") or not line.strip():
        continue
    moment, rest = line.split(None, 1)
    events.append((float(moment), rest))

untrue = []
arrows = 0
for moment, rest in events:
    right = re.match(r"(.+?) -- .+? --> (.+?)(  \(taken at |  not taken|  BAD|  inferred|$)", rest)
    left = re.match(r"(.+?) <-- .+? -- (.+?)(  \(taken at |  not taken|  BAD|  inferred|$)", rest)
    if not right and not left:
        continue
    arrows += 1
    to_lane = right.group(2) if right else left.group(1)
    if re.search(r"  (BAD|inferred|taken before it left)", rest):
        untrue.append("bad: %.3f %s" % (moment, rest))
    taken = re.search(r"  \(taken at (-?[0-9.]+)\)", rest)
    if taken:
        passage = float(taken.group(1)) - moment
        if passage < 0 or passage > 250:
            untrue.append("taken %.3f ms after it left: %.3f %s" % (passage, moment, rest))
        continue
    explained = any(
        text.startswith(to_lane + " * ")
        and (
            (text.startswith(to_lane + " * purge ") and moment - 1 <= at <= moment + 4000)
            or (text.startswith(to_lane + " * port COM") and moment < at + 1)
            or (text.startswith(to_lane + " * run ends with exit status") and at < moment)
        )
        for at, text in events
    )
    if not explained:
        untrue.append("not taken, nor thrown away: %.3f %s" % (moment, rest))
if arrows < 20:
    untrue.append("only %d arrows" % arrows)
print("\n".join(untrue))
sys.exit(1 if untrue else 0)
