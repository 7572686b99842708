#!/usr/bin/env python3
"""The engine's memory after each of the requests the interface makes at start.

Starts the engine bare (bin/opencode serve on a loopback port with a password and private
folders, as bench/ui_bench.py starts the peer), then sends the interface's start-up requests
one group at a time, in the interface's order, and prints the engine's PSS (with its
anonymous and file-backed shares, from /proc/<pid>/smaps_rollup) and the processor time it has
used so far, after each group has had --settle seconds to settle. This tells which request
makes the engine grow: a request scoped to a folder makes it load its instance for that folder,
which is most of its idle memory.

--config copies a configuration folder in (for instance the xdg-config folder the application
wrote under its data folder's runtime/), so that the engine reads the application's
configuration chain instead of none; --ours also sets the two switches the application starts
it with. --env NAME=VALUE (repeatable) adds a variable, to try an option of its runtime.

Usage: bench/engine_requests_pss.py build/bench [--config DIR] [--ours] [--settle 10]
       [--stages health,apievent,event,skill,agent,command,model,provider,question,session,wait]
"""
import argparse
import base64
import os
import secrets
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from ui_bench import stop


def memory(pid):
    values = {"Pss": 0, "Pss_Anon": 0, "Pss_File": 0}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            key = line.split(":", 1)[0]
            if key in values:
                values[key] = int(line.split()[1]) / 1024
    return values


def cpu_seconds(pid):
    """The processor time the process has used so far (user and system)."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def reading(pid):
    """The engine's memory and processor time, as one line's figures."""
    m = memory(pid)
    return (f"PSS {m['Pss']:6.1f} MiB (anonymous {m['Pss_Anon']:6.1f}, files {m['Pss_File']:5.1f})"
            f"  cpu {cpu_seconds(pid):5.2f} s")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def routes(folder):
    """The interface's start-up requests by group, as it sends them."""
    q = urllib.parse.quote(folder, safe="")
    loc = f"location%5Bdirectory%5D={q}"
    return {
        "health": ["/global/health"],
        "apievent": ["/api/event"],
        "event": [f"/event?directory={q}"],
        "skill": [f"/api/skill?{loc}"],
        "agent": [f"/api/agent?{loc}"],
        "command": [f"/api/command?{loc}"],
        "model": [f"/api/model?{loc}"],
        "provider": [f"/api/provider?{loc}"],
        "question": [f"/api/question/request?{loc}", f"/api/permission/request?{loc}",
                     f"/question?directory={q}", f"/permission?directory={q}"],
        "session": ["/session?limit=200"],
        "wait": [],
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", help="the build folder (holds bin/opencode)")
    ap.add_argument("--config", help="a configuration folder to copy in as the engine's XDG_CONFIG_HOME")
    ap.add_argument("--ours", action="store_true", help="the switches the application sets")
    ap.add_argument("--env", action="append", default=[], help="NAME=VALUE for the engine")
    ap.add_argument("--stages", default="health,apievent,event,skill,agent,command,model,provider,"
                                        "question,session,wait,wait")
    ap.add_argument("--settle", type=float, default=10, help="seconds after each group")
    ap.add_argument("--first", type=float, default=15, help="seconds from start to the first reading")
    args = ap.parse_args()
    engine = os.path.join(os.path.abspath(args.build), "bin", "opencode")
    if not os.path.exists(engine):
        raise SystemExit(f"The engine is not in the build ({engine}).")
    table = routes("")
    unknown = [s for s in args.stages.split(",") if s and s not in table]
    if unknown:
        raise SystemExit(f"There is no group of requests called {', '.join(unknown)}; "
                         f"the groups are {', '.join(table)}.")

    root = tempfile.mkdtemp(prefix="vexa-engine-pss-")
    password = secrets.token_hex(16)
    env = dict(os.environ, OPENCODE_SERVER_PASSWORD=password, HOME=os.path.join(root, "home"))
    os.makedirs(env["HOME"])
    for d in ("config", "data", "cache", "state"):
        env[f"XDG_{d.upper()}_HOME"] = os.path.join(root, d)
        if d == "config" and args.config:
            shutil.copytree(args.config, env["XDG_CONFIG_HOME"], symlinks=True)
        else:
            os.makedirs(env[f"XDG_{d.upper()}_HOME"])
    if args.ours:
        env.update(OPENCODE_DISABLE_CLAUDE_CODE="1", OPENCODE_DISABLE_PROJECT_CONFIG="1")
    for pair in args.env:
        name, _, value = pair.partition("=")
        env[name] = value
    folder = os.path.join(root, "library")
    os.makedirs(folder)
    table = routes(folder)
    port = free_port()
    base = f"http://127.0.0.1:{port}"
    auth = "Basic " + base64.b64encode(f"opencode:{password}".encode()).decode()
    proc = subprocess.Popen([engine, "serve", "--hostname", "127.0.0.1", "--port", str(port)],
                            env=env, cwd=folder, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def get(path, stream, timeout=120):
        request = urllib.request.Request(base + path, headers={"Authorization": auth})
        began = time.monotonic()
        try:
            answer = urllib.request.urlopen(request, timeout=timeout)
        except OSError as error:
            return f"failed ({error})", time.monotonic() - began
        if stream:
            threading.Thread(target=lambda: [None for _ in answer], daemon=True).start()
            return "stream open", time.monotonic() - began
        body = answer.read()
        return f"{answer.status}, {len(body)} B", time.monotonic() - began

    start = time.monotonic()
    try:
        while True:
            if proc.poll() is not None:
                raise SystemExit(f"The engine ended with status {proc.returncode} before it listened.")
            # A request sent while the engine is still starting can wait long for its answer.
            if get("/global/health", False, timeout=2)[0].startswith("200"):
                break
            time.sleep(0.1)
        print(f"listening after {time.monotonic() - start:.1f} s")
        time.sleep(max(0.0, start + args.first - time.monotonic()))
        print(f"{'(none)':10} {reading(proc.pid)}")
        for stage in [s for s in args.stages.split(",") if s]:
            answers = [get(p, stage in ("event", "apievent")) for p in table[stage]]
            time.sleep(args.settle)
            said = "; ".join(f"{a} in {t:.2f} s" for a, t in answers)
            print(f"{stage:10} {reading(proc.pid)}" + (f"  {said}" if said else ""), flush=True)
    finally:
        # An engine that has loaded an instance can outlive SIGTERM for minutes.
        stop(proc, timeout=5)
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
