#!/usr/bin/env python3
"""The preview server against nginx serving the same files (one worker, sendfile on, its
default keep-alive: both servers keep a file's HTTP/1.1 connection open for the next
request), driven by wrk side by side in the same run.

Usage: bench/gateway_bench.py [build folder]   (default build/dev; needs wrk and nginx,
which scripts/setup installs; never part of the test run)

Rows: 16 KiB files and 1 MiB files at -c32 and -c256, 64 KiB Range slices of a 1 MiB
file, and -c1 latency. Columns: requests per second, bytes per second, p50 and p99.
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "dev")
SERVE = os.path.join(BUILD, "bench", "preview_serve")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def seconds(text):
    # wrk writes latencies in us, ms, s, and m or h once they pass a minute.
    found = re.match(r"([\d.]+)(us|ms|s|m|h)", text)
    if not found:
        raise RuntimeError("wrk wrote a latency this script cannot read: %r" % text)
    value, unit = found.groups()
    return float(value) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, "m": 60.0, "h": 3600.0}[unit]


def size(text):
    value, unit = re.match(r"([\d.]+)([KMG]?B)", text).groups()
    return float(value) * {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}[unit]


def wrk(url, connections, header=None):
    args = ["wrk", "-t%d" % min(2, connections), "-c%d" % connections, "-d5s", "--latency", url]
    if header:
        args[1:1] = ["-H", header]
    run = subprocess.run(args, capture_output=True, text=True)
    out = run.stdout
    if not re.search(r"Requests/sec", out):
        raise RuntimeError("wrk failed on %s: %s %s" % (url, out, run.stderr))
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bps = size(re.search(r"Transfer/sec:\s+(\S+)", out).group(1))
    # The distribution's own lines: the thread statistics above them end in a percentage
    # too ("99.99%"), which an unanchored pattern would take for the 99th percentile.
    p50 = seconds(re.search(r"^\s*50%\s+(\S+)", out, re.M).group(1))
    p99 = seconds(re.search(r"^\s*99%\s+(\S+)", out, re.M).group(1))
    return rps, bps, p50, p99


def main():
    for tool in ("wrk", "nginx"):
        if not shutil.which(tool) and not os.path.exists("/usr/sbin/" + tool):
            sys.exit(tool + " is missing: run scripts/setup")
    work = tempfile.mkdtemp(prefix="gateway-bench-")
    try:
        with open(os.path.join(work, "small.bin"), "wb") as f:
            f.write(os.urandom(16384))
        with open(os.path.join(work, "big.bin"), "wb") as f:
            f.write(os.urandom(1 << 20))
        serve = subprocess.Popen([SERVE, work, "small.bin", "big.bin"], stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, text=True)
        preview = {"small": serve.stdout.readline().strip(), "big": serve.stdout.readline().strip()}
        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write("worker_processes 1; daemon off; pid %s/nginx.pid; error_log %s/error.log;\n"
                    "events { worker_connections 4096; }\n"
                    "http { sendfile on; access_log off;\n"
                    "  client_body_temp_path %s; proxy_temp_path %s; fastcgi_temp_path %s;\n"
                    "  uwsgi_temp_path %s; scgi_temp_path %s;\n"
                    "  server { listen 127.0.0.1:%d; root %s; } }\n"
                    % (work, work, work, work, work, work, work, port, work))
        nginx = subprocess.Popen([shutil.which("nginx") or "/usr/sbin/nginx", "-c", conf,
                                  "-p", work], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        base = "http://127.0.0.1:%d/" % port
        rows = [
            ("16 KiB, c32", "small", 32, None),
            ("16 KiB, c256", "small", 256, None),
            ("1 MiB, c32", "big", 32, None),
            ("1 MiB, c256", "big", 256, None),
            ("64 KiB Range of 1 MiB, c32", "big", 32, "Range: bytes=65536-131071"),
            ("16 KiB, c1", "small", 1, None),
        ]
        print("%-28s %-8s %12s %12s %10s %10s" % ("load", "server", "req/s", "MB/s", "p50 ms", "p99 ms"))
        try:
            for name, key, connections, header in rows:
                for server, url in (("preview", preview[key]), ("nginx", base + key + ".bin")):
                    try:
                        rps, bps, p50, p99 = wrk(url, connections, header)
                    except RuntimeError as error:
                        print("%-28s %-8s %s" % (name, server, error), flush=True)
                        continue
                    print("%-28s %-8s %12.0f %12.1f %10.3f %10.3f"
                          % (name, server, rps, bps / 1e6, p50 * 1e3, p99 * 1e3), flush=True)
        finally:
            nginx.terminate()
            nginx.wait()
            serve.stdin.close()
            serve.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
