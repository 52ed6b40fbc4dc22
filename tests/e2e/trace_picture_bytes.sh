#!/usr/bin/env bash
# The picture of a trace whose names hold any byte, every value from 00h to FFh, and a UTF-8 name
# cut inside a letter at the label's limit: each SVG kelvor-trace writes is read by an XML
# parser, and the text timeline is valid UTF-8.
source "$(dirname "$0")/lib/e2e.sh" "$1"

trace_tool="$(dirname "$kelvor")/kelvor-trace"
[[ -x $trace_tool ]] || fail "no $trace_tool"
python3 - "$work" "$trace_tool" <<'PY' || fail "a picture is not XML"
import subprocess, sys, xml.etree.ElementTree as ET
work, tool = sys.argv[1], sys.argv[2]
def trace(name):
    return (b"      0.000 session 1: receive on COM1 at 9600, block size 255\n"
            b"      1.000 receiving " + name + b"\n"
            b"      2.000 file /tmp/d/" + name + b" created\n"
            b"      3.000 reply \"GOO\" ended by silence, 12 steps counted\n"
            b"      4.000 batch header announces \"" + name + b"\"\n"
            b"      5.000 receiving " + name + b" failed: " + name + b"\n")
names = [bytes([b]) + b"x" + bytes([b]) for b in range(256) if b != 10]
# 59 bytes of ASCII and an e-acute: the 60-byte limit falls inside the letter.
names.append(b"a" * 59 + "\u00e9\u00e9".encode())
names.append("\u6f22\u5b57".encode() * 40)
for i, name in enumerate(names):
    path = f"{work}/t{i}.trace"
    with open(path, "wb") as f:
        f.write(trace(name))
    svg = f"{work}/t{i}.svg"
    subprocess.run([tool, "--svg", svg, path], check=True)
    ET.parse(svg)
    text = subprocess.run([tool, "--text", path], check=True, capture_output=True).stdout
    text.decode("utf-8")
    if any(c < 0x20 and c != 10 for c in text):
        sys.exit(f"a control character on the terminal for {name!r}")
print(len(names), "pictures read")
PY
