#!/usr/bin/env python3
"""Start-up of the interface in the real window, and the size of the embedded interface.

Runs vexa-workbench under the current display (use xvfb-run) in a private home and
prints, over --runs cold starts:
  - process start to the page's "interface loaded" line (entry script running);
  - process start to "interface interactive" (first frame of the main layout, sent by
    the page over the bridge once the layout has mounted);
and the size of the embedded, brotli-compressed interface (assets.bin of the build
folder) with the built entry script and the lazily loaded main bundle.

Target: interactive within 1.0 s of process start.

Under Xvfb there is no GPU: WebKit's accelerated compositing then renders in software
and the first frame of the layout costs several hundred milliseconds more than on a
desktop. --no-compositing measures with it off (WEBKIT_DISABLE_COMPOSITING_MODE=1).

Usage: xvfb-run -a bench/ui_bench.py build/ci [--runs 5]
"""
import argparse
import glob
import os
import re
import shutil
import statistics
import subprocess
import tempfile
import time


def one_start(binary, compositing):
    root = tempfile.mkdtemp(prefix="vexa-ui-bench-")
    env = dict(os.environ)
    for d in ("home", "data", "config", "cache", "runtime"):
        os.makedirs(os.path.join(root, d), mode=0o700)
    env.update(HOME=f"{root}/home", XDG_DATA_HOME=f"{root}/data", XDG_CONFIG_HOME=f"{root}/config",
               XDG_CACHE_HOME=f"{root}/cache", XDG_RUNTIME_DIR=f"{root}/runtime")
    env.pop("VEXA_TEST_BRIDGE", None)
    if not compositing:
        env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1"
    log = os.path.join(root, "data", "dev.quamor.workbench", "debug.log")
    start_ms = time.time() * 1000
    proc = subprocess.Popen([binary], env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    marks = {}
    deadline = time.monotonic() + 60
    try:
        while time.monotonic() < deadline and len(marks) < 2:
            try:
                with open(log) as f:
                    text = f.read()
            except OSError:
                text = ""
            for mark in ("interface loaded", "interface interactive"):
                m = re.search(rf"^(\d+) {mark}$", text, re.M)
                if m and mark not in marks:
                    marks[mark] = int(m.group(1)) - start_ms
            time.sleep(0.005)
    finally:
        proc.terminate()
        proc.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)
    if len(marks) < 2:
        raise SystemExit("the interface never reported its marks within 60 s")
    return marks


def sizes(build):
    out = []
    blob = os.path.join(build, "generated", "assets", "assets.bin")
    if os.path.exists(blob):
        out.append(f"embedded interface (brotli, assets.bin): {os.path.getsize(blob) / 1024:.1f} KiB")
    for path in sorted(glob.glob(os.path.join(build, "ui-dist", "assets", "*.js"))):
        out.append(f"  {os.path.basename(path)}: {os.path.getsize(path) / 1024:.1f} KiB uncompressed")
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="the build folder (holds bin/vexa-workbench)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--no-compositing", action="store_true")
    args = ap.parse_args()
    binary = os.path.join(args.build, "bin", "vexa-workbench")
    runs = [one_start(binary, not args.no_compositing) for _ in range(args.runs)]
    for mark in ("interface loaded", "interface interactive"):
        values = sorted(r[mark] for r in runs)
        print(f"process start to {mark}: median {statistics.median(values):.0f} ms, "
              f"min {values[0]:.0f} ms, max {values[-1]:.0f} ms over {len(values)} runs")
    for line in sizes(args.build):
        print(line)


if __name__ == "__main__":
    main()
