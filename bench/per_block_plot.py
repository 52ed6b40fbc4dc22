#!/usr/bin/env python3
"""Per-block time against line rate, standard and turbo, drawn as an SVG plot.

Each point is measured in simulation (kelvor-sim, virtual time: the protocol's own timing on a
line paced at that rate, with no host in the way): a 20 KB file sent with /Z255, both ends
standard or both turbo, and the per-block time is the median interval between the sender's
consecutive data blocks in its trace. Beside them: the time the block's own 255 bytes need on
the line, which a streaming protocol such as ZMODEM approaches, and ZMODEM's per-block time
measured on the benchmark's paced relay where given (--zmodem RATE=SECONDS_PER_248_BYTES).

    bench/per_block_plot.py --sim build/kelvor-sim --out bench/per-block.svg \
        [--zmodem 9600=0.268 --zmodem 115200=0.0231]
"""
import argparse
import math
import os
import statistics
import subprocess
import tempfile

RATES = [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]
SIZE = 20 * 1024


def per_block_seconds(sim, rate, turbo):
    with tempfile.TemporaryDirectory() as work:
        a = os.path.join(work, "a")
        b = os.path.join(work, "b")
        os.makedirs(a)
        os.makedirs(b)
        with open(os.path.join(a, "DATA.BIN"), "wb") as f:
            f.write(os.urandom(SIZE))
        t = " /T" if turbo else ""
        trace = os.path.join(work, "a.trace")
        subprocess.run([sim, "--a", f"/S /Z255 /B{rate}{t} DATA.BIN", "--b", f"/R /B{rate}{t} DATA.BIN",
                        "--a-dir", a, "--b-dir", b, "--trace-a", trace],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times = []
        with open(trace) as f:
            for line in f:
                stamp, _, event = line.strip().partition(" ")
                if event.startswith("block sent, 255 bytes"):
                    times.append(float(stamp) / 1000)
        gaps = [y - x for x, y in zip(times, times[1:])]
        return statistics.median(gaps)


def svg_plot(series, out):
    width, height = 760, 480
    left, right, top, bottom = 80, 200, 40, 60
    xs = [math.log10(r) for r in RATES]
    all_y = [v for _, _, points in series for _, v in points]
    y_min = math.floor(math.log10(min(all_y)))
    y_max = math.ceil(math.log10(max(all_y)))

    def px(rate):
        return left + (math.log10(rate) - xs[0]) / (xs[-1] - xs[0]) * (width - left - right)

    def py(seconds):
        return top + (y_max - math.log10(seconds)) / (y_max - y_min) * (height - top - bottom)

    parts = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
             f'font-family="sans-serif" font-size="12">',
             f'<rect width="100%" height="100%" fill="white"/>',
             f'<text x="{left}" y="22" font-size="14">Time per block of 255 bytes against line rate '
             f'(log scales)</text>']
    for decade in range(y_min, y_max + 1):
        for k in (1, 2, 5):
            v = k * 10 ** decade
            if math.log10(v) > y_max:
                continue
            y = py(v)
            parts.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - right}" y2="{y:.1f}" '
                         f'stroke="#eeeeee"/>')
            label = f"{v * 1000:g} ms"
            parts.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{label}</text>')
    for rate in RATES:
        x = px(rate)
        parts.append(f'<line x1="{x:.1f}" y1="{top}" x2="{x:.1f}" y2="{height - bottom}" '
                     f'stroke="#eeeeee"/>')
        parts.append(f'<text x="{x:.1f}" y="{height - bottom + 16}" text-anchor="middle">{rate}</text>')
    parts.append(f'<text x="{(left + width - right) / 2:.0f}" y="{height - 16}" '
                 f'text-anchor="middle">line rate, bit/s</text>')
    for index, (name, colour, points) in enumerate(series):
        path = " ".join(f"{'M' if i == 0 else 'L'} {px(r):.1f} {py(v):.1f}"
                        for i, (r, v) in enumerate(points))
        if len(points) > 1:
            parts.append(f'<path d="{path}" fill="none" stroke="{colour}" stroke-width="2"/>')
        for r, v in points:
            parts.append(f'<circle cx="{px(r):.1f}" cy="{py(v):.1f}" r="3.5" fill="{colour}"/>')
        y = top + 20 + 20 * index
        parts.append(f'<rect x="{width - right + 15}" y="{y - 9}" width="12" height="12" fill="{colour}"/>')
        parts.append(f'<text x="{width - right + 33}" y="{y + 2}">{name}</text>')
    parts.append("</svg>")
    with open(out, "w") as f:
        f.write("\n".join(parts) + "\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--sim", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--zmodem", action="append", default=[],
                    help="RATE=SECONDS: ZMODEM's measured time per 248 data bytes at RATE")
    opt = ap.parse_args()
    standard = [(r, per_block_seconds(opt.sim, r, False)) for r in RATES]
    turbo = [(r, per_block_seconds(opt.sim, r, True)) for r in RATES]
    line = [(r, 255 * 10 / r) for r in RATES]
    zmodem = sorted((int(k), float(v)) for k, v in (z.split("=") for z in opt.zmodem))
    series = [("standard", "#1f4e8c", standard), ("turbo (/T both ends)", "#2e7d32", turbo),
              ("the block's bytes alone", "#9e9e9e", line)]
    if zmodem:
        series.append(("ZMODEM, measured", "#c62828", zmodem))
    svg_plot(series, opt.out)
    print("| Line rate | standard | turbo | the block's bytes | standard / bytes | turbo / bytes |")
    print("|---|---|---|---|---|---|")
    for (r, s), (_, t), (_, l) in zip(standard, turbo, line):
        print(f"| {r} | {s * 1000:.1f} ms | {t * 1000:.1f} ms | {l * 1000:.1f} ms | {s / l:.2f} | {t / l:.2f} |")


if __name__ == "__main__":
    main()
