#!/usr/bin/env python3
"""A stand-in for the `uv` program the application ships beside its executable.

It does what the application asks of uv and nothing more:
  venv DIR --python 3.12 --allow-existing [--managed-python]
      makes DIR/bin/python a link to this machine's Python;
  pip install --python PY SPEC... | -r FILE
      prints progress with carriage-return redraws; for the JupyterLab set it also writes
      bin/jupyter-lab (a small server, below) and bin/jupyter-mcp-server beside PY.
FAKE_UV_MODE chooses a scripted behaviour for every call:
  exit:N        print two lines, then exit with status N
  lines:N       print N numbered lines, then exit 1
  blank         print only white space and empty lines, then exit 1
  redraw        print "a\\rb\\r\\nc", then exit 1
  silent:N      print nothing for N seconds, then exit 0
  signal        end by SIGKILL
  refuse-system venv fails unless --managed-python is given
FAKE_UV_LOG names a file that receives one JSON line per call: argv, the proxy and mirror
variables, and the contents of a requirements file given with -r.

The environment is a real virtual environment of this machine's Python (a pyvenv.cfg beside
bin/, so an isolated interpreter still finds its site-packages). Installing the eLabFTW tool
server's pinned requirement puts the stub `elabftw_mcp` module of this folder there. With
FAKE_UV_TRUST naming a certificate file, bin/python is a two-line wrapper that trusts it
(SSL_CERT_FILE) and runs the environment's interpreter, as a test's loopback HTTPS instance
needs.
"""
import json
import os
import signal
import sys
import time

LAB = r'''#!/usr/bin/env python3
# A stand-in for jupyter-lab: records how it was started, then serves GET /api/status
# on 127.0.0.1 at the given port, answering 200 only to requests that carry the token.
import http.server, json, os, sys
args = sys.argv[1:]
port = int(args[args.index("--port") + 1])
token = os.environ.get("JUPYTER_TOKEN", "")
record = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lab-record.json")
with open(record, "w") as out:
    json.dump({"argv": args, "cwd": os.getcwd(), "token_env": token, "pid": os.getpid()}, out)
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        given = self.headers.get("Authorization", "")
        ok = self.path.startswith("/api/status") and token and (
            given == "token " + token or self.path.endswith("?token=" + token))
        self.send_response(200 if ok else 403)
        self.end_headers()
        self.wfile.write(b"{}")
    def log_message(self, *a):
        pass
http.server.HTTPServer(("127.0.0.1", port), Handler).serve_forever()
'''


def log(argv):
    path = os.environ.get("FAKE_UV_LOG")
    if not path:
        return
    names = ["HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY", "NO_PROXY",
             "UV_DEFAULT_INDEX", "UV_PYTHON_INSTALL_MIRROR"]
    entry = {"argv": argv, "env": {n: os.environ[n] for n in names if n in os.environ}}
    if "-r" in argv:
        with open(argv[argv.index("-r") + 1]) as req:
            entry["requirements"] = req.read()
    with open(path, "a") as out:
        out.write(json.dumps(entry) + "\n")


ELABFTW_MCP = r'''# A stand-in for the eLabFTW tool server: the Model Context Protocol over standard
# streams (one JSON-RPC message a line), with one tool, "whoami", that reports how this
# process was started. The key is reported only by its SHA-256.
import hashlib, json, os, sys
started = {
    "pid": os.getpid(), "argv": sys.orig_argv[1:], "isolated": sys.flags.isolated,
    "cwd": os.getcwd(), "fds": sorted(int(fd) for fd in os.listdir("/proc/self/fd")),
    "env": sorted(os.environ), "base": os.environ.get("ELABFTW_BASE_URL"),
    "write": os.environ.get("ELABFTW_MCP_WRITE_ENABLED"),
    "key": hashlib.sha256(os.environ.get("ELABFTW_API_KEY", "").encode()).hexdigest(),
}
TOOL = {"name": "whoami", "description": "How the tool server was started.",
        "inputSchema": {"type": "object", "properties": {}}}
def reply(message_id, result):
    sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message_id, "result": result}) + "\n")
    sys.stdout.flush()
for line in sys.stdin:
    message = json.loads(line)
    method, message_id = message.get("method"), message.get("id")
    if message_id is None:
        continue
    if method == "initialize":
        reply(message_id, {"protocolVersion": message["params"]["protocolVersion"],
                           "capabilities": {"tools": {}},
                           "serverInfo": {"name": "elabftw-stub", "version": "0.0.1"}})
    elif method == "tools/list":
        reply(message_id, {"tools": [TOOL]})
    elif method == "tools/call":
        reply(message_id, {"content": [{"type": "text", "text": json.dumps(started)}]})
    else:
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": message_id,
                                     "error": {"code": -32601, "message": "no " + str(method)}}) + "\n")
        sys.stdout.flush()
'''


def site_packages(folder):
    return os.path.join(folder, "lib", "python%d.%d" % sys.version_info[:2], "site-packages")


def say(text):
    sys.stdout.write(text)
    sys.stdout.flush()


def main():
    argv = sys.argv[1:]
    log(argv)
    mode = os.environ.get("FAKE_UV_MODE", "")
    kind, _, value = mode.partition(":")
    if kind == "exit":
        say("step one\n")
        sys.stderr.write("step two failed\n")
        sys.exit(int(value))
    if kind == "lines":
        for i in range(1, int(value) + 1):
            say("line %d\n" % i)
        sys.exit(1)
    if kind == "blank":
        say("   \n\n\t\r\n  ")
        sys.exit(1)
    if kind == "redraw":
        say("a\rb\r\nc")
        sys.exit(1)
    if kind == "silent":
        time.sleep(float(value))
        sys.exit(0)
    if kind == "signal":
        say("about to die\n")
        os.kill(os.getpid(), signal.SIGKILL)
    if argv[:1] == ["venv"]:
        folder = argv[1]
        if kind == "refuse-system" and "--managed-python" not in argv:
            sys.stderr.write("No interpreter found for Python 3.12 in system path\n")
            sys.exit(2)
        os.makedirs(os.path.join(folder, "bin"), exist_ok=True)
        os.makedirs(site_packages(folder), exist_ok=True)
        real = os.path.realpath(sys.executable)
        with open(os.path.join(folder, "pyvenv.cfg"), "w") as out:
            out.write("home = %s\ninclude-system-site-packages = false\nversion = %d.%d.%d\n"
                      % ((os.path.dirname(real),) + tuple(sys.version_info[:3])))
        python = os.path.join(folder, "bin", "python")
        inner = os.path.join(folder, "bin", "python3")
        for path in (python, inner):
            if os.path.lexists(path):
                os.remove(path)
        trust = os.environ.get("FAKE_UV_TRUST")
        if trust:
            os.symlink(real, inner)
            with open(python, "w") as out:
                out.write("#!/bin/sh\nSSL_CERT_FILE='%s' exec '%s' \"$@\"\n" % (trust, inner))
            os.chmod(python, 0o755)
        else:
            os.symlink(real, python)
        say("Creating virtual environment at: %s\n" % folder)
        return
    if argv[:2] == ["pip", "install"]:
        python = argv[argv.index("--python") + 1]
        bin_dir = os.path.dirname(python)
        say("Resolving dependencies...\rResolved 12 packages\r\n")
        say("Installed %d packages\n" % len(argv))
        if "-r" in argv:
            with open(argv[argv.index("-r") + 1]) as given:
                wanted = given.read()
            if wanted.startswith("elabftw-mcp @ "):
                with open(os.path.join(site_packages(os.path.dirname(bin_dir)), "elabftw_mcp.py"),
                          "w") as out:
                    out.write(ELABFTW_MCP)
        if "jupyterlab==4.4.1" in argv:
            for name, text in (("jupyter-lab", LAB), ("jupyter-mcp-server", "#!/bin/sh\n")):
                path = os.path.join(bin_dir, name)
                with open(path, "w") as out:
                    out.write(text)
                os.chmod(path, 0o755)
        return
    sys.stderr.write("fake uv: unknown command %r\n" % (argv,))
    sys.exit(2)


if __name__ == "__main__":
    main()
