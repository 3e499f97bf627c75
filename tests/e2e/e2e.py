#!/usr/bin/env python3
"""The game played end to end through its real window, run under xvfb-run.

    e2e.py CASE --game QUORVANE --sim QV_SIM --shot X_SHOT --out FOLDER [--data FOLDER]

Every session gets fresh XDG cache and local folders; a case's sessions share one data folder
(the career). Waits read the game's output for one line with a deadline; a missed deadline
names the line, prints the last 40 lines, takes a screenshot and stops the game. Every session
ends by SIGINT and must exit with code 0. Exit codes: 0 passed, 1 failed.
"""
import argparse
import copy
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

class Failed(Exception):
    pass


class Session:
    """One run of the game: its output lines, its progress pipe, its keys and screenshots."""

    def __init__(self, h, name, args, data, validation=True, env_extra=None, progress=False):
        self.h = h
        self.name = name
        self.lines = []  # (stream, text)
        self.cond = threading.Condition()
        self.records = bytearray()
        self.cursor = 0  # waits look only after the last line they matched
        self.win = None  # the window keys go to; None: the one window named "Quorvane"
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["XDG_DATA_HOME"] = data
        env["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="cache-", dir=h.tmp)
        env["LOCALAPPDATA"] = tempfile.mkdtemp(prefix="local-", dir=h.tmp)
        self.sound = os.path.join(h.tmp, name + ".raw")
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = self.sound
        # The engine's own state check is on either way; the layer only where asked for.
        env["JX_GPU_VALIDATION"] = "1" if validation else "check"
        env.update(env_extra or {})
        pass_fds = ()
        self.progress_read = None
        if progress:
            r, w = os.pipe()
            env["JX_PROGRESS"] = str(w)
            pass_fds = (w,)
            self.progress_read = r
        self.proc = subprocess.Popen([h.game] + args, env=env, pass_fds=pass_fds, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if progress:
            os.close(w)
            threading.Thread(target=self._pipe, daemon=True).start()
        for stream, f in (("out", self.proc.stdout), ("err", self.proc.stderr)):
            threading.Thread(target=self._read, args=(stream, f), daemon=True).start()
        h.log(f"{name}: started quorvane {' '.join(args)} (pid {self.proc.pid})")

    def _read(self, stream, f):
        for raw in f:
            text = raw.decode("utf-8", "replace").rstrip("\n")
            with self.cond:
                self.lines.append((stream, text))
                self.cond.notify_all()
        with self.cond:
            self.cond.notify_all()

    def _pipe(self):
        while True:
            chunk = os.read(self.progress_read, 4096)
            if not chunk:
                break
            with self.cond:
                self.records += chunk
                self.cond.notify_all()

    def text(self, stream=None):
        with self.cond:
            return [t for s, t in self.lines if stream is None or s == stream]

    def wait(self, pattern, deadline=60.0, stream=None, must=True):
        """The first line after the last one waited for that matches pattern (a regex); None
        after the deadline when the line need not come."""
        rx = re.compile(pattern)
        end = time.monotonic() + deadline * self.h.slow
        with self.cond:
            while True:
                for i in range(self.cursor, len(self.lines)):
                    s, t = self.lines[i]
                    if (stream is None or s == stream) and rx.search(t):
                        self.cursor = i + 1
                        self.h.log(f"{self.name}: {t.strip()}")
                        return t
                left = end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None:
                    break
                self.cond.wait(min(left, 0.5))
        if not must:
            return None
        self.fail(f'no line "{pattern}" within {deadline * self.h.slow:.0f} s'
                  + ("" if self.proc.poll() is None else f" (the game ended with {self.proc.returncode})"))

    def wait_records(self, size, deadline=30.0):
        end = time.monotonic() + deadline * self.h.slow
        with self.cond:
            while len(self.records) < size and time.monotonic() < end:
                self.cond.wait(0.5)
            return bytes(self.records)

    def fail(self, why):
        self.h.log(f"{self.name}: FAILED: {why}")
        self.h.log(f"{self.name}: the last 40 lines:")
        for s, t in self.text_pairs()[-40:]:
            self.h.log(f"  [{s}] {t}")
        try:
            self.h.shot(self.name + "-failed", check=False)
        except Failed:
            pass
        self.kill()
        raise Failed(f"{self.name}: {why}")

    def text_pairs(self):
        with self.cond:
            return list(self.lines)

    def kill(self):
        if self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def stop(self, sound_heard=True):
        """SIGINT; the game must end with 0 within 15 s. A long session's sound must be heard."""
        self.proc.send_signal(signal.SIGINT)
        try:
            code = self.proc.wait(15 * self.h.slow)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            raise Failed(f"{self.name}: still running 15 s after SIGINT")
        time.sleep(0.2)  # the readers drain the pipes
        errors = [t for t in self.text() if ("vulkan validation:" in t or "state check:" in t) and "ERROR" in t]
        # The game asks for no backdrop its UI was not made with.
        backdrop = [t for t in self.text() if "WARN" in t and "ui: backdrop-filter: on the swapchain" in t]
        self.h.log(f"{self.name}: exit code {code}, {len(errors)} validation errors")
        if code != 0:
            self.fail_after(f"exit code {code} after SIGINT")
        if errors:
            self.fail_after(f"{len(errors)} validation errors, the first: {errors[0]}")
        if backdrop:
            self.fail_after(f"a normal run warns: {backdrop[0]}")
        self.save_sound(sound_heard)
        return code

    def fail_after(self, why):
        for s, t in self.text_pairs()[-40:]:
            self.h.log(f"  [{s}] {t}")
        raise Failed(f"{self.name}: {why}")

    def save_sound(self, heard):
        """The session's sound as WAV, from SDL's disk output; it must not be silent."""
        if not os.path.exists(self.sound) or os.path.getsize(self.sound) == 0:
            return
        wav = os.path.join(self.h.out, self.name + ".wav")
        raw = ["-t", "raw", "-r", "44100", "-e", "floating-point", "-b", "32", "-c", "2"]
        r = subprocess.run(["sox"] + raw + [self.sound, wav], capture_output=True, text=True)
        if r.returncode != 0:
            self.h.log(f"{self.name}: sox could not convert the sound: {r.stderr.strip()}")
            return
        stat = subprocess.run(["sox", wav, "-n", "stat"], capture_output=True, text=True).stderr
        m = re.search(r"RMS\s+amplitude:\s+([0-9.eE+-]+)", stat)
        rms = float(m.group(1)) if m else 0.0
        self.h.log(f"{self.name}: sound {wav} RMS {rms:.5f}")
        if heard and not rms > 0.0:
            raise Failed(f"{self.name}: the session's sound is silent")

    def key(self, *keys):
        """Keys through XTest after focusing the window named "Quorvane" (no window manager runs)."""
        win = self.win or self.h.window()
        for k in keys:
            subprocess.run(["xdotool", "windowfocus", "--sync", win], check=False, capture_output=True)
            subprocess.run(["xdotool", "key", "--delay", "80", k], check=True, capture_output=True)
            self.h.log(f"{self.name}: key {k}")
            time.sleep(0.4)


class Harness:
    def __init__(self, a):
        self.game = os.path.abspath(a.game)
        self.sim = os.path.abspath(a.sim)
        self.shooter = os.path.abspath(a.shot)
        self.out = os.path.abspath(a.out)
        os.makedirs(self.out, exist_ok=True)
        self.tmp = tempfile.mkdtemp(prefix="qv-e2e-")
        self.slow = float(os.environ.get("JX_E2E_SLOW", "1"))

    def log(self, text):
        print(text, flush=True)

    def data_folder(self):
        return tempfile.mkdtemp(prefix="data-", dir=self.tmp)

    def window(self, other_than=None):
        r = subprocess.run(["xdotool", "search", "--name", "^Quorvane$"], capture_output=True, text=True)
        ids = [i for i in r.stdout.split() if i != other_than]
        if not ids:
            raise Failed('no window named "Quorvane"')
        return ids[0]

    def shot(self, name, check=True):
        path = os.path.join(self.out, name + ".png")
        r = subprocess.run([self.shooter, path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failed(f"screenshot {name}: {r.stderr.strip()}")
        m = re.search(r"colours (\d+)", r.stdout)
        colours = int(m.group(1)) if m else 0
        self.log(f"screenshot {path}: {colours} colours")
        if check and colours <= 1:
            raise Failed(f"screenshot {name} is one flat colour (a broken present)")
        return colours

    def sim_dump(self, data):
        path = os.path.join(data, "quorvane", "progress.jxt")
        r = subprocess.run([self.sim, "--progress-dump", path], capture_output=True, text=True)
        if r.returncode != 0:
            raise Failed(f"qv-sim --progress-dump {path}: {r.stderr.strip()}")
        return r.stdout


SMALL_WINDOW = (640, 360)


def small_window(data):
    """A window.dat that opens the game's window small at the screen's corner, unless the career
    already holds a place: for sessions whose pictures are not looked at, a small window's frames
    come a little quicker on a software GPU."""
    career = os.path.join(data, "quorvane")
    path = os.path.join(career, "window.dat")
    if os.path.exists(path):
        return
    os.makedirs(career, exist_ok=True)
    with open(path, "wb") as f:
        f.write(struct.pack("<3I12iI", 44, 0, 1, 0, 0, 0, 0, 0, 0, SMALL_WINDOW[0], SMALL_WINDOW[1], 0, 0, 0, 0, 0))


# The size a window is given while a shift runs unseen: a software GPU draws it several times
# faster than the game's own size, so a shift's hundreds of frames take minutes less.
QUICK_WINDOW = (320, 180)


def window_size(win):
    r = subprocess.run(["xdotool", "getwindowgeometry", win], capture_output=True, text=True)
    m = re.search(r"Geometry: (\d+)x(\d+)", r.stdout)
    return (int(m.group(1)), int(m.group(2))) if m else None


def resize(h, s, size):
    """The game's window sized as a player would drag it; returns the size it had."""
    win = s.win or h.window()
    was = window_size(win)
    xdo("windowsize", win, *size)
    end = time.monotonic() + 30 * h.slow
    while window_size(win) != tuple(size):
        if time.monotonic() > end:
            s.fail(f"the window did not take the size {size[0]}x{size[1]}")
        time.sleep(0.2)
    return was


def shot_at(h, s, name, size, settle=3):
    """A screenshot at size (the window is grown to it first), after settle seconds of frames."""
    resize(h, s, size)
    time.sleep(settle)
    return h.shot(name)


def files_named(root, names):
    found = []
    for folder, _, files in os.walk(root):
        found += [os.path.join(folder, f) for f in files if f in names]
    return found


# ---- Cases ------------------------------------------------------------------------------------

REPLAY_LINES = [
    r"scripted run: progress will not be saved",
    r"case file opened: scenario 1 seed 0",
    r"Flash Flood solution replay: standard conditions, 4x speed, progress not saved",
    r"quorvane initialized",
    r"solution replay: Sunshine order 1 at 40 seconds",
    r"solution replay: Sunshine order 2 at 120 seconds",
    r"solution replay: Sunshine order 3 at 205 seconds",
    r"solution replay: Sunshine order 4 at 288 seconds",
    r"audio: results approved \(new best",
]


def replay_smoke(h):
    data = h.data_folder()
    s = Session(h, "replay-smoke", ["--headless", "--replay-flash-flood", "--diagnostics"], data, progress=True)
    for i, line in enumerate(REPLAY_LINES):
        s.wait(line, 60 if i < 4 else 150, stream="out")
        if line == r"quorvane initialized":
            # The hidden window draws every frame all the same, and none of them is looked at.
            resize(h, s, QUICK_WINDOW)
    # The results page lists the replay's four orders (filed outside the HUD, with no forecast shown).
    s.wait(r"results: the orders review lists 4 orders \(0 against a forecast shown\)", 60, stream="out")
    rec = s.wait_records(104)
    if len(rec) != 104:
        s.fail(f"the progress pipe holds {len(rec)} bytes, not one 104-byte record")
    if rec[:4] != bytes([0x02, 0x50, 0x78, 0x4A]) or rec[4:8] != bytes([6, 0, 0, 0]) or b"first_frame" not in rec:
        s.fail(f"the progress record is not stage 6 \"first_frame\": {rec[:16].hex()}")
    s.stop()
    log_dir = os.path.join(data, "quorvane", "logs")
    logs = [os.path.join(log_dir, f) for f in os.listdir(log_dir)] if os.path.isdir(log_dir) else []
    if len(logs) != 1:
        raise Failed(f"{len(logs)} session logs under {log_dir}, not one")
    text = open(logs[0], encoding="utf-8", errors="replace").read()
    at = 0
    for line in REPLAY_LINES:
        m = re.compile(line).search(text, at)
        if not m:
            raise Failed(f'the session log {logs[0]} lacks "{line}" (in order)')
        at = m.end()
    written = files_named(h.tmp, {"progress.jxt", "hud_prefs.jxt", "audio_settings.jxt", "window.dat"})
    if written:
        raise Failed(f"a scripted run wrote {written}")


def title(h):
    data = h.data_folder()
    s = Session(h, "title", ["--diagnostics"], data)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "title")
    # The window bears the game's name and asks the window manager for the smallest size the
    # desk is laid out in.
    win = h.window()
    props = subprocess.run(["xprop", "-id", win, "WM_NAME", "WM_NORMAL_HINTS"], capture_output=True, text=True).stdout
    if 'WM_NAME(STRING) = "Quorvane"' not in props and 'WM_NAME(UTF8_STRING) = "Quorvane"' not in props:
        s.fail("the window is not named Quorvane:\n" + props)
    if "program specified minimum size: 960 by 540" not in props:
        s.fail("the window asks for no minimum size of 960 x 540:\n" + props)
    s.stop(sound_heard=False)


def wait_for_title(h, s, name):
    """The title card typed out over the county, once its staged builds have placed the town."""
    s.wait(r"qv_present: town state", 120)
    time.sleep(3)
    h.shot(name)


SHIFT001_ORDERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "shift001.orders")


def career_after_shift001(h, data):
    """A career in data with SHIFT 001 approved (qv-sim files it); its dump."""
    career = os.path.join(data, "quorvane")
    r = subprocess.run([h.sim, "--case", "0", "--seed", "0", "--orders", SHIFT001_ORDERS, "--save-dir", career],
                       capture_output=True, text=True)
    if r.returncode != 0 or "outcome APPROVED" not in r.stdout:
        raise Failed("qv-sim no longer approves SHIFT 001 with tests/e2e/data/shift001.orders:\n" + r.stdout
                     + r.stderr)
    before = h.sim_dump(data)
    h.log("career before the session:\n" + before)
    return before


def lose_shift002(h, s, data, before, shots):
    """From the title: SHIFT 002 without orders is lost and reviewed; the career then holds one
    attempt and no pass, and SHIFT 001 as it was. shots: names of the lost-card and review."""
    s.key("Return")
    s.wait(r"case file opened: scenario 1 seed 0", 20)
    time.sleep(1.5)  # the shift starts on the next frames
    s.key("equal", "equal", "equal")  # speed 4 (it doubles and stops there), even if one is early
    size = resize(h, s, QUICK_WINDOW)
    s.wait(r"audio: approval lost", 200)
    shot_at(h, s, shots[0], size)  # the lost card holds the clock
    resize(h, s, QUICK_WINDOW)
    s.key("Escape")
    s.key("space")
    s.wait(r"audio: results review \(", 200)
    shot_at(h, s, shots[1], size)
    after = h.sim_dump(data)
    h.log("career after the shift:\n" + after)
    check_career_after_session1(before, after)


def first_shift(h):
    """The title offers SHIFT 002 after SHIFT 001; a shift without orders is lost and reviewed."""
    data = h.data_folder()
    before = career_after_shift001(h, data)
    s = Session(h, "session1", ["--diagnostics"], data, validation=False)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "01-title")
    lose_shift002(h, s, data, before, ("02-lost-card", "03-results-review"))
    s.stop()


def approved_shift(h):
    """After a lost SHIFT 002: the title card, the case-file board and the briefing page, then the
    shift played with the known solution's orders to an approved result, in a --no-save session."""
    data = h.data_folder()
    career = os.path.join(data, "quorvane")
    before = career_after_shift001(h, data)
    r = subprocess.run([h.sim, "--case", "1", "--seed", "0", "--save-dir", career], capture_output=True, text=True)
    if r.returncode != 0 or "case file 1 attempts 1 passes 0" not in r.stdout:
        raise Failed("qv-sim did not file SHIFT 002 lost:\n" + r.stdout + r.stderr)
    check_career_after_session1(before, h.sim_dump(data))
    progress = open(os.path.join(career, "progress.jxt"), "rb").read()

    s = Session(h, "session2", ["--no-save", "--replay-flash-flood-orders", "--diagnostics"], data,
                validation=False)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "04-title")
    s.key("c")
    time.sleep(2)
    h.shot("05-board")
    s.key("Return")
    s.wait(r"case file opened: scenario 1 seed 0", 20)
    time.sleep(2)
    h.shot("06-briefing")
    s.key("Return")
    time.sleep(1.5)
    s.key("equal", "equal", "equal")
    size = resize(h, s, QUICK_WINDOW)
    for n, sec in ((1, 40), (2, 120)):
        s.wait(rf"solution replay: Sunshine order {n} at {sec} seconds", 150)
    shot_at(h, s, "07-shift", size)
    resize(h, s, QUICK_WINDOW)
    for n, sec in ((3, 205), (4, 288)):
        s.wait(rf"solution replay: Sunshine order {n} at {sec} seconds", 150)
    s.wait(r"audio: results approved \(", 150)
    shot_at(h, s, "08-results-approved", size)
    if open(os.path.join(career, "progress.jxt"), "rb").read() != progress:
        s.fail("a --no-save session changed progress.jxt")
    s.stop()


def shift_record(dump, case_file):
    """The dump's line of a case file's standard-conditions record."""
    m = re.search(rf"^standard {case_file}:.*$", dump, re.M)
    return m.group(0) if m else ""


def check_career_after_session1(before, after):
    s1_before, s1_after = shift_record(before, 0), shift_record(after, 0)
    if not s1_after or s1_after != s1_before:
        raise Failed(f'SHIFT 001 changed: "{s1_before}" -> "{s1_after}"')
    s2 = shift_record(after, 1)
    if not re.search(r"attempts 1\b", s2) or not re.search(r"passes 0\b", s2):
        raise Failed(f'SHIFT 002 is not one attempt and no pass: "{s2}"')


CAREER_BUSY = r"career: another quorvane is playing the career in .*; this one runs without saving"


def career_files(career):
    """The bytes of what a game saves in its career folder."""
    names = ("progress.jxt", "progress.jxt.bak", "hud_prefs.jxt", "audio_settings.jxt", "window.dat")
    return {n: open(os.path.join(career, n), "rb").read() for n in names if os.path.exists(os.path.join(career, n))}


def two_games(h):
    """Two games on one career: the second says it cannot save and leaves the career as it was;
    the first files a shift and the career holds its result; then the career is free again."""
    data = h.data_folder()
    career = os.path.join(data, "quorvane")
    before = career_after_shift001(h, data)
    # Small windows (the placement the games restore) keep two games on a software GPU quick.
    small_window(data)
    # Two games share the machine: a lane kept waiting by the other's start-up is no fault here.
    calm = {"JX_WATCHDOG_S": "off"}
    first = Session(h, "first", ["--diagnostics"], data, validation=False, env_extra=calm)
    first.wait(r"quorvane initialized", 60)
    wait_for_title(h, first, "two-01-title")
    first.win = h.window()  # the only window yet
    files = career_files(career)
    # The second takes few lanes and ends before the first's shift, which then has the machine.
    second = Session(h, "second", ["--diagnostics", "--lanes", "2"], data, validation=False, env_extra=calm)
    second.wait(r"quorvane initialized", 60)
    # The warning comes just before, on the other stream, which may be read a little later.
    second.cursor = 0
    second.wait(CAREER_BUSY, 10, stream="err")
    second.win = h.window(other_than=first.win)
    second.key("o", "Left", "Left")  # a lower master level, which a saving game would write
    xdo("windowmove", second.win, 200, 100)  # a place, which a saving game would write
    time.sleep(2)
    second.stop(sound_heard=False)
    if career_files(career) != files:
        raise Failed("the second game changed the career's files")
    if any(re.search(CAREER_BUSY, t) for t in first.text()):
        first.fail("the first game was told it cannot save")
    lose_shift002(h, first, data, before, ("two-02-lost-card", "two-03-results-review"))
    first.stop(sound_heard=False)
    # Once the first has ended, the career is free again.
    third = Session(h, "third", ["--diagnostics"], data, validation=False, env_extra=calm)
    third.wait(r"quorvane initialized", 60)
    third.stop(sound_heard=False)
    if any(re.search(CAREER_BUSY, t) for t in third.text()):
        raise Failed("the career stayed locked after the first game ended")


HELP_SWITCHES = ["--diagnostics", "--perf-summary", "--replay-flash-flood", "--replay-flash-flood-orders",
                 "--review-coast", "--no-save", "--headless", "--lanes", "--xr", "--xr-sim", "--no-xr", "--replay",
                 "--record", "--replay-then-quit", "--screenshot", "--screenshot-full", "--commands", "--help"]


def host_cases(h):
    # Without a display: the help, and one line instead of the window's failure.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    r = subprocess.run([h.game, "--help"], env=env, capture_output=True, text=True, timeout=30)
    if r.returncode != 0 or r.stderr:
        raise Failed(f"quorvane --help: exit {r.returncode}, stderr {r.stderr!r}")
    missing = [w for w in HELP_SWITCHES if not re.search(rf"(^|[ ,]){re.escape(w)}\b", r.stdout, re.M)]
    if missing:
        raise Failed(f"quorvane --help does not list {missing}:\n{r.stdout}")
    r = subprocess.run([h.game], env=env, capture_output=True, text=True, timeout=30)
    lines = (r.stdout + r.stderr).splitlines()
    if r.returncode != 1 or len(lines) != 1 or "no display: " not in lines[0]:
        raise Failed(f"quorvane without a display: exit {r.returncode}, {lines}")

    # No sound device and no --diagnostics: one line about the sound, no INFO at all.
    data = h.data_folder()
    s = Session(h, "perf-summary", ["--perf-summary"], data, env_extra={"SDL_AUDIODRIVER": "jx-none"}, progress=True)
    if len(s.wait_records(104, 60)) < 104:
        s.fail("no first-frame record")
    time.sleep(5)
    s.stop(sound_heard=False)
    if not any(t.startswith("[") and "qv_perf_summary: " in t for t in s.text("err")):
        raise Failed('no "qv_perf_summary: " line on stderr after SIGINT')
    info = [t for t in s.text() if ": INFO " in t]
    if info:
        raise Failed(f"{len(info)} INFO lines without --diagnostics, the first: {info[0]}")
    silent = [t for t in s.text() if "audio: no output device; the game runs silent" in t]
    noise = [t for t in s.text() if "audio:" in t and t not in silent]
    if len(silent) != 1 or noise:
        raise Failed(f"no sound device: {silent + noise}")

    env = {"JX_LANES": "abc", "JX_WATCHDOG_S": "x", "JX_PROGRESS": "12a"}
    s = Session(h, "bad-environment", ["--diagnostics"], data, env_extra=env)
    s.wait(r"JX_LANES", 60, stream="err")
    s.wait(r"quorvane initialized", 60)
    s.stop(sound_heard=False)
    err = "\n".join(s.text("err"))
    for name, value in env.items():
        if not re.search(rf"{name}.*{re.escape(value)}", err):
            raise Failed(f"no WARN or ERROR line names {name}={value}")


# ---- The window resized, maximised and restored during a shift --------------------------------

# The HUD's panels are a dark fill inside a light bluish border line: a border pixel, then the
# fill within a few pixels further in, marks a panel's edge.
def is_border(c):
    r, g, b = c
    return b >= 0x58 and b - r >= 0x20 and max(c) < 0x90


def is_fill(c):
    return max(c) <= 0x30


def panel_edge(line):
    """The index of the first border pixel of line (outside to inside) that has the fill
    within three pixels after it; None when there is none."""
    for i, c in enumerate(line):
        if is_border(c) and any(is_fill(d) for d in line[i + 1:i + 4]):
            return i
    return None


EDGE_BAND = 24  # pixels from each window edge searched for the HUD's outer panels


def hud_probes(w, h):
    """The lines of pixels (window coordinates, outside to inside) that cross the top bar's
    left and right ends and the tool bar's bottom edge."""
    return {
        "top bar left": [(x, 40) for x in range(0, EDGE_BAND)],
        "top bar right": [(w - 1 - x, 40) for x in range(0, EDGE_BAND)],
        "tool bar bottom": [(w // 2 - 150, h - 1 - y) for y in range(0, EDGE_BAND)],
    }


def window_shot(h, name, win, w, hh):
    """A screenshot of the game's window: its size, and for each HUD probe where the panel's
    edge lies (None when not found)."""
    probes = hud_probes(w, hh)
    regions = [f"{x},{y},1,1" for line in probes.values() for x, y in line]
    path = os.path.join(h.out, name + ".png")
    r = subprocess.run([h.shooter, path, win] + regions, capture_output=True, text=True)
    if r.returncode != 0:
        raise Failed(f"screenshot {name}: {r.stderr.strip()}")
    m = re.search(r"^window: (\d+)x(\d+)", r.stdout, re.M)
    size = (int(m.group(1)), int(m.group(2))) if m else (0, 0)
    colours = re.findall(r"^region [-0-9,]+: pixels \d+ colours \d+ mean ([0-9a-f]{6})", r.stdout, re.M)
    pixels = [tuple(int(c[i:i + 2], 16) for i in (0, 2, 4)) for c in colours]
    edges, at = {}, 0
    for label, line in probes.items():
        edges[label] = panel_edge(pixels[at:at + len(line)])
        at += len(line)
    return size, edges


def expect_window(h, s, name, win, w, hh):
    """Waits until the window is w x hh on the screen and the next frames lay the HUD out
    inside it: every outer panel's edge within the band from its window edge."""
    end = time.monotonic() + 90 * h.slow
    while True:
        if s.proc.poll() is not None:
            s.fail(f"{name}: the game ended with {s.proc.returncode}")
        size, edges = window_shot(h, name, win, w, hh)
        if size == (w, hh) and all(e is not None for e in edges.values()):
            h.log(f"{name}: {w}x{hh}, HUD edges {edges}")
            return
        if time.monotonic() > end:
            s.fail(f"{name}: the window is {size[0]}x{size[1]} (want {w}x{hh}), HUD edges {edges}")
        time.sleep(1)


def xdo(*args):
    subprocess.run(["xdotool"] + [str(a) for a in args], check=True, capture_output=True)


def window_place(h, name, win):
    """A screenshot of the game's window; its place and size on the screen (x, y, w, h)."""
    path = os.path.join(h.out, name + ".png")
    r = subprocess.run([h.shooter, path, win], capture_output=True, text=True)
    m = re.search(r"^window: (\d+)x(\d+) at (-?\d+),(-?\d+)", r.stdout, re.M)
    if r.returncode != 0 or not m:
        raise Failed(f"screenshot {name}: {r.stderr.strip()}")
    w, hh, x, y = (int(v) for v in m.groups())
    h.log(f"{name}: {w}x{hh} at {x},{y}")
    return x, y, w, hh


def saved_place(career):
    """window.dat's normal rectangle (x, y, w, h); None without a whole record."""
    path = os.path.join(career, "window.dat")
    data = open(path, "rb").read() if os.path.exists(path) else b""
    if len(data) != 64:
        return None
    left, top, right, bottom = struct.unpack_from("<4i", data, 28)
    return left, top, right - left, bottom - top


# The board at 1920 x 1080: SHIFT 001's card (the first) and the footer's OPEN button.
BOARD_FIRST_CARD = (265, 545)
BOARD_OPEN_BUTTON = (1719, 837)


def click(win, x, y):
    xdo("mousemove", "--window", win, x, y)
    time.sleep(0.3)
    xdo("click", 1)
    time.sleep(1)


def window_moved_then_clicked(h, data, career):
    """A game started without window.dat opens in the middle of the screen; moved to the
    corner and grown to the whole screen, clicks land where the pointer is: one picks SHIFT
    001's card (SHIFT 002 is the board's pick), one its OPEN button. The place saved is the
    window's real one."""
    s = Session(h, "window-place", ["--diagnostics"], data, validation=False)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "window-place-title")
    win = h.window()
    xdo("windowmove", win, 0, 0)
    xdo("windowsize", win, 1920, 1080)
    end = time.monotonic() + 30 * h.slow
    while window_place(h, "window-place-moved", win) != (0, 0, 1920, 1080):
        if time.monotonic() > end:
            s.fail("the window did not move to 0,0 and grow to 1920x1080")
        time.sleep(1)
    s.key("c")
    time.sleep(2)
    h.shot("window-place-board")
    click(win, *BOARD_FIRST_CARD)
    h.shot("window-place-card")
    click(win, *BOARD_OPEN_BUTTON)
    s.wait(r"case file opened: scenario 0 seed ", 20)
    time.sleep(2)
    h.shot("window-place-briefing")
    s.stop(sound_heard=False)
    place = saved_place(career)
    if place != (0, 0, 1920, 1080):
        raise Failed(f"window.dat holds {place}, not the window's place (0, 0, 1920, 1080)")


def window_sizes(h):
    """The window moved, sized and clicked in one game; the next opens where it was left, on
    the screen, and plays a shift through window sizes: smaller, larger, the whole 1920 x 1080
    screen, back to 1280 x 720, then maximised and restored. No window manager runs: the test
    does what one does (the state property and the screen's size; SDL on a bare X server does
    not report the state, so the game sees a window sized to the screen) and restores it."""
    data = h.data_folder()
    career = os.path.join(data, "quorvane")
    r = subprocess.run([h.sim, "--case", "0", "--seed", "0", "--orders", SHIFT001_ORDERS, "--save-dir", career],
                       capture_output=True, text=True)
    if r.returncode != 0 or "outcome APPROVED" not in r.stdout:
        raise Failed("qv-sim no longer approves SHIFT 001 with tests/e2e/data/shift001.orders:\n" + r.stdout)
    window_moved_then_clicked(h, data, career)
    saved = open(os.path.join(career, "window.dat"), "rb").read()
    s = Session(h, "window-sizes", ["--no-save", "--replay-flash-flood-orders", "--diagnostics"], data)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "window-title")
    win = h.window()
    x, y, w, hh = window_place(h, "window-reopened", win)
    if x < 0 or y < 0 or x + w > 1920 or y + hh > 1080:
        s.fail(f"the window reopened at {w}x{hh}+{x}+{y}, not wholly on the 1920x1080 screen")
    xdo("windowmove", win, 0, 0)
    s.key("c")
    time.sleep(2)
    s.key("Return")
    s.wait(r"case file opened: scenario 1 seed 0", 20)
    time.sleep(2)
    s.key("Return")
    time.sleep(1.5)
    s.key("equal", "equal", "equal")
    sizes = [("smaller", 1000, 600), ("larger", 1600, 900), ("whole-screen", 1920, 1080), ("back", 1280, 720)]
    for i, (label, w, hh) in enumerate(sizes):
        xdo("windowsize", win, w, hh)
        expect_window(h, s, f"window-{i + 1}-{label}", win, w, hh)
        if i == 0:
            s.wait(r"solution replay: Sunshine order 1 at 40 seconds", 150)
    subprocess.run(["xprop", "-id", win, "-f", "_NET_WM_STATE", "32a", "-set", "_NET_WM_STATE",
                    "_NET_WM_STATE_MAXIMIZED_VERT,_NET_WM_STATE_MAXIMIZED_HORZ"], check=True, capture_output=True)
    xdo("windowsize", win, 1920, 1080)
    expect_window(h, s, "window-5-maximised", win, 1920, 1080)
    subprocess.run(["xprop", "-id", win, "-remove", "_NET_WM_STATE"], check=True, capture_output=True)
    xdo("windowsize", win, 1280, 720)
    expect_window(h, s, "window-6-restored", win, 1280, 720)
    # The shift went on through all of it (small again, so its frames come quicker).
    xdo("windowsize", win, *QUICK_WINDOW)
    s.wait(r"solution replay: Sunshine order 2 at 120 seconds", 150)
    s.stop()
    if open(os.path.join(career, "window.dat"), "rb").read() != saved:
        raise Failed("a --no-save game wrote window.dat")


# ---- Damaged cooked content --------------------------------------------------------------------

# Each start damages several of the game's cooked files at once, each a different way, in a copy
# of the game's folder (the game reads cooked/ beside itself). A file here is named by the load
# that refuses it; the game goes on without it and ends with 0 on SIGINT.
DAMAGED_STARTS = [
    [("weather/materials/qv_cloud_mat.jxa", "flip"), ("shaders/qv_fx_vulkan.jxa", "cut"),
     ("shaders/qv_water_material.jxa", "huge"), ("weather/models/barn/barn.jxa", "flip"),
     ("weather/audio/amb_birds.jxa", "cut")],
    [("shaders/qv_cloud_vulkan.jxa", "cut"), ("weather/models/boat_mat.jxa", "huge"),
     ("weather/audio/bulletin_1.jxa", "flip"), ("shaders/qv_sky_vulkan.jxa", "flip"),
     ("catalog.jxa", "flip")],
]


def damage(data, how):
    b = bytearray(data)
    if how == "cut":
        return bytes(b[:len(b) * 2 // 3])
    if how == "flip":
        x = 2463534242
        for _ in range(16):
            x ^= (x << 13) & 0xFFFFFFFF
            x ^= x >> 17
            x ^= (x << 5) & 0xFFFFFFFF
            b[56 + x % (len(b) - 56)] ^= 0xFF
        return bytes(b)
    # huge: every array of the root record claims 2 GB, or its first path that long
    changed = 0
    for at in range(56, min(len(b), 512) - 15, 4):
        off, size, ts, th = struct.unpack_from("<iIII", b, at)
        if size and ts and ts <= 256 and size % ts == 0 and abs(off) < len(b):
            struct.pack_into("<I", b, at + 4, 0x7FFFFFF0 // ts * ts)
            changed += 1
    if not changed:
        struct.pack_into("<I", b, 60, 0x7FFFFFF0)
    return bytes(b)


def game_copy(h, files):
    """A folder with the game and its cooked content, hard-linked where it can be."""
    root = tempfile.mkdtemp(prefix="damaged-", dir=h.tmp)
    shutil.copy2(h.game, os.path.join(root, "quorvane"))
    source = os.path.join(os.path.dirname(h.game), "cooked")
    for folder, _, names in os.walk(source):
        out = os.path.join(root, "cooked", os.path.relpath(folder, source))
        os.makedirs(out, exist_ok=True)
        for n in names:
            try:
                os.link(os.path.join(folder, n), os.path.join(out, n))
            except OSError:
                shutil.copy2(os.path.join(folder, n), os.path.join(out, n))
    for rel, how in files:
        path = os.path.join(root, "cooked", rel)
        with open(path, "rb") as f:
            data = f.read()
        os.unlink(path)  # never write through a link into the build's own content
        with open(path, "wb") as f:
            f.write(damage(data, how))
    return os.path.join(root, "quorvane")


def damaged_career(h, data):
    """A career of two filings whose file has a flipped bit in an attempts count (no campaign
    fits it any more) beside its backup of one filing, cut-short sound levels and a pipeline
    cache grown to 300 MB of zeros. The lines the start must say about them, once each."""
    career = os.path.join(data, "quorvane")
    for _ in range(2):
        r = subprocess.run([h.sim, "--case", "0", "--seed", "0", "--orders", SHIFT001_ORDERS, "--save-dir", career],
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise Failed("qv-sim could not file SHIFT 001:\n" + r.stdout + r.stderr)
    path = os.path.join(career, "progress.jxt")
    text = open(path, "rb").read()
    if b"  attempts 2\n" not in text:
        raise Failed("the career of two filings holds no 'attempts 2'")
    open(path, "wb").write(text.replace(b"  attempts 2\n", b"  attempts 6\n", 1))
    with open(os.path.join(career, "audio_settings.jxt"), "w") as f:
        f.write("type QvAudioSettings\nversion 1\n---\nmaster 0.5\n")
    os.makedirs(os.path.join(career, "pipeline_cache"), exist_ok=True)
    with open(os.path.join(career, "pipeline_cache", "vulkan.jxa"), "wb") as f:
        f.write(b"JXAB")
        f.truncate(300 << 20)
    return [rf"its backup {re.escape(path)}\.bak was loaded whole",
            rf"audio settings {re.escape(os.path.join(career, 'audio_settings.jxt'))} unreadable, using defaults"]


def damaged_content(h):
    for n, files in enumerate(DAMAGED_STARTS):
        game = copy.copy(h)
        game.game = game_copy(h, files)
        data = h.data_folder()
        # The first start meets a damaged career folder as well.
        said = damaged_career(h, data) if n == 0 else []
        s = Session(game, f"damaged-{n}", ["--headless", "--diagnostics"], data)
        s.wait(r"quorvane initialized", 120)
        for line in said:
            s.cursor = 0
            s.wait(line, 10)
        for rel, how in files:
            s.wait(rf"ERROR.*cooked/{re.escape(rel)}\b", 120)
            s.cursor = 0  # the files fail in any order
        # Frames go on after the failures: a perf window closes after them.
        s.cursor = len(s.text_pairs())
        s.wait(r"qv_perf: window to #", 120)
        s.stop(sound_heard=False)
        lines = s.text()
        # An asset whose own type is unknown to the type table was loaded unchecked.
        for bad in ("assert triggered", "(type='<unknown>', ", "out of memory"):
            found = [t for t in lines if bad in t]
            if found:
                raise Failed(f"damaged-{n}: {found[0]}")
        for rel, how in files:
            named = [t for t in lines if "invalid asset: cooked/" + rel + "." in t]
            h.log(f"damaged-{n}: {rel} ({how}): {named[0] if named else 'no invalid-asset line'}")
            if len(named) != 1:
                raise Failed(f"damaged-{n}: {rel} ({how}) is named by {len(named)} invalid-asset lines")
        errors = [re.sub(r"^\[[^\]]*\]\s*", "", t) for t in lines if "ERROR" in t]
        repeated = [t for t in set(errors) if errors.count(t) > 1]
        if repeated:
            raise Failed(f"damaged-{n}: an ERROR line repeats: {repeated[0]}")
        for line in said:
            if len([t for t in lines if re.search(line, t)]) != 1:
                raise Failed(f"damaged-{n}: \"{line}\" is not said once")


CASES = {"replay_smoke": replay_smoke, "title": title, "first_shift": first_shift, "approved_shift": approved_shift,
         "host_cases": host_cases, "window_sizes": window_sizes, "two_games": two_games,
         "damaged_content": damaged_content}


def main():
    p = argparse.ArgumentParser()
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--game", required=True)
    p.add_argument("--sim", required=True)
    p.add_argument("--shot", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()
    if not os.environ.get("DISPLAY"):
        print("e2e: no DISPLAY; run under xvfb-run", file=sys.stderr)
        return 1
    h = Harness(a)
    t0 = time.monotonic()
    try:
        CASES[a.case](h)
    except Failed as e:
        h.log(f"e2e.{a.case}: FAILED: {e}")
        return 1
    finally:
        shutil.rmtree(h.tmp, ignore_errors=True)
    h.log(f"e2e.{a.case}: passed in {time.monotonic() - t0:.0f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
