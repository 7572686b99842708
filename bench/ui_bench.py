#!/usr/bin/env python3
"""The interface in the real window against a bare WebKitGTK window, and the page's invokes.

Runs vexa-workbench and bench/minimal_window (a GTK3 + WebKitGTK 4.1 window showing a
small static page, built beside the benchmarks) under the current display (use
xvfb-run), each in its own private home, in interleaved rounds (the order flips every
round so neither always runs on a warmer machine), and prints:
  - process start to "interface interactive" (the first frame of the main layout, sent
    by the page over the bridge once the layout has mounted) against process start to
    the minimal window's first frame, with the ratio of the medians; the application's
    "interface loaded" line (entry script running) is shown too;
  - idle memory of the whole process tree --idle seconds after process start (PSS and
    RSS summed from /proc/*/smaps_rollup, with the share per process name), against the
    same for the minimal window together with the engine started bare beside it
    (bin/opencode serve in private folders, as the engine benchmarks start it), since the
    application's tree holds its engine, with the ratios;
  - the invoke round trip from the page (a trivial synchronous command): single calls
    with a pause before each, and the per-call means of 20-call batches, p50 and p99;
    once on the machine as it is and once beside a bounded CPU burner (one spinning
    process per core for the length of the measurement) unless --no-load;
and the size of the embedded, brotli-compressed interface with the built scripts. The
one-minute load average is printed beside each part, since every figure depends on it.

Goals: start at most 1.1x the minimal window, idle PSS at most 1.1x, invoke p99 at
most 1 ms idle and 2 ms loaded.

Under Xvfb there is no GPU: WebKit's accelerated compositing then renders in software
and the first frame costs several hundred milliseconds more than on a desktop.
--no-compositing measures both windows with it off (WEBKIT_DISABLE_COMPOSITING_MODE=1).
Otherwise both composite: the application, which by itself would draw without compositing
on a software rasterizer, is told to composite (VEXA_WEBVIEW_COMPOSITING=on), as the
minimal window does.

Usage: xvfb-run -a -s "-screen 0 1920x1200x24" bench/ui_bench.py build/rel [--rounds 3]
"""
import argparse
import glob
import os
import re
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

from proc_tree import tree_pids

LOG_NAME = os.path.join("data", "dev.quamor.workbench", "debug.log")


def private_env(root, compositing):
    env = dict(os.environ)
    for d in ("home", "data", "config", "cache", "runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_CACHE_HOME=f"{root}/cache", XDG_RUNTIME_DIR=f"{root}/runtime")
    env.pop("VEXA_TEST_BRIDGE", None)
    env.pop("VEXA_TEST_BRIDGE_TOKEN", None)
    if not compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    else:
        env["VEXA_WEBVIEW_COMPOSITING"] = "on"
    return env


def memory_kib(pid):
    """(name, PSS, RSS) of one process in KiB; a process that has gone counts nothing."""
    values = {"Pss": 0, "Rss": 0}
    try:
        with open(f"/proc/{pid}/comm") as f:
            name = f.read().strip()
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in values:
                    values[key] = int(line.split()[1])
    except OSError:
        return ("gone", 0, 0)
    return (name, values["Pss"], values["Rss"])


def tree_memory(pid):
    per = [memory_kib(p) for p in tree_pids(pid)]
    by_name = {}
    for name, pss, _ in per:
        by_name[name] = by_name.get(name, 0) + pss
    return sum(p for _, p, _ in per), sum(r for _, _, r in per), by_name


def load_average():
    return os.getloadavg()[0]


def wait_until(deadline, what, check, interval=0.005):
    """Polls check() until it gives a value, or fails with a sentence naming what was awaited."""
    while time.monotonic() < deadline:
        value = check()
        if value is not None:
            return value
        time.sleep(interval)
    raise SystemExit(f"{what} did not happen within the time allowed")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def mark_in(text, mark):
    m = re.search(rf"^(\d+) {mark}$", text, re.M)
    return int(m.group(1)) if m else None


def stop(proc, timeout=30):
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_app(binary, compositing, idle):
    """One cold start of the application: its marks and its idle memory."""
    root = tempfile.mkdtemp(prefix="vexa-ui-bench-")
    env = private_env(root, compositing)
    log = os.path.join(root, LOG_NAME)
    start_ms = time.time() * 1000
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        marks = {}
        for mark in ("interface loaded", "interface interactive"):
            at = wait_until(start + 60, f"The application's \"{mark}\" line",
                            lambda: mark_in(read_text(log), mark))
            marks[mark] = at - start_ms
        time.sleep(max(0.0, start + idle - time.monotonic()))
        marks["memory"] = tree_memory(proc.pid)
    finally:
        stop(proc)
        shutil.rmtree(root, ignore_errors=True)
    return marks


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def bare_engine(engine, root):
    """The engine started bare, as the application's peer runs it: `serve` on a loopback
    port with a password and private folders, nothing prepared, output discarded."""
    env = dict(os.environ, OPENCODE_SERVER_PASSWORD=secrets.token_hex(16), HOME=f"{root}/home")
    for d in ("config", "data", "cache", "state"):
        os.makedirs(os.path.join(root, "engine", d))
        env[f"XDG_{d.upper()}_HOME"] = os.path.join(root, "engine", d)
    return subprocess.Popen([engine, "serve", "--hostname", "127.0.0.1", "--port", str(free_port())],
                            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def add_memory(a, b):
    by_name = dict(a[2])
    for name, pss in b[2].items():
        by_name[name] = by_name.get(name, 0) + pss
    return a[0] + b[0], a[1] + b[1], by_name


def run_minimal(binary, compositing, idle, engine):
    """One cold start of the minimal window, with the bare engine started beside it once the
    window has drawn: the window's first frame and the idle memory of both trees."""
    root = tempfile.mkdtemp(prefix="vexa-ui-bench-min-")
    env = private_env(root, compositing)
    start_ms = time.time() * 1000
    start = time.monotonic()
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    bare = None
    lines = []
    reader = threading.Thread(target=lambda: lines.extend(proc.stdout), daemon=True)
    reader.start()
    try:
        at = wait_until(start + 60, "The minimal window's first frame",
                        lambda: next((int(l.split()[0]) for l in list(lines)
                                      if l.endswith(" interactive\n")), None))
        marks = {"interface interactive": at - start_ms}
        # Started once the window has drawn, so that it leaves the window's start alone.
        bare = bare_engine(engine, root)
        time.sleep(max(0.0, start + idle - time.monotonic()))
        if bare.poll() is not None:
            raise SystemExit(f"The bare engine ended with status {bare.returncode} before the reading.")
        marks["memory"] = add_memory(tree_memory(proc.pid), tree_memory(bare.pid))
    finally:
        stop(proc)
        if bare:
            stop(bare)
        shutil.rmtree(root, ignore_errors=True)
    return marks


def burner(cores, seconds):
    """A bounded CPU load: one spinning process per core, each ending by itself."""
    code = f"import time\nend = time.monotonic() + {seconds}\nwhile time.monotonic() < end: pass\n"
    return [subprocess.Popen([sys.executable, "-c", code]) for _ in range(cores)]


def round_trips(binary, count, loaded):
    """The page's own invoke round trips, asked for through the test bridge."""
    root = tempfile.mkdtemp(prefix="vexa-ui-bench-rt-")
    env = private_env(root, compositing=False)
    token = secrets.token_hex(16)
    env.update(VEXA_TEST_BRIDGE="0", VEXA_TEST_BRIDGE_TOKEN=token)
    log = os.path.join(root, LOG_NAME)
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    burners = []
    try:
        port = None
        for line in proc.stderr:
            m = re.search(r"test bridge listening on 127\.0\.0\.1:(\d+)", line)
            if m:
                port = int(m.group(1))
                break
        if port is None:
            raise SystemExit("The application ended before its test bridge started listening.")
        threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()
        start = time.monotonic()
        wait_until(start + 60, "The interface's \"interface interactive\" line",
                   lambda: mark_in(read_text(log), "interface interactive"), 0.05)
        body = ('{"cmd": "plugin:event|emit", "args": {"event": "bench:roundtrip", '
                f'"payload": {{"count": {count}}}}}, "window": "main"}}').encode()
        request = urllib.request.Request(f"http://127.0.0.1:{port}/invoke", data=body,
                                         method="POST",
                                         headers={"Authorization": f"Bearer {token}"})
        if loaded:
            burners = burner(os.cpu_count() or 1, 600)
            time.sleep(1)
        with urllib.request.urlopen(request, timeout=60) as answer:
            answer.read()
        result = wait_until(time.monotonic() + 600, "The page's round-trip figures",
                            lambda: re.findall(r"bench (single calls|roundtrip) (.*)$",
                                               read_text(log), re.M) or None
                            if "bench roundtrip " in read_text(log) else None, 0.1)
        # Read at the end: the one-minute average needs the measurement's length to rise.
        return load_average(), result
    finally:
        for b in burners:
            b.kill()
            b.wait()
        stop(proc)
        shutil.rmtree(root, ignore_errors=True)


def sizes(build):
    out = []
    blob = os.path.join(build, "generated", "assets", "assets.bin")
    if os.path.exists(blob):
        out.append(f"embedded interface (brotli, assets.bin): {os.path.getsize(blob) / 1024:.1f} KiB")
    for path in sorted(glob.glob(os.path.join(build, "ui-dist", "assets", "*.js"))):
        out.append(f"  {os.path.basename(path)}: {os.path.getsize(path) / 1024:.1f} KiB uncompressed")
    return out


def spread(values, unit, digits=0):
    values = sorted(values)
    return (f"median {statistics.median(values):.{digits}f} {unit} "
            f"(min {values[0]:.{digits}f}, max {values[-1]:.{digits}f}, {len(values)} runs)")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="the build folder (holds bin/vexa-workbench and the benchmarks)")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--idle", type=int, default=60, help="seconds from start to the memory reading")
    ap.add_argument("--count", type=int, default=2000, help="calls per round-trip measurement")
    ap.add_argument("--no-compositing", action="store_true")
    ap.add_argument("--no-load", action="store_true", help="skip the loaded round-trip measurement")
    ap.add_argument("--skip-start", action="store_true", help="only the round trips")
    args = ap.parse_args()
    app_bin = os.path.join(args.build, "bin", "vexa-workbench")
    found = [p for p in (os.path.join(args.build, "bench", "minimal_window"),
                         os.path.join(args.build, "bin", "minimal_window")) if os.path.exists(p)]
    if not found:
        raise SystemExit("The minimal window is not built; build the target minimal_window first.")
    minimal_bin = found[0]
    engine_bin = os.path.join(args.build, "bin", "opencode")
    if not os.path.exists(engine_bin):
        raise SystemExit(f"The engine is not in the build ({engine_bin}); the peer starts it bare "
                         "beside the minimal window.")
    compositing = not args.no_compositing
    print(f"compositing {'on' if compositing else 'off'}; load average at the start "
          f"{load_average():.1f} on {os.cpu_count()} cores")

    if not args.skip_start:
        app_runs, minimal_runs, loads = [], [], []
        for r in range(args.rounds):
            order = [("app", lambda: run_app(app_bin, compositing, args.idle)),
                     ("minimal", lambda: run_minimal(minimal_bin, compositing, args.idle, engine_bin))]
            if r % 2:
                order.reverse()
            for name, run in order:
                loads.append(load_average())
                (app_runs if name == "app" else minimal_runs).append(run())
        app_i = [r["interface interactive"] for r in app_runs]
        min_i = [r["interface interactive"] for r in minimal_runs]
        print(f"load average during the rounds: {min(loads):.1f} to {max(loads):.1f}")
        print("application, start to interface loaded: " +
              spread([r["interface loaded"] for r in app_runs], "ms"))
        print("application, start to interface interactive: " + spread(app_i, "ms"))
        print("minimal window, start to first frame: " + spread(min_i, "ms"))
        print(f"start ratio (medians): {statistics.median(app_i) / statistics.median(min_i):.2f}x")
        app_pss = [r["memory"][0] / 1024 for r in app_runs]
        min_pss = [r["memory"][0] / 1024 for r in minimal_runs]
        app_rss = [r["memory"][1] / 1024 for r in app_runs]
        min_rss = [r["memory"][1] / 1024 for r in minimal_runs]
        print(f"idle after {args.idle} s, application: PSS {spread(app_pss, 'MiB', 1)}; "
              f"RSS {spread(app_rss, 'MiB', 1)}")
        print(f"idle after {args.idle} s, minimal window and bare engine: PSS {spread(min_pss, 'MiB', 1)}; "
              f"RSS {spread(min_rss, 'MiB', 1)}")
        print(f"idle ratio (medians): PSS {statistics.median(app_pss) / statistics.median(min_pss):.2f}x, "
              f"RSS {statistics.median(app_rss) / statistics.median(min_rss):.2f}x")
        for label, runs in (("application", app_runs), ("minimal window and bare engine", minimal_runs)):
            names = sorted({n for r in runs for n in r["memory"][2]})
            parts = ", ".join(
                f"{n} {statistics.median([r['memory'][2].get(n, 0) for r in runs]) / 1024:.1f}"
                for n in names)
            print(f"  {label} PSS by process (MiB, medians): {parts}")

    for loaded in ([False] if args.no_load else [False, True]):
        load, lines = round_trips(app_bin, args.count, loaded)
        print(f"invoke round trip from the page, {'beside a CPU burner on every core' if loaded else 'machine as it is'} "
              f"(load average {load:.1f}):")
        for kind, text in lines:
            print(f"  {kind}: {text}")
    for line in sizes(args.build):
        print(line)


if __name__ == "__main__":
    main()
