#!/usr/bin/env python3
"""The game played end to end through its real window, run under xvfb-run.

    e2e.py CASE --game QUORVANE --sim QV_SIM --shot X_SHOT --out FOLDER [--data FOLDER]

Every session gets fresh XDG cache and local folders; a case's sessions share one data folder
(the career). Waits read the game's output for one line with a deadline; a missed deadline
names the line, prints the last 40 lines, takes a screenshot and stops the game. Every session
ends by SIGINT and must exit with code 0. Exit codes: 0 passed, 1 failed.
"""
import argparse
import os
import re
import shutil
import signal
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
        env = dict(os.environ)
        env.pop("WAYLAND_DISPLAY", None)
        env["XDG_DATA_HOME"] = data
        env["XDG_CACHE_HOME"] = tempfile.mkdtemp(prefix="cache-", dir=h.tmp)
        env["LOCALAPPDATA"] = tempfile.mkdtemp(prefix="local-", dir=h.tmp)
        self.sound = os.path.join(h.tmp, name + ".raw")
        env["SDL_AUDIODRIVER"] = "disk"
        env["SDL_DISKAUDIOFILE"] = self.sound
        env["JX_GPU_VALIDATION"] = "1" if validation else "0"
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
        errors = [t for t in self.text() if "vulkan validation:" in t and "ERROR" in t]
        self.h.log(f"{self.name}: exit code {code}, {len(errors)} validation errors")
        if code != 0:
            self.fail_after(f"exit code {code} after SIGINT")
        if errors:
            self.fail_after(f"{len(errors)} validation errors, the first: {errors[0]}")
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
        """Keys through XTest after focusing the window named "JX" (no window manager runs)."""
        win = self.h.window()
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

    def window(self):
        r = subprocess.run(["xdotool", "search", "--name", "^JX$"], capture_output=True, text=True)
        ids = r.stdout.split()
        if not ids:
            raise Failed('no window named "JX"')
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
    s.stop(sound_heard=False)


def wait_for_title(h, s, name):
    """The title card typed out over the county, once its staged builds have placed the town."""
    s.wait(r"qv_present: town state", 120)
    time.sleep(3)
    h.shot(name)


SHIFT001_ORDERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data", "shift001.orders")


def first_shift(h):
    data = h.data_folder()
    career = os.path.join(data, "quorvane")
    r = subprocess.run([h.sim, "--case", "0", "--seed", "0", "--orders", SHIFT001_ORDERS, "--save-dir", career],
                       capture_output=True, text=True)
    if r.returncode != 0 or "outcome APPROVED" not in r.stdout:
        raise Failed("qv-sim no longer approves SHIFT 001 with tests/e2e/data/shift001.orders:\n" + r.stdout
                     + r.stderr)
    before = h.sim_dump(data)
    h.log("career before session 1:\n" + before)

    # Session 1: the title offers SHIFT 002; a shift without orders is lost and reviewed.
    s = Session(h, "session1", ["--diagnostics"], data, validation=False)
    s.wait(r"quorvane initialized", 60)
    wait_for_title(h, s, "01-title")
    s.key("Return")
    s.wait(r"case file opened: scenario 1 seed 0", 20)
    time.sleep(1.5)  # the shift starts on the next frames
    s.key("equal", "equal", "equal")  # speed 4 (it doubles and stops there), even if one is early
    s.wait(r"audio: approval lost", 200)
    time.sleep(1.5)
    h.shot("02-lost-card")
    s.key("Escape")
    s.key("space")
    s.wait(r"audio: results review \(", 200)
    time.sleep(3)
    h.shot("03-results-review")
    after = h.sim_dump(data)
    h.log("career after session 1:\n" + after)
    check_career_after_session1(before, after)
    s.stop()
    progress = open(os.path.join(career, "progress.jxt"), "rb").read()

    # Session 2 reads the title card, the case-file board and the briefing page.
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
    for n, sec in ((1, 40), (2, 120)):
        s.wait(rf"solution replay: Sunshine order {n} at {sec} seconds", 150)
    time.sleep(0.5)
    h.shot("07-shift")
    for n, sec in ((3, 205), (4, 288)):
        s.wait(rf"solution replay: Sunshine order {n} at {sec} seconds", 150)
    s.wait(r"audio: results approved \(", 150)
    time.sleep(3)
    h.shot("08-results-approved")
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


def host_cases(h):
    data = h.data_folder()
    s = Session(h, "perf-summary", ["--perf-summary"], data)
    s.wait(r"Starting with", 60)
    time.sleep(5)
    s.stop(sound_heard=False)
    if not any(t.startswith("[") and "qv_perf_summary: " in t for t in s.text("err")):
        raise Failed('no "qv_perf_summary: " line on stderr after SIGINT')

    env = {"JX_LANES": "abc", "JX_WATCHDOG_S": "x", "JX_PROGRESS": "12a"}
    s = Session(h, "bad-environment", ["--diagnostics"], data, env_extra=env)
    s.wait(r"JX_LANES", 60, stream="err")
    s.wait(r"quorvane initialized", 60)
    s.stop(sound_heard=False)
    err = "\n".join(s.text("err"))
    for name, value in env.items():
        if not re.search(rf"{name}.*{re.escape(value)}", err):
            raise Failed(f"no WARN or ERROR line names {name}={value}")


CASES = {"replay_smoke": replay_smoke, "title": title, "first_shift": first_shift, "host_cases": host_cases}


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
