#!/usr/bin/env python3
"""Drives the real program under Xvfb with a million-vertex track and prints, per step, the
CPU time the UI thread spent from the input event until it went idle again (the frame is
painted by then), as median and 95th percentile, plus the process's memory.

Usage: python3 bench/interactive/edit_million.py [--display :25] [--program build/bin/quorvik]
           [--repeat 5] [--edits 10]

Needs Xvfb, xdotool and a built program. It starts its own Xvfb on the given display and
ends it, and the program, when done. The UI thread's CPU time is read from
/proc/PID/task/PID/schedstat (nanoseconds on the CPU), so other load on the machine changes
the wall times but hardly the figures printed.
"""

import argparse
import math
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

POINTS = 1_000_000
# The profile pane replots 50 ms after an edit; what the UI thread used before that is the
# edit and the map's frame.
REPLOT_AFTER = 0.045
# QUORVIK_SAMPLES=1 prints every step's CPU time below its line, in order.
SHOW_SAMPLES = os.environ.get("QUORVIK_SAMPLES") == "1"


def make_gpx(path):
    """A recording that sweeps 40 times over about 1200×700 pixels at zoom 16, so that the
    whole track is on screen at the zoom the program opens it at."""
    if os.path.exists(path) and os.path.getsize(path) > 50_000_000:
        return
    rng = random.Random(7)
    lat0, lat1 = 37.5555, 37.5445
    lon0, lon1 = 126.9690, 126.9910
    sweeps = 40
    per = POINTS // sweeps
    with open(path + ".part", "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<gpx version="1.1" creator="bench" xmlns="http://www.topografix.com/GPX/1/1">\n'
                "<trk><name>million</name><trkseg>\n")
        lines = []
        for s in range(sweeps):
            lat = lat0 + (lat1 - lat0) * (s + 0.5) / sweeps
            for i in range(per):
                t = i / (per - 1)
                lon = lon0 + (lon1 - lon0) * (1 - t if s % 2 else t)
                la = lat + rng.gauss(0, 0.000004) + 0.00004 * math.sin(t * 60)
                lo = lon + rng.gauss(0, 0.000004)
                lines.append('<trkpt lat="%.7f" lon="%.7f"><ele>%.1f</ele></trkpt>\n'
                             % (la, lo, 40 + 10 * math.sin(t * 20)))
            if len(lines) > 100_000:
                f.write("".join(lines))
                lines = []
        f.write("".join(lines))
        f.write("</trkseg></trk>\n</gpx>\n")
    os.replace(path + ".part", path)


class Program:
    def __init__(self, display, program):
        self.env = dict(os.environ, DISPLAY=display)
        self.env.pop("QT_QPA_PLATFORM", None)
        self.proc = subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.pid = self.proc.pid
        self.split = []

    def cpu_ns(self):
        with open("/proc/%d/task/%d/schedstat" % (self.pid, self.pid)) as f:
            return int(f.read().split()[0])

    def memory_mb(self):
        rss = hwm = 0
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1]) / 1024
                elif line.startswith("VmHWM:"):
                    hwm = int(line.split()[1]) / 1024
        return rss, hwm

    def xdo(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)

    def idle(self, quiet=0.15, limit=30.0):
        """Waits until the UI thread has used no CPU for `quiet` seconds."""
        start = time.monotonic()
        last = self.cpu_ns()
        since = time.monotonic()
        while time.monotonic() - start < limit:
            time.sleep(0.005)
            now = self.cpu_ns()
            if now - last > 200_000:  # 0.2 ms: a timer tick is less
                last = now
                since = time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
        raise RuntimeError("the program did not go idle")

    def step(self, send, split=None):
        """CPU (ms) and wall (ms) from sending the input until the UI thread is idle again.
        With `split` (seconds), the CPU used up to that time after the input is put in the
        list `self.split` (the part before a deferred follow-up starts)."""
        self.idle()
        c0, t0 = self.cpu_ns(), time.monotonic()
        if split is None:
            send()
        else:
            # xdotool returns only ~100 ms after a click: it is left to run meanwhile.
            sender = threading.Thread(target=send)
            sender.start()
            time.sleep(max(0.0, t0 + split - time.monotonic()))
            self.split.append((self.cpu_ns() - c0) / 1e6)
            sender.join()
        self.idle()
        # The quiet period itself is not part of the step.
        return (self.cpu_ns() - c0) / 1e6, (time.monotonic() - t0 - 0.15) * 1e3

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def p95(values):
    s = sorted(values)
    return s[min(len(s) - 1, math.ceil(0.95 * len(s)) - 1)]


def report(name, samples):
    cpu = [c for c, _ in samples]
    wall = [w for _, w in samples]
    print("%-34s n=%3d  CPU median %7.1f ms  p95 %7.1f ms  max %7.1f ms   wall median %7.1f ms"
          % (name, len(cpu), statistics.median(cpu), p95(cpu), max(cpu), statistics.median(wall)),
          flush=True)
    if SHOW_SAMPLES:
        print("    " + " ".join("%.1f" % c for c in cpu), flush=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser()
    ap.add_argument("--display", default=":25")
    ap.add_argument("--program", default=os.path.join(root, "build", "bin", "quorvik"))
    ap.add_argument("--gpx", default=os.path.join(tempfile.gettempdir(), "quorvik_interactive_1M.gpx"))
    ap.add_argument("--repeat", type=int, default=5, help="edits, undos and redos timed")
    ap.add_argument("--edits", type=int, default=50, help="edits made before memory is read")
    args = ap.parse_args()

    make_gpx(args.gpx)
    xvfb = subprocess.Popen(["Xvfb", args.display, "-screen", "0", "1600x1200x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    prog = None
    try:
        prog = Program(args.display, args.program)
        env = prog.env
        win = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--pid", str(prog.pid)],
                             env=env, capture_output=True, text=True, check=True).stdout.split()[0]
        time.sleep(2.5)  # past the start-up check
        prog.idle(quiet=0.5)
        def windows():
            return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(prog.pid)], env=env,
                                      capture_output=True, text=True).stdout.split())

        # A warning of the start-up check (no Java, no map server) is answered.
        for _ in range(3):
            if windows() - {win}:
                prog.xdo("key", "Return")
                time.sleep(0.5)
        geo = subprocess.run(["xdotool", "getwindowgeometry", "--shell", win], env=env,
                             capture_output=True, text=True, check=True).stdout
        g = dict(line.split("=") for line in geo.split())
        wx, wy = int(g["X"]), int(g["Y"])
        # The map fills the window below the menu bar (23 px) down to the profile pane that
        # opening a file shows (about 600 px of map).
        cx, cy = wx + 600, wy + 23 + 300

        def menu(title_x, downs):
            prog.xdo("mousemove", wx + title_x, wy + 10)
            prog.xdo("click", 1)
            time.sleep(0.3)
            for _ in range(downs):
                prog.xdo("key", "Down")

        print("machine load: %s" % open("/proc/loadavg").read().split()[:3])
        print("after start: RSS %.0f MB, peak %.0f MB" % prog.memory_mb())

        # Open the file through the File menu's first entry and the file dialog.
        shown = windows()
        menu(int(os.environ.get("QUORVIK_FILE_MENU_X", "59")), 1)
        prog.xdo("key", "Return")
        deadline = time.monotonic() + 30
        while not (windows() - shown - {win}):  # the file dialog
            if time.monotonic() > deadline:
                raise RuntimeError("no file dialog")
            time.sleep(0.2)
        # The dialog keeps reading the folder it shows for a while; it is not waited out.
        time.sleep(1.5)
        prog.xdo("type", "--delay", "5", args.gpx)
        time.sleep(1.0)
        before = prog.memory_mb()[0]
        opened = prog.step(lambda: prog.xdo("key", "Return"))
        if prog.memory_mb()[0] < before + 40:
            raise RuntimeError("the file did not open")
        print("open 1M-point GPX until idle:  CPU %.0f ms, wall %.0f ms" % opened)
        print("after open: RSS %.0f MB, peak %.0f MB" % prog.memory_mb())

        # Panning: 40-px drag steps, 40 of them, going well past any kept margin and back.
        prog.xdo("mousemove", cx, cy)
        prog.xdo("mousedown", 1)
        pans = []
        x = cx
        for i in range(40):
            direction = 1 if i // 10 in (0, 3) else -1
            x += 40 * direction
            pans.append(prog.step(lambda x=x: prog.xdo("mousemove", x, cy)))
        prog.xdo("mouseup", 1)
        report("pan step (40 px drag)", pans)

        zooms = []
        for i in range(12):
            button = 5 if i % 2 == 0 else 4
            zooms.append(prog.step(lambda b=button: prog.xdo("click", b)))
        report("wheel zoom step", zooms)

        edit_x = int(os.environ.get("QUORVIK_EDIT_MENU_X", "118"))
        enters, leaves = [], []
        for i in range(args.repeat):
            enters.append(prog.step(lambda: (menu(edit_x, 5), prog.xdo("key", "Return"))))
            if i == 0:
                print("in edit mode: RSS %.0f MB, peak %.0f MB" % prog.memory_mb())
            leaves.append(prog.step(lambda: (menu(edit_x, 5), prog.xdo("key", "Return"))))
        report("enter edit mode (incl. the menu)", enters)
        report("leave edit mode (incl. the menu)", leaves)
        # The menu alone, for comparison: opened and closed again.
        menus = [prog.step(lambda: (menu(edit_x, 5), prog.xdo("key", "Escape"), prog.xdo("key", "Escape")))
                 for _ in range(args.repeat)]
        report("  (the menu alone)", menus)

        prog.step(lambda: (menu(edit_x, 5), prog.xdo("key", "Return")))
        # In edit mode a press on the track picks a vertex, so the drag starts left of it.
        pans = []
        prog.xdo("mousemove", wx + 15, cy)
        prog.xdo("mousedown", 1)
        x = wx + 15
        for i in range(20):
            x += 40 if (i // 5) % 2 == 0 else -40
            pans.append(prog.step(lambda x=x: prog.xdo("mousemove", x, cy + 20)))
        prog.xdo("mouseup", 1)
        prog.xdo("mousemove", cx, cy)
        report("pan step in edit mode", pans)
        zooms = []
        for i in range(8):
            zooms.append(prog.step(lambda b=(5 if i % 2 == 0 else 4): prog.xdo("click", b)))
        report("wheel zoom step in edit mode", zooms)

        picks, moves, motions, undos, redos = [], [], [], [], []
        rng = random.Random(3)
        for i in range(max(args.edits, args.repeat)):
            px, py = cx + rng.randint(-450, 450), cy + rng.randint(-220, 220)
            # Press on the track: the pick menu opens after the double-click interval.
            prog.xdo("mousemove", px, py)
            picks.append(prog.step(lambda: prog.xdo("click", 1)))
            time.sleep(0.6)
            prog.idle()
            prog.xdo("key", "Down")
            prog.step(lambda: prog.xdo("key", "Return"))  # "이동"
            if i < args.repeat:
                for k in range(5):
                    motions.append(prog.step(lambda k=k: prog.xdo("mousemove", px + 10 * k, py + 30)))
            moves.append(prog.step(lambda: prog.xdo("click", 1), split=REPLOT_AFTER))
        report("press on the track (pick menu)", picks)
        report("Move: click to idle", moves)
        map_part = prog.split[:]
        print("%-34s n=%3d  CPU median %7.1f ms  p95 %7.1f ms" % ("  of which the map's frame", len(map_part),
              statistics.median(map_part), p95(map_part)))
        print("%-34s n=%3d  CPU median %7.1f ms  p95 %7.1f ms" % ("  and the profile's replot", len(map_part),
              statistics.median([c - m for (c, _), m in zip(moves, map_part)]),
              p95([c - m for (c, _), m in zip(moves, map_part)])), flush=True)
        report("mouse motion with Move pending", motions)
        print("after %d edits: RSS %.0f MB, peak %.0f MB" % ((len(moves),) + prog.memory_mb()))
        for i in range(args.repeat):
            undos.append(prog.step(lambda: prog.xdo("key", "ctrl+z")))
        for i in range(args.repeat):
            redos.append(prog.step(lambda: prog.xdo("key", "ctrl+y")))
        report("undo (Ctrl+Z)", undos)
        report("redo (Ctrl+Y)", redos)
        print("at the end: RSS %.0f MB, peak %.0f MB" % prog.memory_mb())
        shot = os.environ.get("QUORVIK_SHOT")
        if shot:
            subprocess.run(["import", "-window", "root", shot], env=env, check=False)
    finally:
        if prog:
            prog.stop()
        xvfb.terminate()
        xvfb.wait()


if __name__ == "__main__":
    sys.exit(main())
