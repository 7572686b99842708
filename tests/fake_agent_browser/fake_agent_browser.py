#!/usr/bin/env python3
"""A scripted stand-in for agent-browser, for what the real program will not do on demand.

Its behaviour comes from `fake.json` in the folder named by FAKE_AGENT_BROWSER_DIR, and it
records every run in `calls.jsonl` there (arguments, the namespace variable and the proxy
variables) and every
line its tool server read in `mcp_in.jsonl`. The session list lives in `fake.json` itself,
so an `agent_browser_open` served by the tool server is seen by the next session list.

Keys of fake.json (all optional):
  sessions: list of session names (default [])
  session_list, tab_list, tab_close, close, close_all, profiles:
      {"exit": n, "stdout": text, "stderr": text} overriding the command's answer
  tabs: list of tab objects for `tab list` (default one active tab "t1")
  install: {"chunks": [{"stream": "out"|"err", "text": t, "sleep": s}], "exit": n,
            "stall": seconds to sleep silently at the end}
  tools: the tool list the tool server answers (default a small list)
  before: {tool name: [raw lines written before the answer to a call of that tool]}
  call_error: list of tool names answered with isError true
  exit_on: a tool name whose call ends the tool server without an answer
"""
import json
import os
import sys
import time

DIR = os.environ.get("FAKE_AGENT_BROWSER_DIR", ".")
CONFIG = os.path.join(DIR, "fake.json")


def load():
    try:
        with open(CONFIG) as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def save(config):
    tmp = CONFIG + ".tmp"
    with open(tmp, "w") as f:
        json.dump(config, f)
    os.replace(tmp, CONFIG)


def record(name, value):
    with open(os.path.join(DIR, name), "a") as f:
        f.write(json.dumps(value) + "\n")


def answer(override, default_stdout):
    if override is None:
        sys.stdout.write(default_stdout + "\n")
        return 0
    sys.stdout.write(override.get("stdout", default_stdout if override.get("exit", 0) == 0 else ""))
    sys.stderr.write(override.get("stderr", ""))
    return override.get("exit", 0)


DEFAULT_TOOLS = [
    {"name": "agent_browser_open", "description": "Open a page.",
     "inputSchema": {"type": "object", "properties": {"url": {"type": "string"},
                                                      "session": {"type": "string"},
                                                      "headed": {"type": "boolean"}},
                     "required": ["url", "session"], "additionalProperties": False}},
    {"name": "agent_browser_session_list", "description": "List sessions."},
    {"name": "agent_browser_snapshot", "description": "Snapshot."},
]


def serve_mcp():
    for raw in sys.stdin:
        line = raw.strip()
        if not line:
            continue
        record("mcp_in.jsonl", line)
        message = json.loads(line)
        if "id" not in message:
            continue
        config = load()
        method = message.get("method")
        mid = message["id"]
        if method == "initialize":
            result = {"protocolVersion": "2025-06-18", "capabilities": {"tools": {}},
                      "serverInfo": {"name": "fake-agent-browser", "version": "0"}}
        elif method == "tools/list":
            result = {"tools": config.get("tools", DEFAULT_TOOLS)}
        elif method == "tools/call":
            name = message.get("params", {}).get("name", "")
            arguments = message.get("params", {}).get("arguments", {})
            for before in config.get("before", {}).get(name, []):
                sys.stdout.write(before + "\n")
                sys.stdout.flush()
            if config.get("exit_on") == name:
                sys.exit(0)
            is_error = name in config.get("call_error", [])
            if name == "agent_browser_open" and not is_error:
                session = arguments.get("session")
                sessions = config.setdefault("sessions", [])
                if session and session not in sessions:
                    sessions.append(session)
                    save(config)
            result = {"content": [{"type": "text", "text": "done " + name}], "isError": is_error}
        else:
            result = {}
        sys.stdout.write(json.dumps({"jsonrpc": "2.0", "id": mid, "result": result}) + "\n")
        sys.stdout.flush()
    return 0


def main():
    args = sys.argv[1:]
    proxies = {k: v for k, v in os.environ.items() if "proxy" in k.lower()}
    record("calls.jsonl", {"args": args, "namespace": os.environ.get("AGENT_BROWSER_NAMESPACE"),
                           "proxy": proxies})
    config = load()
    if args and args[0] == "mcp":
        return serve_mcp()
    if args == ["install"]:
        install = config.get("install", {})
        for chunk in install.get("chunks", []):
            stream = sys.stderr if chunk.get("stream") == "err" else sys.stdout
            stream.write(chunk.get("text", ""))
            stream.flush()
            time.sleep(chunk.get("sleep", 0))
        time.sleep(install.get("stall", 0))
        return install.get("exit", 0)
    if args == ["profiles", "--json"]:
        return answer(config.get("profiles"), json.dumps({"success": True, "data": []}))
    if args == ["--namespace", "tepwork-desktop", "close", "--all"]:
        return answer(config.get("close_all"), "")
    if args[:2] != ["--namespace", "tepwork-desktop"]:
        sys.stderr.write("unexpected arguments: %r\n" % args)
        return 2
    rest = args[2:]
    session = None
    if rest[:1] == ["--session"]:
        session = rest[1]
        rest = rest[2:]
    if rest[:1] != ["--json"]:
        sys.stderr.write("missing --json: %r\n" % args)
        return 2
    rest = rest[1:]
    if rest == ["session", "list"]:
        sessions = config.get("sessions", [])
        return answer(config.get("session_list"),
                      json.dumps({"success": True, "data": {"sessions": sessions}}))
    if rest == ["tab", "list"]:
        tabs = config.get("tabs", [{"tabId": "t1", "active": True, "url": "about:blank"}])
        return answer(config.get("tab_list"), json.dumps({"success": True, "data": {"tabs": tabs}}))
    if rest[:2] == ["tab", "close"] and len(rest) == 3:
        return answer(config.get("tab_close"), json.dumps({"success": True, "data": {}}))
    if rest == ["close"]:
        config["sessions"] = [s for s in config.get("sessions", []) if s != session]
        save(config)
        return answer(config.get("close"), json.dumps({"success": True, "data": {}}))
    sys.stderr.write("unexpected arguments: %r\n" % args)
    return 2


if __name__ == "__main__":
    sys.exit(main())
