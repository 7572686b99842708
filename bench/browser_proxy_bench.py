#!/usr/bin/env python3
"""Added latency of the browser tool proxy per gated call.

Usage: bench/browser_proxy_bench.py <build folder> [calls]

Starts agent-browser's tool server twice in the same run, once directly and once behind
`vexa-workbench --browser-mcp`, each with Debian's Chromium and a private HOME, opens a
page served on loopback in a browser of each, then times `agent_browser_get_url` calls
(a gated call: the proxy runs one `session list` process before forwarding it) in
alternating rounds. Prints p50, p99 and the mean for both and the difference, which is
what the proxy adds per call. Every session of the namespace is closed at the end.
"""
import http.server
import json
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

NAMESPACE = "tepwork-desktop"


class Server:
    def __init__(self, argv, env):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        self.buffer = b""
        self.next_id = 0

    def request(self, method, params=None, timeout=120):
        self.next_id += 1
        message = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        if params is not None:
            message["params"] = params
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            while b"\n" in self.buffer:
                line, self.buffer = self.buffer.split(b"\n", 1)
                try:
                    answer = json.loads(line)
                except ValueError:
                    continue
                if answer.get("id") == self.next_id:
                    return answer
            left = deadline - time.monotonic()
            if left <= 0:
                raise SystemExit(f"no answer to {method} within {timeout} s")
            ready, _, _ = select.select([self.proc.stdout], [], [], left)
            if ready:
                chunk = os.read(self.proc.stdout.fileno(), 65536)
                if not chunk:
                    raise SystemExit(f"the tool server ended while {method} was awaited")
                self.buffer += chunk

    def notify(self, method):
        self.proc.stdin.write((json.dumps({"jsonrpc": "2.0", "method": method}) + "\n").encode())
        self.proc.stdin.flush()

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = os.path.abspath(sys.argv[1])
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    exe = os.path.join(build, "bin", "vexa-workbench")
    browser = os.path.join(build, "bin", "agent-browser")
    home = tempfile.mkdtemp(prefix="browser-proxy-bench-")
    env = dict(os.environ, HOME=home, AGENT_BROWSER_EXECUTABLE_PATH="/usr/bin/chromium")
    env.pop("QUAMOR_ACP_BROWSER_LEASE", None)

    class Page(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = b"<html><head><title>bench</title></head><body>bench</body></html>"
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{site.server_address[1]}/"

    direct_env = dict(env, AGENT_BROWSER_NAMESPACE=NAMESPACE)
    runs = {
        "direct": (Server([browser, "mcp", "--tools", "core"], direct_env), "tep-bench-direct"),
        "proxy": (Server([exe, "--browser-mcp", browser, "mcp", "--tools", "core"], env), "tep-bench-proxy"),
    }
    try:
        for server, lease in runs.values():
            server.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                          "clientInfo": {"name": "bench", "version": "1"}})
            server.notify("notifications/initialized")
            opened = server.request("tools/call", {"name": "agent_browser_open",
                                                   "arguments": {"session": lease, "url": url}})
            if opened["result"].get("isError"):
                raise SystemExit(f"open failed: {opened}")
        times = {name: [] for name in runs}
        for i in range(calls):
            order = list(runs) if i % 2 == 0 else list(reversed(list(runs)))
            for name in order:
                server, lease = runs[name]
                started = time.perf_counter()
                answer = server.request("tools/call", {"name": "agent_browser_get_url",
                                                       "arguments": {"session": lease}})
                times[name].append((time.perf_counter() - started) * 1000)
                if answer["result"].get("isError"):
                    raise SystemExit(f"{name} call failed: {answer}")
        load = os.getloadavg()[0]
        print(f"{calls} agent_browser_get_url calls each, load average {load:.2f}")
        for name, values in times.items():
            print(f"  {name:6s} p50 {percentile(values, 50):7.2f} ms  p99 {percentile(values, 99):7.2f} ms"
                  f"  mean {statistics.mean(values):7.2f} ms")
        added = statistics.median(times["proxy"]) - statistics.median(times["direct"])
        print(f"  added by the proxy per gated call (p50 difference): {added:.2f} ms")
    finally:
        for server, _ in runs.values():
            try:
                server.close()
            except Exception:
                server.proc.kill()
        subprocess.run([browser, "--namespace", NAMESPACE, "close", "--all"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        site.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
