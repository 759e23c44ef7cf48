#!/usr/bin/env python3
"""Figures of the bridge under hostile clients (see docs/reliability.md).

    bench/hostile_figures.py BIN_DIR

Runs `gantrel --simulate` from BIN_DIR in a scratch directory of its own and
prints three rows:
- the time ten `zorvctl send` commands and the close take until the bridge
  has ended, without other windows and with a client window that was
  stopped (SIGSTOP) before anyone looked it up;
- the CPU the bridge uses in 2 s with its descriptor limit (64) reached by
  idle connections, and whether it still answers a lookup meanwhile;
- the bridge's resident size with 300 connections each holding a copy-data
  frame one byte short of its 1 MiB payload.
"""
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0x31575348
COPY_DATA = 2


def endpoint_paths(run_dir):
    names = [n for n in os.listdir(run_dir) if n.startswith("w") and n.endswith(".sock")]
    paths = [os.path.join(run_dir, n) for n in names]
    return sorted(paths, key=lambda p: os.lstat(p).st_ctime_ns)


class Bridge:
    def __init__(self, bin_dir, scratch, limit=None):
        self.bin = bin_dir
        self.run = os.path.join(scratch, "run")
        os.makedirs(self.run, mode=0o700, exist_ok=True)
        self.env = dict(os.environ, HESTARA_RUNTIME_DIR=self.run,
                        HESTARA_SETTINGS=os.path.join(scratch, "settings.reg"))
        cmd = [os.path.join(bin_dir, "gantrel"), "--simulate"]
        if limit:
            cmd = ["sh", "-c", 'ulimit -n %d; exec "$0" "$@"' % limit] + cmd
        self.err = open(os.path.join(scratch, "gantrel.err"), "w")
        self.proc = subprocess.Popen(cmd, env=self.env, stdout=subprocess.DEVNULL, stderr=self.err)
        self.bridge_path = None
        for _ in range(500):
            if self.zorvctl("request", "1").returncode == 0:
                break
            time.sleep(0.02)
        self.bridge_path = endpoint_paths(self.run)[0]

    def zorvctl(self, *args):
        return subprocess.run([os.path.join(self.bin, "zorvctl")] + list(args), env=self.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def cpu(self):
        fields = open("/proc/%d/stat" % self.proc.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def rss_mb(self):
        for line in open("/proc/%d/status" % self.proc.pid):
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
        return 0.0

    def handle(self):
        return int(os.path.basename(self.bridge_path)[1:9], 16)

    def stop(self):
        self.zorvctl("close")
        try:
            self.proc.wait(30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        # A bridge that keeps its fresh working directory: removed here.
        self.err.close()
        text = open(self.err.name).read()
        at = text.find("fresh working directory ")
        if at >= 0:
            fresh = text[at + 24:].split(" ", 1)[0]
            if os.path.basename(fresh.rstrip("/")).startswith("gantrel-sim-"):
                shutil.rmtree(fresh, ignore_errors=True)


def ten_commands(bin_dir, scratch, stopped):
    """Ten commands, then the close (posted, so it waits for the loop's
    work): the time until the bridge has ended, less its 1 s shutdown pause."""
    bridge = Bridge(bin_dir, scratch)
    window = None
    if stopped:
        window = subprocess.Popen([os.path.join(bin_dir, "zorvctl"), "window", "--class", "Stopped", "--title",
                                   "stopped", "--seconds", "600"], env=bridge.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        while len(endpoint_paths(bridge.run)) < 2:
            time.sleep(0.01)
        os.kill(window.pid, signal.SIGSTOP)
    start = time.monotonic()
    for i in range(10):
        bridge.zorvctl("send", "A%d On" % (i + 1))
    bridge.zorvctl("close")
    bridge.proc.wait(300)
    took = time.monotonic() - start - 1.0
    if window:
        os.kill(window.pid, signal.SIGKILL)
        window.wait()
    bridge.stop()
    return "%.2f s" % took


def ten_commands_with_a_stopped_window(bin_dir, scratch):
    return ten_commands(bin_dir, scratch, True)


def ten_commands_without(bin_dir, scratch):
    return ten_commands(bin_dir, scratch, False)


def cpu_at_the_descriptor_limit(bin_dir, scratch):
    bridge = Bridge(bin_dir, scratch, limit=64)
    idle = []
    for _ in range(200):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(bridge.bridge_path)
        except OSError:
            s.close()
            break
        idle.append(s)
    time.sleep(0.5)
    before = bridge.cpu()
    time.sleep(2)
    used = bridge.cpu() - before
    start = time.monotonic()
    answered = bridge.zorvctl("request", "1").returncode == 0
    took = time.monotonic() - start
    for s in idle:
        s.close()
    bridge.stop()
    return "%.2f s of CPU in 2 s (%d idle connections); a request meanwhile %s (%.2f s)" % (
        used, len(idle), "answered" if answered else "failed", took)


def rss_under_the_frame_flood(bin_dir, scratch):
    bridge = Bridge(bin_dir, scratch)
    base = bridge.rss_mb()
    size = 1024 * 1024
    header = struct.pack("<III", MAGIC, COPY_DATA, 16 + size) + struct.pack("<IIII", bridge.handle(), 1, 5, size)
    body = b"\x41" * (size - 1)
    conns = []
    for _ in range(300):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        s.connect(bridge.bridge_path)
        s.setblocking(False)
        conns.append([s, header + body, 0])
    deadline = time.monotonic() + 4
    while time.monotonic() < deadline and any(c[2] < len(c[1]) for c in conns):
        for c in conns:
            if c[2] < len(c[1]):
                try:
                    c[2] += c[0].send(c[1][c[2]:c[2] + 262144])
                except (BlockingIOError, OSError):
                    pass
    peak = bridge.rss_mb()
    for c in conns:
        c[0].close()
    bridge.stop()
    return "%.1f MB (%.1f MB before the flood)" % (peak, base)


def main():
    bin_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/bin")
    rows = [("ten commands and the close, no other window", ten_commands_without),
            ("ten commands and the close, a client window stopped before its first lookup",
             ten_commands_with_a_stopped_window),
            ("CPU with the descriptor limit reached", cpu_at_the_descriptor_limit),
            ("resident size, 300 almost-complete 1 MiB frames", rss_under_the_frame_flood)]
    for label, fn in rows:
        with tempfile.TemporaryDirectory(prefix="hestara-hostile-") as scratch:
            print("row\t%s\t%s" % (label, fn(bin_dir, scratch)), flush=True)


if __name__ == "__main__":
    main()
