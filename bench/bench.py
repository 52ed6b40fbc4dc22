#!/usr/bin/env python3
"""Kelvor benchmark suite: how close transfers run to the protocol's own floor, and what they cost.

Every figure is a ratio or a per-unit cost measured side by side in this run. Run through
bench/run.sh, which builds what it needs; see README.md, "Benchmarks".
"""

import argparse
import datetime
import os
import platform
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass, field

# The protocol's pace: a reply ends only after this much silence.
REPLY_ENDING_S = 0.100
# Before the header-only block the sender waits for the receiver's second "GOO", which comes one
# receive-mode reply timeout (index 2: 3500 ms) after its first.
SECOND_GOO_WAIT_S = 3.500
# Reply endings on a file's critical path outside its data blocks, from the first "GOO" on the
# wire: 13 up to the sender's "ACK" that opens the first data block (opening, type block,
# synchronisation, header-only block), 4 after the last one up to the sender's closing "S/B",
# which ends the receiver's sequence.
FIXED_ENDINGS = 13 + 4
# Bytes on that path outside the data blocks: 13 codes and the 8- and 7-byte blocks before, 5
# codes after.
FIXED_BYTES = 13 * 3 + 8 + 7 + 5 * 3
# Per data block: "ACK", "S/B", the block, "GOO".
CODES_PER_BLOCK_BYTES = 9
BITS_PER_BYTE = 10

TIMESTAMP = re.compile(r"^([<>]) (\d{4})/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)\.(\d+)\s+length=(\d+)")


def log(message):
    print(message, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------
# Processes and their cost


@dataclass
class Usage:
    wall: float = 0.0
    cpu: float = 0.0  # user + system seconds
    max_rss_kb: int = 0
    status: int = -1


class Child:
    """A process started now whose wall time, CPU time and peak memory are taken when it ends
    (a thread waits for it, so that the end is seen when it happens)."""

    def __init__(self, args, cwd=None, env=None, stdout=None, stderr=None, stdin=subprocess.DEVNULL):
        # Linux carries a process's peak resident memory across exec, so a child forked straight
        # from this (large) interpreter would report the interpreter's. GNU time is small, and
        # reports the peak of the program it starts.
        fd, self.rss_file = tempfile.mkstemp(prefix="kelvor-bench-rss-")
        os.close(fd)
        self.start = time.monotonic()
        self.proc = subprocess.Popen(["/usr/bin/time", "-q", "-f", "%M", "-o", self.rss_file] + args,
                                     cwd=cwd, env=env, stdout=stdout, stderr=stderr, stdin=stdin)
        self.usage = None
        self.done = threading.Event()
        threading.Thread(target=self._reap, daemon=True).start()

    def _reap(self):
        _, status, ru = os.wait4(self.proc.pid, 0)
        self.proc.returncode = os.waitstatus_to_exitcode(status)
        self.usage = Usage(
            wall=time.monotonic() - self.start,
            cpu=ru.ru_utime + ru.ru_stime,
            max_rss_kb=_peak_kb(self.rss_file),
            status=self.proc.returncode,
        )
        os.unlink(self.rss_file)
        self.done.set()

    def wait(self, timeout=None):
        if not self.done.wait(timeout):
            self.proc.kill()
            self.done.wait()
        return self.usage


class CpuWindow:
    """The CPU a child's program uses between two moments of its run (seconds from its start),
    from the scheduler's own count in nanoseconds: what waiting costs, without start-up and
    ending."""

    def __init__(self, child, begin, end):
        self.share = None
        threading.Thread(target=self._sample, args=(child, begin, end), daemon=True).start()

    @staticmethod
    def _program_cpu_ns(child):
        # The child is GNU time; the program is its only child.
        try:
            with open(f"/proc/{child.proc.pid}/task/{child.proc.pid}/children") as f:
                pid = int(f.read().split()[0])
            with open(f"/proc/{pid}/schedstat") as f:
                return int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            return None

    def _sample(self, child, begin, end):
        time.sleep(max(0.0, child.start + begin - time.monotonic()))
        t0, c0 = time.monotonic(), self._program_cpu_ns(child)
        time.sleep(max(0.0, child.start + end - time.monotonic()))
        t1, c1 = time.monotonic(), self._program_cpu_ns(child)
        if c0 is not None and c1 is not None:
            self.share = (c1 - c0) / 1e9 / (t1 - t0)


def _peak_kb(path):
    try:
        with open(path) as f:
            return int(f.read().split()[-1])
    except (OSError, ValueError, IndexError):
        return 0


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.02)


def file_text(path):
    try:
        with open(path, errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def random_file(path, size):
    with open(path, "wb") as f:
        f.write(os.urandom(size))


def same_file(a, b):
    try:
        with open(a, "rb") as x, open(b, "rb") as y:
            return x.read() == y.read()
    except FileNotFoundError:
        return False


# ---------------------------------------------------------------------------------------------
# Links: a TCP relay or a pseudo-terminal pair, both through socat, whose hex dump with
# timestamps is the wire capture.


class Capture:
    def __init__(self, work, name):
        self.log = os.path.join(work, f"{name}.wire")
        self.proc = None

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()

    def chunks(self):
        """(time, direction, length) per read socat made; '>' is sender to receiver."""
        result = []
        for line in file_text(self.log).splitlines():
            m = TIMESTAMP.match(line)
            if not m:
                continue
            year, month, day, hour, minute, second = (int(x) for x in m.group(2, 3, 4, 5, 6, 7))
            # socat prints the microseconds zero-padded to nine digits.
            micro = int(m.group(8))
            stamp = datetime.datetime(year, month, day, hour, minute, second).timestamp() + micro / 1e6
            result.append((stamp, m.group(1), int(m.group(9))))
        return result


def start_tcp_relay(work, name, port):
    cap = Capture(work, name)
    err = open(cap.log, "w")
    cap.proc = subprocess.Popen(
        ["socat", "-x", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", f"TCP:127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=err)
    cap.port = int(wait_for(
        lambda: (re.search(r"listening on .*:(\d+)\s*$", file_text(cap.log), re.M) or [None, None])[1],
        10, f"relay {name}"))
    return cap


def start_pty_pair(work, name):
    cap = Capture(work, name)
    err = open(cap.log, "w")
    a = os.path.join(work, f"{name}-a")
    b = os.path.join(work, f"{name}-b")
    cap.proc = subprocess.Popen(
        ["socat", "-x", f"pty,link={a},raw,echo=0", f"pty,link={b},raw,echo=0"],
        stdout=subprocess.DEVNULL, stderr=err)
    wait_for(lambda: os.path.exists(a) and os.path.exists(b), 10, "pseudo-terminals")
    cap.a, cap.b = a, b
    return cap


class PacedRelay:
    """A TCP relay that lets bytes through at a line's rate in each direction (ten bits a byte),
    as a serial line between two modems would, so that every protocol on it is paced alike. It
    records each chunk it passes on as the wire capture: '>' from the connecting side.

    Like a modem with flow control it holds little: it takes at most `CHUNK_S` of the line's bytes
    at a time and its sockets' buffers are small, so a sender that streams (ZMODEM) is held back
    instead of queueing the whole file here, which at 9 600 bit/s would put a minute of data
    between its last byte and the receiver and run out its timeouts. A Kelvor block is under
    `CHUNK_S` of the line at 115 200 bit/s, so it passes as one chunk there."""

    CHUNK_S = 0.05
    SOCKET_BUFFER = 4096

    def __init__(self, port, rate):
        self.rate = rate
        self.target = port
        self.chunk = max(16, int(rate / BITS_PER_BYTE * self.CHUNK_S))
        self.server = socket.socket()
        self._small_buffers(self.server)
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(1)
        self.port = self.server.getsockname()[1]
        self.lock = threading.Lock()
        self.recorded = []
        self.threads = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        try:
            client, _ = self.server.accept()
        except OSError:
            return
        upstream = socket.socket()
        self._small_buffers(upstream)
        upstream.connect(("127.0.0.1", self.target))
        for src, dst, direction in ((client, upstream, ">"), (upstream, client, "<")):
            t = threading.Thread(target=self._pump, args=(src, dst, direction), daemon=True)
            t.start()
            self.threads.append(t)

    @classmethod
    def _small_buffers(cls, sock):
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, cls.SOCKET_BUFFER)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, cls.SOCKET_BUFFER)

    def _pump(self, src, dst, direction):
        free_at = 0.0  # when the line is free to start the next byte
        while True:
            try:
                data = src.recv(self.chunk)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            now = time.monotonic()
            free_at = max(free_at, now) + len(data) * BITS_PER_BYTE / self.rate
            delay = free_at - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            with self.lock:
                self.recorded.append((time.time(), direction, len(data)))
            try:
                dst.sendall(data)
            except OSError:
                return

    def stop(self):
        self.server.close()

    def chunks(self):
        with self.lock:
            return list(self.recorded)


def listening_port(err_path):
    return int(wait_for(
        lambda: (re.search(r"waiting for a connection on .* port (\d+)", file_text(err_path)) or [None, None])[1],
        10, f"listening port in {err_path}"))


# ---------------------------------------------------------------------------------------------
# One Kelvor transfer over a link, with its wire capture


@dataclass
class Transfer:
    name: str
    link: str
    block_size: int
    size: int
    rate: int
    paced: bool
    sender: Usage = None
    receiver: Usage = None
    intact: bool = False
    chunks: list = field(default_factory=list)
    # Reads of one direction closer than this are one message; turbo's guard is 2 ms.
    gap: float = 0.05
    # Which program started first: "receiver first" (it listens, the sender calls it) or
    # "sender first" (the other way round).
    order: str = "receiver first"
    # Moments of the host's monotonic clock: the later program's start and each program's exit.
    later_start: float = 0.0
    sender_end: float = 0.0
    receiver_end: float = 0.0

    def receiver_done(self):
        """Seconds from the later program's start until the receiver, with the whole file,
        ended."""
        return self.receiver_end - self.later_start

    def sender_done(self):
        return self.sender_end - self.later_start


def kelvor_env(line):
    env = dict(os.environ)
    for n in range(1, 5):
        env.pop(f"KELVOR_COM{n}", None)
    env["KELVOR_COM1"] = line
    return env


class KelvorTransfer:
    """Starts a receiver and a sender joined by `link` ('tcp', 'tcp-direct', 'paced' or 'pty'); on
    a TCP link the program started first listens and the other calls it (`order`)."""

    def __init__(self, kelvor, work, name, link, size, block_size, rate, data=None, send_extra=(),
                 recv_extra=(), gap=0.05, line_rate=None, order="receiver first"):
        # link 'paced': through a PacedRelay at line_rate bit/s.
        self.t = Transfer(name, link, block_size, size, rate, paced=(link == "paced"), gap=gap,
                          order=order)
        self.dir = os.path.join(work, name)
        os.makedirs(os.path.join(self.dir, "send"))
        os.makedirs(os.path.join(self.dir, "recv"))
        self.source = os.path.join(self.dir, "send", "DATA.BIN")
        if data is not None:
            shutil.copyfile(data, self.source)
        else:
            random_file(self.source, size)
        self.capture = None
        # rate None: no /B, as users run the program on a line without a rate.
        rate_args = [f"/B{rate}"] if rate else []
        recv_args = [kelvor, "/R", *rate_args, *recv_extra, "OUT.BIN"]
        send_args = [kelvor, "/S", *rate_args, f"/Z{block_size}", *send_extra, "DATA.BIN"]
        rerr = os.path.join(self.dir, "recv.err")
        serr = os.path.join(self.dir, "send.err")
        rout = open(os.path.join(self.dir, "recv.console"), "wb")
        sout = open(os.path.join(self.dir, "send.console"), "wb")
        recv_dir = os.path.join(self.dir, "recv")
        send_dir = os.path.join(self.dir, "send")
        if link == "pty":
            self.capture = start_pty_pair(self.dir, "wire")
            self.receiver = Child(recv_args, cwd=recv_dir, env=kelvor_env(self.capture.b),
                                  stdout=rout, stderr=open(rerr, "w"))
            self.sender = Child(send_args, cwd=send_dir, env=kelvor_env(self.capture.a),
                                stdout=sout, stderr=open(serr, "w"))
            self.later = self.sender
            return
        # The first program listens; the relay (if any) is its caller's way in.
        first, second = (("receiver", "sender") if order == "receiver first" else ("sender", "receiver"))
        sides = {"receiver": (recv_args, recv_dir, rout, rerr), "sender": (send_args, send_dir, sout, serr)}
        args, cwd, out, err = sides[first]
        listener = Child(args, cwd=cwd, env=kelvor_env("listen:127.0.0.1:0"), stdout=out, stderr=open(err, "w"))
        port = listening_port(err)
        if link == "tcp":
            self.capture = start_tcp_relay(self.dir, "wire", port)
            port = self.capture.port
        elif link == "paced":
            self.capture = PacedRelay(port, line_rate)
            port = self.capture.port
        args, cwd, out, err = sides[second]
        caller = Child(args, cwd=cwd, env=kelvor_env(f"tcp:127.0.0.1:{port}"), stdout=out, stderr=open(err, "w"))
        self.receiver, self.sender = (listener, caller) if first == "receiver" else (caller, listener)
        self.later = caller

    def finish(self, timeout):
        self.t.sender = self.sender.wait(timeout)
        self.t.receiver = self.receiver.wait(30)
        self.t.later_start = self.later.start
        self.t.sender_end = self.sender.start + self.t.sender.wall
        self.t.receiver_end = self.receiver.start + self.t.receiver.wall
        if self.capture:
            self.capture.stop()
            self.t.chunks = self.capture.chunks()
            if isinstance(self.capture, PacedRelay):
                with open(os.path.join(self.dir, "wire.chunks"), "w") as f:
                    f.writelines(f"{s:.6f} {d} {n}\n" for s, d, n in self.t.chunks)
            # The captures mark what the caller sent with '>'; pace_of reads '>' as the sender's.
            if self.t.order == "sender first" and self.t.link != "pty":
                self.t.chunks = [(s, "<" if d == ">" else ">", n) for s, d, n in self.t.chunks]
        self.t.intact = same_file(self.source, os.path.join(self.dir, "recv", "OUT.BIN"))
        return self.t


# ---------------------------------------------------------------------------------------------
# Pace against the floor, from the wire capture


def data_blocks(size, block_size):
    chunk = block_size - 7
    n = max(1, -(-size // chunk))
    lengths = [block_size] * (n - 1) + [7 + (size - chunk * (n - 1))]
    return lengths


def messages(chunks, gap=0.05):
    """Chunks merged into messages: consecutive reads in one direction close together."""
    out = []
    for stamp, direction, length in chunks:
        if out and out[-1][1] == direction and stamp - out[-1][3] < gap:
            out[-1][2] += length
            out[-1][3] = stamp
        else:
            out.append([stamp, direction, length, stamp])
    return out


@dataclass
class Pace:
    blocks: int
    per_block: float
    per_block_floor: float
    per_block_worst: float
    whole: float
    whole_floor: float
    slow: int = 0  # blocks that took over 50 ms more than the floor


def frame_seconds(t):
    return BITS_PER_BYTE / t.rate if t.paced else 0.0


def pace_of(t):
    msgs = messages(t.chunks, t.gap)
    blocks = [m for m in msgs if m[1] == ">" and m[2] > 3]
    lengths = data_blocks(t.size, t.block_size)
    if len(blocks) != len(lengths) + 2:
        raise RuntimeError(f"{t.name}: {len(blocks)} blocks on the wire, expected {len(lengths) + 2}")
    data = blocks[2:]
    frame = frame_seconds(t)
    # Interval from one data block to the next, for the next ones that are full blocks: "GOO",
    # "ACK", "S/B" and a full block, three reply endings.
    intervals = [data[i + 1][0] - data[i][0] for i in range(len(data) - 2)]
    floor_block = 3 * REPLY_ENDING_S + (t.block_size + CODES_PER_BLOCK_BYTES) * frame
    if not intervals:
        intervals = [floor_block]
    # The whole file: from its first code on the wire to the sender's closing "S/B", the code
    # that ends the receiver's sequence.
    last_block = data[-1][0]
    closing = [m for m in msgs if m[1] == ">" and m[0] > last_block and m[2] == 3]
    if len(closing) < 3:
        raise RuntimeError(f"{t.name}: closing codes missing on the wire")
    whole = closing[2][0] - msgs[0][0]
    n = len(lengths)
    whole_floor = ((FIXED_ENDINGS + 3 * n) * REPLY_ENDING_S + SECOND_GOO_WAIT_S +
                   (FIXED_BYTES + sum(lengths) + CODES_PER_BLOCK_BYTES * n) * frame)
    slow = sum(1 for x in intervals if x > floor_block + 0.05)
    return Pace(n, statistics.mean(intervals), floor_block, max(intervals), whole, whole_floor, slow)


# ---------------------------------------------------------------------------------------------
# A peer that connects and never says anything


class SilentPeer:
    def __init__(self):
        self.server = socket.socket()
        self.server.bind(("127.0.0.1", 0))
        self.server.listen(4)
        self.port = self.server.getsockname()[1]
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.server.accept()
            except OSError:
                return
            self.held.append(conn)

    def close(self):
        self.server.close()
        for c in self.held:
            c.close()


def silent_peer_run(kelvor, work, name, args):
    d = os.path.join(work, name)
    os.makedirs(d)
    if "/S" in args:
        random_file(os.path.join(d, "DATA.BIN"), 1024)
    peer = SilentPeer()
    child = Child([kelvor] + args, cwd=d, env=kelvor_env(f"tcp:127.0.0.1:{peer.port}"),
                  stdout=open(os.path.join(d, "console"), "wb"), stderr=subprocess.DEVNULL)
    return child, peer


# ---------------------------------------------------------------------------------------------
# Simulation


@dataclass
class SimRun:
    name: str
    virtual: float
    usage: Usage
    ok: bool
    # The simulation's run alone, by a clock inside the process (sim-transfer-bench only).
    run_s: float = 0.0


def sim_run(sim, work, name, args_a, args_b, size=None, extra=()):
    d = os.path.join(work, name)
    a = os.path.join(d, "a")
    b = os.path.join(d, "b")
    os.makedirs(a)
    os.makedirs(b)
    if size is not None:
        random_file(os.path.join(a, "DATA.BIN"), size)
    out = os.path.join(d, "out")
    child = Child([sim, "--a", args_a, "--b", args_b, "--a-dir", a, "--b-dir", b, *extra],
                  stdout=open(out, "w"), stderr=subprocess.STDOUT)
    usage = child.wait(600)
    m = re.search(r"^virtual time ([0-9.]+)", file_text(out), re.M)
    virtual = float(m.group(1)) if m else 0.0
    ok = usage.status == 0 and (size is None or same_file(os.path.join(a, "DATA.BIN"), os.path.join(b, "OUT.BIN")))
    return SimRun(name, virtual, usage, ok)


def quiet_sim_run(simbench, size, rate):
    child = Child([simbench, str(size), str(rate)], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    out = child.proc.stdout.read().decode()
    usage = child.wait(600)
    values = dict(line.split("=", 1) for line in out.split())
    return SimRun(f"quiet-{size}", float(values.get("virtual_s", 0)), usage,
                  usage.status == 0 and values.get("intact") == "1", float(values.get("run_s", 0)))


# ---------------------------------------------------------------------------------------------
# ZMODEM with lrzsz on the same links, for context


def timed(args, out):
    # No blanks, commas or colons: the command goes through socat's address syntax.
    return ["/usr/bin/time", "-q", "-f", "%e_%U_%S_%M", "-o", out] + args


def read_time(path):
    parts = file_text(path).strip().split("_")
    if len(parts) < 4:
        return Usage()
    return Usage(wall=float(parts[-4]), cpu=float(parts[-3]) + float(parts[-2]), max_rss_kb=int(parts[-1]))


@dataclass
class ZmodemRun:
    sender_wall: float  # from the start of the link to sz's end ("Transfer complete")
    sz: Usage
    rz: Usage
    intact: bool
    # From the sender's start (the later of the two) to each end: rz ends once it has the file.
    sender_done: float = float("nan")
    receiver_done: float = float("nan")


def _end_watch(proc):
    """A list that gets the moment of the host's monotonic clock at which `proc` ends."""
    ended = []

    def watch():
        proc.wait()
        ended.append(time.monotonic())

    t = threading.Thread(target=watch, daemon=True)
    t.start()
    return ended, t


def zmodem_run(work, name, link, data, line_rate=None, limit=120):
    d = os.path.join(work, name)
    os.makedirs(os.path.join(d, "send"))
    os.makedirs(os.path.join(d, "recv"))
    source = os.path.join(d, "send", "DATA.BIN")
    shutil.copyfile(data, source)
    st = os.path.join(d, "sz.time")
    rt = os.path.join(d, "rz.time")
    sz = timed(["sz", "-q", "DATA.BIN"], st)
    rz = timed(["rz", "-q", "-y"], rt)
    procs = []
    start = time.monotonic()
    if link in ("tcp", "paced"):
        slog = os.path.join(d, "socat.err")
        server = subprocess.Popen(
            ["socat", "-d", "-d", "TCP-LISTEN:0,bind=127.0.0.1", "EXEC:" + " ".join(rz) + ",nofork"],
            cwd=os.path.join(d, "recv"), stderr=open(slog, "w"))
        port = wait_for(
            lambda: (re.search(r"listening on .*:(\d+)\s*$", file_text(slog), re.M) or [None, None])[1],
            10, "zmodem listener")
        if link == "paced":
            port = PacedRelay(int(port), line_rate).port
        sender_start = time.monotonic()
        # On the paced relay sz's own socket holds little too, as a modem's flow control would.
        small = f",sndbuf={PacedRelay.SOCKET_BUFFER}" if link == "paced" else ""
        client = subprocess.Popen(
            ["socat", f"TCP:127.0.0.1:{port}{small}", "EXEC:" + " ".join(sz) + ",nofork"],
            cwd=os.path.join(d, "send"), stderr=open(os.path.join(d, "socat2.err"), "w"))
        procs = [client, server]
    else:
        a = os.path.join(d, "pty-a")
        b = os.path.join(d, "pty-b")
        pair = subprocess.Popen(["socat", f"pty,link={a},raw,echo=0", f"pty,link={b},raw,echo=0"],
                                stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(a) and os.path.exists(b), 10, "pseudo-terminals")
        rx = subprocess.Popen(rz, cwd=os.path.join(d, "recv"), stdin=open(b, "rb"), stdout=open(b, "wb"),
                              stderr=subprocess.DEVNULL)
        sender_start = time.monotonic()
        tx = subprocess.Popen(sz, cwd=os.path.join(d, "send"), stdin=open(a, "rb"), stdout=open(a, "wb"),
                              stderr=subprocess.DEVNULL)
        procs = [tx, rx, pair]
    watches = [_end_watch(p) for p in procs[:2]]
    sender_wall = None
    for p in procs[:2]:
        try:
            p.wait(limit)
        except subprocess.TimeoutExpired:
            p.kill()
        if sender_wall is None:
            sender_wall = time.monotonic() - start
    for p in procs[2:]:
        p.terminate()
        p.wait()
    for _, t in watches:
        t.join(5)
    (s_end, _), (r_end, _) = watches
    intact = same_file(source, os.path.join(d, "recv", "DATA.BIN"))
    # The file has arrived when the sender reports the transfer complete; on a pseudo-terminal rz
    # then lingers for its closing exchange, which is not part of moving the file.
    return ZmodemRun(sender_wall, read_time(st), read_time(rt), intact,
                     s_end[0] - sender_start if s_end else float("nan"),
                     r_end[0] - sender_start if r_end else float("nan"))


# ---------------------------------------------------------------------------------------------
# The suite


def pct(x):
    return f"{x * 100:.2f} %"


def ratio(x):
    return f"{x:.4f}"


def verdict(ok):
    return "met" if ok else "MISSED"


# The host's wall clock (what the wire captures stamp) less its monotonic clock (what starts and
# ends of processes are taken on).
WALL_LESS_MONOTONIC = time.time() - time.monotonic()

# Turbo's targets against the line's own speed.
PACED_FAST_RATE = 115200
PACED_SLOW_RATE = 9600
TCP_RUNS_PER_ORDER = 10
TCP_TURBO_LIMIT_S = 2.0
SIM_TURBO_SIZE = 20 * 1024


def data_block_span(t):
    """From the later program's start to the first data block on the wire, and from the first data
    block to the last one."""
    msgs = messages(t.chunks, t.gap)
    blocks = [m for m in msgs if m[1] == ">" and m[2] > 3][2:]
    if not blocks:
        return float("nan"), float("nan")
    return blocks[0][0] - (t.later_start + WALL_LESS_MONOTONIC), blocks[-1][0] - blocks[0][0]


def turnarounds(t, line_rate):
    """On the paced relay, per data block, each end's turnaround before its next message (the
    median of each): from the moment the relay had passed on the last byte of one message to the
    moment the answer's first byte reached the relay (its record less its line time). That is the
    answering end's guard and its host's and the relay's scheduling; the line time is not in it.
    Only where each message passes as one chunk."""
    msgs = messages(t.chunks, t.gap)
    firsts = [i for i, m in enumerate(msgs) if m[1] == ">" and m[2] > 3][2:]
    kinds = {"GOO after a block": [], "ACK after GOO": [], "S/B after ACK": [], "block after S/B": []}
    names = list(kinds)
    for i in firsts[:-1]:
        seq = msgs[i:i + 5]
        if len(seq) < 5 or seq[4][1] != ">" or seq[4][2] <= 3:
            continue
        for k in range(4):
            prev, nxt = seq[k], seq[k + 1]
            kinds[names[k]].append(nxt[0] - nxt[2] * BITS_PER_BYTE / line_rate - prev[3])
    return {k: statistics.median(v) for k, v in kinds.items() if v}


def message_gaps(chunks, limit=0.05):
    """How the line delivers one message: consecutive reads of one direction less than `limit`
    apart belong to one message. Returns the longest gap inside a message, the longest inside a
    code (a three-byte message), and how many codes came in more than one read, of how many."""
    longest = code_longest = 0.0
    split = codes = 0
    run = []

    def close(run):
        nonlocal longest, code_longest, split, codes
        if not run:
            return
        gaps = [b[0] - a[0] for a, b in zip(run, run[1:])]
        widest = max(gaps, default=0.0)
        longest = max(longest, widest)
        if sum(n for _, _, n in run) == 3:
            codes += 1
            split += len(run) > 1
            code_longest = max(code_longest, widest)

    for c in chunks:
        if run and (c[1] != run[-1][1] or c[0] - run[-1][0] >= limit):
            close(run)
            run = []
        run.append(c)
    close(run)
    return longest, code_longest, split, codes


def sim_until_file(sim, work, name, args_a, args_b, size):
    """A simulated transfer (A sends, B receives) with its wire log: the run's virtual time, and
    the moment the receiver has the file: the end of the sender's answer to the receiver's last
    code (the closing "S/B" to its "SYN", after which the receiver ends, with its guard or its
    100 ms ending; a standard sender then repeats its "S/B" to nobody), or the receiver's own last
    byte when nothing answers it (a turbo receiver's "S/B" that answers the closing)."""
    d = os.path.join(work, name)
    wire = os.path.join(d, "wire.log")
    r = sim_run(sim, work, name, args_a, args_b, size, extra=["--wire-log", wire])
    bytes_on_wire = []
    for line in file_text(wire).splitlines():
        parts = line.split()
        if len(parts) >= 2 and parts[1] in ("A>B", "B>A"):
            bytes_on_wire.append((float(parts[0]), parts[1]))
    receivers_last = max((t for t, d in bytes_on_wire if d == "B>A"), default=0.0)
    answer = [t for t, d in bytes_on_wire if d == "A>B" and t > receivers_last]
    # The answer's bytes follow each other a character apart; the next copy comes seconds later.
    # A turbo receiver's last code is its own answer to the sender's closing, which nothing
    # follows: it has the file once that has left.
    end = answer[0] if answer else receivers_last
    for t in answer[1:]:
        if t - end > 0.01:
            break
        end = t
    return r, end


BATCH_SIZES = (300, 600, 900, 1200, 1500)


def sim_batch(sim, work, name, args_a, args_b):
    """Five small files in a simulated batch (A sends, B receives): the run's virtual time, and
    whether every file arrived whole with both ends' status 0."""
    d = os.path.join(work, name)
    a, b = os.path.join(d, "a"), os.path.join(d, "b")
    os.makedirs(a)
    os.makedirs(b)
    names = []
    for i, n in enumerate(BATCH_SIZES):
        names.append(f"F{i + 1}.BIN")
        random_file(os.path.join(a, names[-1]), n)
    out = os.path.join(d, "out")
    child = Child([sim, "--a", f"{args_a} /M {' '.join(names)}", "--b", f"{args_b} /M", "--a-dir", a,
                   "--b-dir", b], stdout=open(out, "w"), stderr=subprocess.STDOUT)
    usage = child.wait(600)
    m = re.search(r"^virtual time ([0-9.]+)", file_text(out), re.M)
    whole = all(same_file(os.path.join(a, n), os.path.join(b, n)) for n in names)
    return (float(m.group(1)) if m else 0.0), usage.status == 0 and whole


def tcp_batch(kelvor, work, name):
    """Five small files between two turbo processes over TCP without /B, the receiver listening
    first: seconds from the sender's start until both have ended, and whether all went through."""
    d = os.path.join(work, name)
    sdir, rdir = os.path.join(d, "send"), os.path.join(d, "recv")
    os.makedirs(sdir)
    os.makedirs(rdir)
    names = []
    for i, n in enumerate(BATCH_SIZES):
        names.append(f"F{i + 1}.BIN")
        random_file(os.path.join(sdir, names[-1]), n)
    rerr = os.path.join(d, "recv.err")
    receiver = Child([kelvor, "/R", "/T", "/M"], cwd=rdir, env=kelvor_env("listen:127.0.0.1:0"),
                     stdout=subprocess.DEVNULL, stderr=open(rerr, "w"))
    port = listening_port(rerr)
    sender = Child([kelvor, "/S", "/T", "/M", *names], cwd=sdir, env=kelvor_env(f"tcp:127.0.0.1:{port}"),
                   stdout=subprocess.DEVNULL, stderr=open(os.path.join(d, "send.err"), "w"))
    s, r = sender.wait(300), receiver.wait(300)
    ended = max(sender.start + s.wall, receiver.start + r.wall) - sender.start
    whole = all(same_file(os.path.join(sdir, n), os.path.join(rdir, n)) for n in names)
    return ended, s.status == 0 and r.status == 0 and whole


def turbo_target_rows(kelvor, sim, work, row, notes):
    """The simulated runs the turbo targets name, at 115 200 bit/s, whole run with both ends' status
    0: a 600-byte file and a batch of five small files, for a turbo pair and for a standard sender
    facing a turbo receiver, beside the standard pair; and the five files over TCP."""
    r = PACED_FAST_RATE
    std, tur = f"/B{r}", f"/B{r} /T"
    single = {}
    for label, a, b in (("standard pair", std, std), ("turbo pair", tur, tur),
                        ("standard sender, turbo receiver", std, tur)):
        run = sim_run(sim, work, f"target-600-{label.replace(' ', '-').replace(',', '')}", f"/S {a} DATA.BIN",
                      f"/R {b} OUT.BIN", 600)
        single[label] = run
    batch = {}
    for label, a, b in (("standard pair", std, std), ("turbo pair", tur, tur),
                        ("standard sender, turbo receiver", std, tur)):
        batch[label] = sim_batch(sim, work, f"target-batch-{label.replace(' ', '-').replace(',', '')}",
                                 f"/S {a}", f"/R {b}")
    for label, limit in (("turbo pair", 1.0), ("standard sender, turbo receiver", 3.0)):
        run, base = single[label], single["standard pair"]
        row("7 turbo", f"simulation, 600 bytes at {r} bit/s, whole run: {label} (the standard pair)",
            f"{run.virtual:.2f} s ({base.virtual:.2f} s){'' if run.ok else ' FAILED'}",
            f"<= {limit:.1f} s: {verdict(run.ok and run.virtual <= limit)}")
    for label, limit in (("turbo pair", 5.0), ("standard sender, turbo receiver", 70.0)):
        (virtual, good), (base, _) = batch[label], batch["standard pair"]
        row("7 turbo", f"simulation, five files of 300 to 1500 bytes at {r} bit/s, whole run: {label} "
            f"(the standard pair)",
            f"{virtual:.2f} s ({base:.2f} s){'' if good else ' FAILED'}",
            f"<= {limit:.0f} s: {verdict(good and virtual <= limit)}")
    ended, good = tcp_batch(kelvor, work, "target-tcp-batch")
    row("7 turbo", "tcp without /B, two turbo processes, five files of 300 to 1500 bytes: the sender's start "
        "until both ended", f"{ended:.2f} s{'' if good else ' FAILED'}",
        f"<= 3 s: {verdict(good and ended <= 3.0)}")


def turbo_section(kelvor, sim, work, row, notes, size, rate, standard_tcp, zm_tcp):
    """Turbo (/T) against the line's own speed, beside the standard pair and ZMODEM: every figure a
    ratio of this run's own."""
    log(f"turbo: {size} bytes, turbo against standard, two turbo ends over tcp and a paced relay")
    shared = os.path.join(work, "turbo-shared.bin")
    random_file(shared, size)
    turbo = ["/T"]
    orders = ("receiver first", "sender first")
    have_zmodem = bool(shutil.which("sz") and shutil.which("rz"))

    def ok(t):
        return t.intact and t.sender.status == 0 and t.receiver.status == 0

    def paced_ok(t):
        """pace_of, or None with a note when the capture cannot be read as the exchange."""
        try:
            return pace_of(t)
        except RuntimeError as e:
            notes.append(f"{t.name}: {e}")
            return None

    def failed(t):
        notes.append(f"{t.name}: transfer failed (sender {t.sender.status}, receiver {t.receiver.status}, "
                     f"intact {t.intact}).")

    def paced_if_ok(t):
        """pace_of for a transfer that went through; None, with a note, for any other."""
        if not ok(t):
            failed(t)
            return None
        return paced_ok(t)

    # The pairs at the standard pace run side by side (they mostly wait): the standard pair at
    # each start order, and a turbo end against a standard one, each direction, each order.
    slow = {}
    for order in orders:
        slug = order.split()[0]
        if not (order == "receiver first" and standard_tcp is not None):
            slow[("standard pair", order)] = KelvorTransfer(kelvor, work, f"standard-{slug}", "tcp", size, 255, rate,
                                                            data=shared, order=order)
        for who, s_extra, r_extra in (("turbo sender, standard receiver", turbo, []),
                                      ("standard sender, turbo receiver", [], turbo)):
            # Without /B, as users run it over TCP.
            slow[(who, order)] = KelvorTransfer(kelvor, work, f"mixed-{who.split(',')[0].replace(' ', '-')}-{slug}",
                                                "tcp", size, 255,
                                                None, data=shared, send_extra=s_extra, recv_extra=r_extra,
                                                gap=0.001, order=order)

    # Meanwhile the simulation, which takes no real time to speak of.
    sim_size = min(size, SIM_TURBO_SIZE)
    sims = {}
    for label, extra in (("standard", ""), ("turbo", " /T")):
        sims[label] = sim_until_file(sim, work, f"sim-turbo-{label}", f"/S /B{PACED_FAST_RATE}{extra} DATA.BIN",
                                     f"/R /B{PACED_FAST_RATE}{extra} OUT.BIN", sim_size)

    turbo_target_rows(kelvor, sim, work, row, notes)

    slow_t = {key: k.finish(1200) for key, k in slow.items()}
    if standard_tcp is not None:
        slow_t[("standard pair", "receiver first")] = standard_tcp

    # Two turbo processes over TCP, one run after the other, at each start order.
    tcp_runs = {order: [] for order in orders}
    for order in orders:
        for i in range(TCP_RUNS_PER_ORDER):
            k = KelvorTransfer(kelvor, work, f"turbo-tcp-{order.split()[0]}-{i}", "tcp", size, 255, None,
                               data=shared, send_extra=turbo, recv_extra=turbo, gap=0.001, order=order)
            tcp_runs[order].append(k.finish(300))

    # The paced relay, turbo and then ZMODEM on it, at each rate.
    paced = {}
    for line_rate in (PACED_FAST_RATE, PACED_SLOW_RATE):
        # A block longer than the relay's chunk passes in several chunks, a chunk's line time apart
        # or more when a host or the relay is slow; the two ends take turns, and an end repeats a
        # message only after a reply timeout of seconds, so reads of one direction half a second
        # apart are still one message.
        gap = 0.5
        k = KelvorTransfer(kelvor, work, f"turbo-paced-{line_rate}", "paced", size, 255, line_rate,
                           data=shared, send_extra=turbo, recv_extra=turbo, gap=gap, line_rate=line_rate)
        kt = k.finish(1200)
        zm = zmodem_run(work, f"zmodem-paced-{line_rate}", "paced", shared, line_rate,
                        limit=max(120, 4 * size * BITS_PER_BYTE / line_rate)) if have_zmodem else None
        paced[line_rate] = (kt, zm)

    # --- Rows

    # Paced relay: until the receiver has the file (its end) and until the sender ends, from the
    # sender's start (it calls the receiver, which listens first, as rz does behind socat).
    for line_rate, (kt, zm) in paced.items():
        if not ok(kt):
            failed(kt)
            continue
        label = f"paced {line_rate} bit/s"
        target = 1.20 if line_rate == PACED_FAST_RATE else 1.05
        line_time = size * BITS_PER_BYTE / line_rate
        if zm:
            bad = "" if zm.intact else " (ZMODEM NOT INTACT)"
            row("7 turbo", f"{label}, {size // 1024} KB: until the receiver has the file, turbo / ZMODEM",
                f"{ratio(kt.receiver_done() / zm.receiver_done)} ({kt.receiver_done():.2f} / "
                f"{zm.receiver_done:.2f} s; the file alone {line_time:.2f} s on the line){bad}",
                f"within {target:.2f}: {verdict(zm.intact and kt.receiver_done() <= target * zm.receiver_done)}")
            row("7 turbo", f"{label}: until the sender ends, turbo / ZMODEM",
                f"{ratio(kt.sender_done() / zm.sender_done)} ({kt.sender_done():.2f} / {zm.sender_done:.2f} s){bad}")
        opening, span = data_block_span(kt)
        row("7 turbo", f"{label}: turbo, from the sender's start to the first data block; the data blocks",
            f"{opening:.2f} s; {span:.2f} s")
        p = paced_ok(kt)
        if p is None:
            continue
        block_line = (255 + CODES_PER_BLOCK_BYTES) * BITS_PER_BYTE / line_rate
        if line_rate == PACED_FAST_RATE:
            turns = turnarounds(kt, line_rate)
            row("7 turbo", f"{label}: turbo turnarounds per block beyond the line time (median each)",
                "; ".join(f"{k} {v * 1000:.2f} ms" for k, v in turns.items()) +
                f"; sum {sum(turns.values()) * 1000:.1f} ms")
        per_block_target = 1.10 if line_rate == PACED_FAST_RATE else None
        row("7 turbo", f"{label}: turbo per block / line time of a block and its three codes",
            f"{ratio(p.per_block / block_line)} ({p.per_block * 1000:.1f} / {block_line * 1000:.1f} ms, "
            f"worst {p.per_block_worst * 1000:.1f})",
            f"within {per_block_target:.2f}: {verdict(p.per_block <= per_block_target * block_line)}"
            if per_block_target else "")

    # TCP, two turbo processes: every run until the receiver has the file, from the later start.
    good_tcp = []
    for order in orders:
        runs = tcp_runs[order]
        good = [t for t in runs if ok(t)]
        for t in runs:
            if not ok(t):
                failed(t)
        if not good:
            continue
        good_tcp += [(order, t) for t in good]
        times = sorted(t.receiver_done() for t in good)
        median = statistics.median(times)
        worst = times[-1]
        over = sum(1 for x in times if x > TCP_TURBO_LIMIT_S)
        row("7 turbo", f"tcp without /B, two turbo processes, {order}, {len(good)} of {len(runs)} runs: until "
            f"the receiver has the file, median / worst",
            f"{median:.2f} / {worst:.2f} s (worst {worst / median:.2f}x the median, {worst - median:+.2f} s; "
            f"{over} over {TCP_TURBO_LIMIT_S:.1f} s; all: {', '.join(f'{x:.2f}' for x in times)})",
            f"every run within {TCP_TURBO_LIMIT_S:.1f} s: {verdict(over == 0 and len(good) == len(runs))}")
        spans = [data_block_span(t) for t in good]
        row("7 turbo", f"tcp, two turbo processes, {order}: to the first data block / the data blocks (median)",
            f"{statistics.median(o for o, _ in spans):.2f} / {statistics.median(b for _, b in spans):.2f} s "
            f"(first data block: {min(o for o, _ in spans):.2f} to {max(o for o, _ in spans):.2f} s)")
        paces = [p for p in (paced_ok(t) for t in good) if p is not None]
        if not paces:
            continue
        row("7 turbo", f"tcp, two turbo processes, {order}: per block (median of the runs)",
            f"{statistics.median(p.per_block for p in paces) * 1000:.1f} ms "
            f"(worst block {max(p.per_block_worst for p in paces) * 1000:.1f})")
    std_first = slow_t.get(("standard pair", "receiver first"))
    first_runs = [t for o, t in good_tcp if o == "receiver first"]
    if std_first is not None and ok(std_first) and first_runs:
        median = statistics.median(t.receiver_done() for t in first_runs)
        row("7 turbo", f"tcp /Z255, {size // 1024} KB, receiver first: until the receiver has the file, "
            f"standard / turbo (median)",
            f"{std_first.receiver_done() / median:.1f}x ({std_first.receiver_done():.2f} / {median:.2f} s)",
            f">= 30x: {verdict(std_first.receiver_done() >= 30 * median)}")
        if zm_tcp and zm_tcp.intact:
            row("7 turbo", "tcp: turbo (median) / ZMODEM, until the receiver has the file",
                f"{median / max(zm_tcp.receiver_done, 1e-3):.0f}x ({median:.2f} / {zm_tcp.receiver_done:.3f} s)")

    # The simulation: virtual time of the whole run (both programs ended; the turbo sender listens
    # for a repeated "SYN" after its closing, the standard sender repeats its "S/B") and until the
    # receiver has the file.
    (std_sim, std_last), (turbo_sim, turbo_last) = sims["standard"], sims["turbo"]
    if std_sim.ok and turbo_sim.ok and std_sim.virtual > 0:
        row("7 turbo", f"simulation, {sim_size // 1024} KB at {PACED_FAST_RATE} bit/s: whole run, turbo / "
            f"standard pair (virtual)",
            f"{ratio(turbo_sim.virtual / std_sim.virtual)} ({turbo_sim.virtual:.2f} / {std_sim.virtual:.2f} s)",
            f"<= 0.10: {verdict(turbo_sim.virtual <= 0.10 * std_sim.virtual)}")
        row("7 turbo", f"simulation, {sim_size // 1024} KB: until the receiver has the file (the sender's answer "
            f"to its last code), turbo / standard pair",
            f"{ratio(turbo_last / std_last)} ({turbo_last:.2f} / {std_last:.2f} s)",
            f"<= 0.15: {verdict(turbo_last <= 0.15 * std_last)}")
    else:
        notes.append("A simulated turbo or standard transfer did not complete intact.")

    # A turbo end against a standard one: per block and whole, against the standard pair at the
    # same start order. A faithful peer must never lose time to a turbo end.
    for order in orders:
        std = slow_t.get(("standard pair", order))
        sp = paced_if_ok(std) if std is not None else None
        if sp is None:
            continue
        row("7 turbo", f"tcp, standard pair, {order}: per block; until the receiver has the file",
            f"{sp.per_block * 1000:.1f} ms; {std.receiver_done():.2f} s")
        for who in ("turbo sender, standard receiver", "standard sender, turbo receiver"):
            t = slow_t[(who, order)]
            p = paced_if_ok(t)
            if p is None:
                continue
            row("7 turbo", f"tcp, {who}, {order}: per block / the standard pair's",
                f"{ratio(p.per_block / sp.per_block)} ({p.per_block * 1000:.1f} / {sp.per_block * 1000:.1f} ms)",
                f"< 1: {verdict(p.per_block < sp.per_block)}")
            row("7 turbo", f"tcp, {who}, {order}: until the receiver has the file / the standard pair's",
                f"{ratio(t.receiver_done() / std.receiver_done())} ({t.receiver_done():.2f} / "
                f"{std.receiver_done():.2f} s)",
                f"< 1: {verdict(t.receiver_done() < std.receiver_done())}")

    # How each kind of line hands over one message, which the turbo guard (2 ms) must cover: the
    # widest gap between reads inside one message and inside a code, as the relay passed them.
    for label, chunks in (("tcp (socat relay)", [c for _, t in good_tcp for c in t.chunks]),
                          (f"paced {PACED_FAST_RATE} bit/s", paced[PACED_FAST_RATE][0].chunks)):
        if not chunks:
            continue
        longest, code_longest, split, codes = message_gaps(chunks)
        row("7 turbo", f"{label}, turbo: widest gap inside a message; inside a code; codes in more than one read",
            f"{longest * 1000:.2f} ms; {code_longest * 1000:.2f} ms; {split} of {codes}")


# ---------------------------------------------------------------------------------------------
# 8. The sender's estimate against its time, over TCP


ESTIMATE_CASES = ((100, False), (20000, False), (100, True), (20000, True), (614400, True))


def estimate_section(kelvor, work, row, notes):
    """The start line's "about N s" beside the sender's process time, one transfer at a time over
    a direct TCP connection without a rate, as users run it: standard pace, and /T at both ends."""
    for size, turbo in ESTIMATE_CASES:
        extra = ("/T",) if turbo else ()
        name = f"estimate-{size}-{'turbo' if turbo else 'standard'}"
        t = KelvorTransfer(kelvor, work, name, "tcp-direct", size, 255, None, send_extra=extra,
                           recv_extra=extra).finish(600)
        if not t.intact or t.sender.status != 0 or t.receiver.status != 0:
            notes.append(f"{name}: transfer failed (sender {t.sender.status}, receiver {t.receiver.status}).")
            continue
        line = file_text(os.path.join(work, name, "send.err"))
        m = re.search(r"about ([\d.]+) s at the standard pace(?:, ([\d.]+) s if the receiver runs /T too)?",
                      line)
        if not m or (turbo and not m.group(2)):
            notes.append(f"{name}: no estimate in the sender's start line.")
            continue
        estimate = float(m.group(2) if turbo else m.group(1))
        took = t.sender.wall
        error = estimate / took - 1
        row("8 estimate", f"tcp, {size} bytes, {'/T' if turbo else 'standard'}: estimate / sender's time",
            f"{ratio(estimate / took)} ({estimate:g} / {took:.2f} s, {pct(error)})",
            f"within 25 %: {verdict(abs(error) <= 0.25)}")


def merge_estimate_rows(path, rows, total):
    """Puts the estimate rows into the table of `path` in place of any earlier ones, leaving the
    rest of the file as the last full run wrote it."""
    kept = [l for l in file_text(path).splitlines() if not l.startswith("| 8 estimate |")
            and not l.startswith("- Estimate rows:")]
    new = [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    # The end of the first table, whose rows are the sections'.
    last = next((i for i, l in enumerate(kept) if l.startswith("| Section |")), len(kept) - 1)
    while last + 1 < len(kept) and kept[last + 1].startswith("|"):
        last += 1
    kept[last + 1:last + 1] = new
    head = next((i for i, l in enumerate(kept) if l.startswith("- File:")), 0)
    kept.insert(head + 1, f"- Estimate rows: `bench/run.sh --estimate-only` on "
                f"{datetime.datetime.now().strftime('%Y-%m-%d %H:%M')} ({total / 60:.1f} min), "
                f"{machine()}")
    with open(path, "w") as f:
        f.write("\n".join(kept) + "\n")
    print("\n".join(new))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--quick", action="store_true", help="small files, for trying the suite out")
    ap.add_argument("--rate", type=int, default=115200)
    ap.add_argument("--many", type=int, default=50)
    ap.add_argument("--keep", action="store_true", help="keep the scratch directory with consoles and wire dumps")
    ap.add_argument("--turbo-only", action="store_true",
                    help="only the turbo section, with the standard tcp run and ZMODEM it compares with")
    ap.add_argument("--estimate-only", action="store_true",
                    help="only the estimate rows, merged into the table already in --out")
    opt = ap.parse_args()

    kelvor = os.path.join(opt.build, "kelvor")
    sim = os.path.join(opt.build, "kelvor-sim")
    waitbench = os.path.join(opt.build, "bench", "host-wait-bench")
    simbench = os.path.join(opt.build, "bench", "sim-transfer-bench")
    soak_tool = os.path.join(opt.build, "kelvor-soak")
    size = 6000 if opt.quick else 50 * 1024
    many_size = 3000 if opt.quick else 50 * 1024
    rate = opt.rate
    work = tempfile.mkdtemp(prefix="kelvor-bench-")
    rows = []  # (section, measure, value, target)
    notes = []
    started = time.monotonic()

    def row(section, measure, value, target=""):
        rows.append((section, measure, value, target))
        log(f"  {section} | {measure} | {value} | {target}")

    if opt.estimate_only:
        estimate_section(kelvor, work, row, notes)
        for n in notes:
            print("note:", n)
        merge_estimate_rows(opt.out, rows, time.monotonic() - started)
        if opt.keep:
            log(f"scratch directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
        return

    if opt.turbo_only:
        shared = os.path.join(work, "shared-50k.bin")
        random_file(shared, size)
        standard = KelvorTransfer(kelvor, work, "tcp-255", "tcp", size, 255, rate, data=shared)
        zm_tcp = zmodem_run(work, "zmodem-tcp", "tcp", shared) if shutil.which("sz") else None
        standard_t = standard.finish(1200)
        turbo_section(kelvor, sim, work, row, notes, size, rate, standard_t, zm_tcp)
        write_results(opt.out, rows, notes, size, rate, time.monotonic() - started, opt.quick, True)
        if opt.keep:
            log(f"scratch directory kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
        return

    # 2. Timing accuracy (first, while nothing else of ours runs).
    log("timing accuracy: 10000 waits of 1 ms")
    out = subprocess.run([waitbench, "1000" if opt.quick else "10000", "1"], capture_output=True, text=True,
                         env=kelvor_env("none")).stdout
    w = dict(line.split("=", 1) for line in out.split())
    asked, elapsed = float(w["asked_s"]), float(w["elapsed_s"])
    late_excess = float(w["late_excess_s"])
    drift = elapsed / asked - 1
    row("2 timing", f"{w['waits']} x 1 ms waits: elapsed / asked", f"{ratio(elapsed / asked)} ({pct(drift)})",
        f"within 0.5 %: {verdict(abs(drift) <= 0.005)}")
    # A wait the host wakes late is made up by the waits after it; what lateness is left shows
    # as drift above.
    row("2 timing", "waits the host woke over 1 ms late, and their lateness in all",
        f"{w['late_waits']}, {late_excess * 1000:.0f} ms")
    row("2 timing", "CPU while waiting 1 ms at a time, per second", pct(float(w["cpu_s"]) / elapsed))

    # 5. Simulation speed, and the memory of a small and a large transfer in simulation:
    # kelvor-sim as users run it, and the same two programs with the cable's wire log left off
    # (sim-transfer-bench), since that log holds every byte that crossed.
    log("simulation")
    big = 512 * 1024 if opt.quick else 5 * 1024 * 1024
    s100 = sim_run(sim, work, "sim-100k", f"/S /B{rate} DATA.BIN", f"/R /B{rate} OUT.BIN", 100 * 1024)
    s_silent = sim_run(sim, work, "sim-silent", f"/R /B{rate} OUT.BIN", f"/R /C /P2 /B{rate} OTHER.BIN")
    s1k = sim_run(sim, work, "sim-1k", f"/S /B{rate} DATA.BIN", f"/R /B{rate} OUT.BIN", 1024)
    sbig = sim_run(sim, work, "sim-big", f"/S /B{rate} DATA.BIN", f"/R /B{rate} OUT.BIN", big)
    q100 = quiet_sim_run(simbench, 100 * 1024, rate)
    q1k = quiet_sim_run(simbench, 1024, rate)
    qbig = quiet_sim_run(simbench, big, rate)
    for r, what, target in ((s100, "kelvor-sim, 100 KB transfer", 500),
                            (q100, "100 KB transfer, wire log off", 2000),
                            (s_silent, "kelvor-sim, silent-peer timeout (receiver, 12 tries)", 500)):
        speed = r.virtual / r.usage.wall
        row("5 simulation", f"{what}: virtual s / real s", f"{speed:.0f}x ({r.virtual:.1f} s in {r.usage.wall:.2f} s)",
            f">= {target}x: {verdict(speed >= target)}")
    # The same without the process around it: its start, making the file and checking it.
    if q100.run_s > 0:
        row("5 simulation", "100 KB transfer, wire log off, the run alone (clock inside the process): "
            "virtual s / real s", f"{q100.virtual / q100.run_s:.0f}x ({q100.run_s * 1000:.1f} ms)")
    # What users of the simulation feel: whole seeded runs with faults, one after another.
    soak_seeds = 100 if opt.quick else 1000
    soak = Child([soak_tool, "--seeds", str(soak_seeds), "--first", "1"], stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    soak_usage = soak.wait(1200)
    row("5 simulation", f"kelvor-soak, seeds 1 to {soak_seeds}: seeds per second",
        f"{soak_seeds / soak_usage.wall:.1f} ({soak_usage.wall:.1f} s, CPU {soak_usage.cpu:.1f} s)")
    if soak_usage.status != 0:
        notes.append("kelvor-soak reported a broken invariant.")
    row("5 simulation", f"{big // 1024} KB transfer: virtual s / real s, kelvor-sim / wire log off",
        f"{sbig.virtual / sbig.usage.wall:.0f}x / {qbig.virtual / qbig.usage.wall:.0f}x "
        f"({sbig.virtual:.0f} s in {sbig.usage.wall:.1f} / {qbig.usage.wall:.1f} s)")
    if not all(r.ok for r in (s100, s1k, sbig, q100, q1k, qbig)):
        notes.append("A simulated transfer did not complete intact.")
    row("3 cost", f"kelvor-sim peak RSS, {big // 1024} KB / 1 KB transfer (both programs and the wire log)",
        f"{sbig.usage.max_rss_kb} / {s1k.usage.max_rss_kb} KB = {ratio(sbig.usage.max_rss_kb / s1k.usage.max_rss_kb)}",
        f"no growth: {verdict(sbig.usage.max_rss_kb <= s1k.usage.max_rss_kb * 1.05)}")
    row("3 cost", f"simulation peak RSS, wire log off, {big // 1024} KB / 1 KB transfer",
        f"{qbig.usage.max_rss_kb} / {q1k.usage.max_rss_kb} KB = {ratio(qbig.usage.max_rss_kb / q1k.usage.max_rss_kb)}",
        f"no growth: {verdict(qbig.usage.max_rss_kb <= q1k.usage.max_rss_kb * 1.05)}")

    # 6. ZMODEM for context, on the same file.
    log("zmodem")
    shared = os.path.join(work, "shared-50k.bin")
    random_file(shared, size)
    zm = {}
    if shutil.which("sz") and shutil.which("rz"):
        for link in ("tcp", "pty"):
            zm[link] = zmodem_run(work, f"zmodem-{link}", link, shared)
    else:
        notes.append("lrzsz is not installed; no ZMODEM comparison.")

    # 1 and 3. Pace against the floor on TCP and a pseudo-terminal pair, at block sizes 255 and
    # 40, side by side; beside them the silent-peer waits and a 1 KB transfer for memory.
    log(f"pace: {size} bytes at /Z255 and /Z40 over tcp and pty, silent peers, 1 KB transfer")
    runs = []
    for link in ("tcp", "pty"):
        for bs in (255, 40):
            runs.append(KelvorTransfer(kelvor, work, f"{link}-{bs}", link, size, bs, rate,
                                       data=shared))
    silent_r, peer_r = silent_peer_run(kelvor, work, "silent-recv", ["/R", f"/B{rate}", "OUT.BIN"])
    silent_s, peer_s = silent_peer_run(kelvor, work, "silent-send", ["/S", f"/B{rate}", "DATA.BIN"])
    # The silent waits last about 38 s; their middle 30 s is waiting and nothing else.
    window_r = CpuWindow(silent_r, 4, 34)
    window_s = CpuWindow(silent_s, 4, 34)
    small = KelvorTransfer(kelvor, work, "tcp-1k", "tcp-direct", 1024, 255, rate)
    small_t = small.finish(300)
    wait_r = silent_r.wait(120)
    wait_s = silent_s.wait(120)
    peer_r.close()
    peer_s.close()
    results = [r.finish(1200) for r in runs]

    for t in results:
        if not t.intact or t.sender.status != 0 or t.receiver.status != 0:
            notes.append(f"{t.name}: transfer failed (sender {t.sender.status}, receiver {t.receiver.status}, "
                         f"intact {t.intact}).")
            continue
        p = pace_of(t)
        label = f"{t.link} /Z{t.block_size}"
        row("1 pace", f"{label}: per block / floor ({p.blocks} blocks)",
            f"{ratio(p.per_block / p.per_block_floor)} ({p.per_block * 1000:.1f} / {p.per_block_floor * 1000:.1f} ms,"
            f" worst {p.per_block_worst * 1000:.1f}, {p.slow} over the floor by > 50 ms)",
            f"within 2 %: {verdict(p.per_block / p.per_block_floor <= 1.02)}")
        row("1 pace", f"{label}: whole file / floor",
            f"{ratio(p.whole / p.whole_floor)} ({p.whole:.2f} / {p.whole_floor:.2f} s)")
    for t in results:
        if t.sender:
            for side, u in (("sender", t.sender), ("receiver", t.receiver)):
                share = u.cpu / u.wall
                limit = 0.005 if (t.link, t.block_size, side) == ("pty", 255, "sender") else 0.01
                row("3 cost", f"{t.link} /Z{t.block_size} {side}: CPU per second of transfer",
                    f"{pct(share)} ({u.cpu * 1000:.0f} ms in {u.wall:.1f} s)",
                    f"< {limit * 100:g} %: {verdict(share < limit)}")
    for side, u, window in (("receiver", wait_r, window_r), ("sender", wait_s, window_s)):
        row("3 cost", f"{side} waiting for a silent peer: CPU per second, whole run",
            f"{pct(u.cpu / u.wall)} ({u.cpu * 1000:.0f} ms in {u.wall:.1f} s)")
        if window.share is None:
            notes.append(f"The {side}'s CPU while waiting could not be sampled.")
            continue
        row("3 cost", f"{side} waiting for a silent peer: CPU per second from 4 s to 34 s",
            f"{window.share * 100:.3f} %", f"< 0.05 %: {verdict(window.share < 0.0005)}")
    big_rss = max(t.sender.max_rss_kb for t in results if t.sender)
    small_rss = max(small_t.sender.max_rss_kb, small_t.receiver.max_rss_kb)
    row("3 cost", f"real peak RSS per process, {size // 1024} KB / 1 KB transfer",
        f"{big_rss} / {small_rss} KB = {ratio(big_rss / small_rss)}",
        f"no growth: {verdict(big_rss <= small_rss * 1.05)}")

    # 4. Many at once.
    log(f"many at once: {opt.many} transfers of {many_size} bytes over tcp")
    many_data = os.path.join(work, "many.bin")
    random_file(many_data, many_size)
    many_start = time.monotonic()
    crowd = [KelvorTransfer(kelvor, work, f"many-{i:02d}", "tcp", many_size, 255, rate, data=many_data)
             for i in range(opt.many)]
    crowd_results = [c.finish(1200) for c in crowd]
    many_wall = time.monotonic() - many_start
    good = [t for t in crowd_results if t.intact and t.sender.status == 0 and t.receiver.status == 0]
    if len(good) != len(crowd_results):
        notes.append(f"many at once: {len(crowd_results) - len(good)} of {len(crowd_results)} transfers failed.")
    paces = [pace_of(t) for t in good]
    if paces:
        per_block = statistics.mean(p.per_block / p.per_block_floor for p in paces)
        worst = max(p.per_block / p.per_block_floor for p in paces)
        whole = statistics.mean(p.whole / p.whole_floor for p in paces)
        row("4 many", f"{len(good)} of {opt.many} at once: per block / floor (mean, worst transfer)",
            f"{ratio(per_block)}, {ratio(worst)}", f"within 5 %: {verdict(worst <= 1.05)}")
        row("4 many", "whole file / floor (mean)", ratio(whole))
    total_cpu = sum(t.sender.cpu + t.receiver.cpu for t in crowd_results)
    row("4 many", f"total CPU of the {2 * opt.many} processes / wall time",
        f"{pct(total_cpu / max(many_wall, 1e-9))} of one core ({total_cpu:.2f} s in {many_wall:.1f} s)")

    # 6, reported last.
    for link, z in zm.items():
        wall, szu, rzu, intact = z.sender_wall, z.sz, z.rz, z.intact
        k = next((t for t in results if t.link == link and t.block_size == 255), None)
        kwall = k.sender.wall if k else float("nan")
        row("6 context", f"ZMODEM (sz/rz) over {link}: sender's wall time, Kelvor /Z255 / ZMODEM",
            f"{wall:.3f} s, {kwall / max(wall, 1e-3):.0f}x" + ("" if intact else " (NOT INTACT)"))
        row("6 context", f"ZMODEM over {link}: CPU sz + rz / Kelvor sender + receiver",
            f"{(szu.cpu + rzu.cpu) * 1000:.0f} (10 ms steps) / {((k.sender.cpu + k.receiver.cpu) * 1000) if k else 0:.0f} ms")
        row("6 context", f"ZMODEM over {link}: peak RSS sz, rz / Kelvor sender, receiver",
            f"{szu.max_rss_kb}, {rzu.max_rss_kb} / {k.sender.max_rss_kb if k else 0}, "
            f"{k.receiver.max_rss_kb if k else 0} KB")

    # 7. Turbo, beside the standard tcp run and ZMODEM above.
    standard_tcp = next((t for t in results if t.link == "tcp" and t.block_size == 255), None)
    turbo_section(kelvor, sim, work, row, notes, size, rate, standard_tcp, zm.get("tcp"))

    # 8. The estimate, one transfer at a time.
    log("estimate: sizes at the standard pace and /T over tcp")
    estimate_section(kelvor, work, row, notes)

    total = time.monotonic() - started
    write_results(opt.out, rows, notes, size, rate, total, opt.quick)
    if opt.keep:
        log(f"scratch directory kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)


def machine():
    cpu = ""
    for line in file_text("/proc/cpuinfo").splitlines():
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
    load = file_text("/proc/loadavg").split()[:3]
    return (f"{platform.node()}, {platform.system()} {platform.release()}, {os.cpu_count()} CPUs ({cpu}), "
            f"load average at the end {' '.join(load)}")


ANALYSIS_HEADING = "## Reading the figures"


def write_results(path, rows, notes, size, rate, total, quick, turbo_only=False):
    lines = ["| Section | Measure | Figure | Target |", "|---|---|---|---|"]
    lines += [f"| {a} | {b} | {c} | {d} |" for a, b, c, d in rows]
    table = "\n".join(lines)
    print(table)
    for n in notes:
        print("note:", n)
    # What a person wrote under the table about its figures (profiles, causes) stays.
    kept = file_text(path)
    kept = kept[kept.index(ANALYSIS_HEADING):] if ANALYSIS_HEADING in kept else ""
    with open(path, "w") as f:
        f.write("# Kelvor benchmark results\n\n")
        f.write(f"- Date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}\n")
        f.write(f"- Machine: {machine()}\n")
        flags = (" --quick" if quick else "") + (" --turbo-only" if turbo_only else "")
        f.write(f"- Command: `bench/run.sh{flags}` ({total / 60:.1f} min)\n")
        f.write(f"- File: {size} bytes of random data; line rate /B{rate}\n\n")
        f.write(table + "\n")
        if notes:
            f.write("\n" + "\n".join(f"- {n}" for n in notes) + "\n")
        if kept:
            f.write("\n" + kept)


if __name__ == "__main__":
    main()
