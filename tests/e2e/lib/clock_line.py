"""A trace's clock line (its first: "      0.000 clock 0 at 2027-01-03T15:15:55.364835034Z on
host vm").
  python3 clock_line.py zero TRACE        the moment it gives, in ms since 1970 (to the ns)
  python3 clock_line.py move TRACE MS     the trace, its clock line MS ms later on another host"""
import datetime
import sys

with open(sys.argv[2], "rb") as trace:
    lines = trace.read().split(b"\n")
head, rest = lines[0].decode("ascii").split(" clock 0 at ")
moment = rest.split("Z on host ")[0]
whole, fraction = moment.split(".")
seconds = datetime.datetime.strptime(whole, "%Y-%m-%dT%H:%M:%S").replace(tzinfo=datetime.timezone.utc)
nanoseconds = int(seconds.timestamp()) * 10**9 + int(fraction)
if sys.argv[1] == "zero":
    print("%.6f" % (nanoseconds / 1e6))
else:
    nanoseconds += round(float(sys.argv[3]) * 1e6)
    utc = datetime.datetime.fromtimestamp(nanoseconds // 10**9, datetime.timezone.utc)
    lines[0] = ("%s clock 0 at %s.%09dZ on host another one" % (head, utc.strftime("%Y-%m-%dT%H:%M:%S"), nanoseconds % 10**9)).encode("ascii")
    sys.stdout.buffer.write(b"\n".join(lines))
