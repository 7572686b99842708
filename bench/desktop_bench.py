#!/usr/bin/env python3
"""Start-up, invoke round trip and idle cost of the real desktop application.

Runs vexa-workbench under the current display (use xvfb-run) in a private home with
the test bridge on, and prints:
  - cold start: spawn to the first answered invoke through the bridge, and spawn to
    the page's own first answered invoke (its "interface loaded" line);
  - idle memory of the whole process tree (summed PSS) after --idle seconds, and the
    CPU time the tree (and the page alone) used over all of them, counted from the moment
    the interface is interactive;
  - invoke round trip of a trivial synchronous command from the page (p50, p99).

Usage: xvfb-run -a bench/desktop_bench.py build/ci/bin/vexa-workbench [--idle 60] [--count 10000]
       [--biomes N]   (N biomes made first, so the start screen's galaxy turns through the minute)
"""
import argparse
import json
import os
import re
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.request

from proc_tree import tree_pids


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--count", type=int, default=10000)
    ap.add_argument("--biomes", type=int, default=0,
                    help="biomes created before the idle minute, so the start screen's sky turns")
    args = ap.parse_args()

    root = tempfile.mkdtemp(prefix="vexa-bench-")
    env = dict(os.environ)
    for d in ("home", "data", "config", "cache", "runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_CACHE_HOME=f"{root}/cache", XDG_RUNTIME_DIR=f"{root}/runtime",
               VEXA_TEST_BRIDGE="0", VEXA_TEST_BRIDGE_TOKEN=secrets.token_hex(16))
    log = os.path.join(root, "data", "dev.quamor.workbench", "debug.log")
    token = env["VEXA_TEST_BRIDGE_TOKEN"]

    # The window's own choice of drawing (VEXA_WEBVIEW_COMPOSITING=on|off|auto forces it;
    # auto draws without compositing on a software rasterizer).
    start = time.monotonic()
    start_ms = int(time.time() * 1000)
    proc = subprocess.Popen([args.binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    port = None
    drawing = ("without compositing (WEBKIT_DISABLE_COMPOSITING_MODE)"
               if env.get("WEBKIT_DISABLE_COMPOSITING_MODE", "0") not in ("", "0") else "composited")
    while port is None:
        line = proc.stderr.readline()
        if not line:
            sys.exit("the application ended before its test bridge started")
        if "draws without compositing" in line:
            drawing = "without compositing (" + line.split(": ", 1)[-1].strip().rstrip(".") + ")"
        m = re.search(r"test bridge listening on 127\.0\.0\.1:(\d+)", line)
        if m:
            port = int(m.group(1))
    # Keep draining standard error so the application never blocks on it.
    import threading
    threading.Thread(target=lambda: [None for _ in proc.stderr], daemon=True).start()

    def invoke(cmd, a=None):
        body = json.dumps({"cmd": cmd, "args": a or {}, "window": "main"}).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{port}/invoke", data=body, method="POST",
                                     headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read())

    while True:
        try:
            if "ok" in invoke("log_debug", {"message": "bench ready"}):
                break
        except OSError:
            pass
        time.sleep(0.005)
    first_bridge = time.monotonic() - start

    def log_text():
        try:
            with open(log) as f:
                return f.read()
        except OSError:
            return ""

    while " interface loaded\n" not in log_text():
        time.sleep(0.01)
    loaded_ms = int(re.search(r"^(\d+) interface loaded$", log_text(), re.M).group(1))
    print(f"cold start: first bridge invoke answered after {first_bridge * 1000:.0f} ms; "
          f"page's first invoke answered after {loaded_ms - start_ms} ms")

    # A home with biomes shows them on the start screen's sky, which then turns by itself.
    # The page reads the biomes when it starts, so it is loaded again once they exist and
    # the idle minute counts from its second "interface loaded".
    if args.biomes:
        for i in range(args.biomes):
            # The page's own library preparation refuses other commands while it runs.
            deadline = time.monotonic() + 60
            while "ok" not in (answer := invoke("create_project", {"name": f"Bench biome {i + 1}"})):
                if time.monotonic() > deadline:
                    sys.exit(f"create_project failed for 60 s: {answer}")
                time.sleep(0.2)
        body = json.dumps({"script": "setTimeout(() => location.reload(), 0); return true;", "window": "main"}).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{port}/eval", data=body, method="POST",
                                     headers={"Authorization": f"Bearer {token}"})
        with urllib.request.urlopen(req, timeout=120) as r:
            r.read()
        deadline = time.monotonic() + 120
        while log_text().count(" interface loaded\n") < 2:
            if time.monotonic() > deadline:
                sys.exit("the page did not load again within 120 s after the biomes were made")
            time.sleep(0.01)

    # Idle cost: the CPU the tree (and the page's web process alone) uses over the whole
    # --idle seconds from the moment the interface is interactive, so a burst just after
    # the first paint counts. Processes started meanwhile count from zero.
    def ticks_by_pid():
        return {p: cpu_ticks(p) for p in tree_pids(proc.pid)}

    def is_page(pid):
        try:
            with open(f"/proc/{pid}/comm") as f:
                return "WebKitWebProces" in f.read()
        except OSError:
            return False

    before = ticks_by_pid()
    time.sleep(args.idle)
    after = ticks_by_pid()
    hz = os.sysconf("SC_CLK_TCK")
    used = {p: t - before.get(p, 0) for p, t in after.items()}
    tree_ms = sum(used.values()) / hz * 1000
    page_ms = sum(t for p, t in used.items() if is_page(p)) / hz * 1000
    pss = sum(pss_kib(p) for p in after)
    print(f"idle for {args.idle} s after interactive: {len(after)} processes, PSS {pss / 1024:.1f} MiB, "
          f"CPU {tree_ms:.0f} ms (the page {page_ms:.0f} ms); the window drew {drawing}")

    invoke("plugin:event|emit", {"event": "bench:roundtrip", "payload": {"count": args.count}})
    while "bench roundtrip" not in log_text():
        time.sleep(0.1)
    print("invoke round trip from the page: " +
          re.search(r"bench roundtrip (.*)$", log_text(), re.M).group(1))

    proc.terminate()
    proc.wait(timeout=30)
    shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
