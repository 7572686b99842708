#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI-compatible Responses endpoint, streamed over SSE.

Serves POST /v1/responses (with "stream": true; a request without it is refused, as the
agents this serves always stream) and GET /v1/models on 127.0.0.1 only. The reply is
scripted from the last user message of the request's `input` and from whether a tool's
output already followed it:

- "RUN:<command>": one call of the agent's shell tool running that command;
- "TOOL:<name part> <json>": one call of the first offered tool whose name holds the part,
  with the JSON object as its arguments (how a test reaches an MCP server's tool);
- "SLOW:<n>": n text deltas, 200 ms apart (a turn to interrupt or to queue behind);
- "STREAM:<n>": n text deltas sent as fast as the socket takes them (the benchmarks);
- "SAY:<text>": that text, one word per delta;
- "STAMP:<n>:<ms>": n deltas, ms milliseconds apart, each the word "s<time>" where time is
  when the delta was written, in milliseconds since the epoch (the latency benchmark);
- "FAIL:<text>": the endpoint answers HTTP 400 with that text as its error message;
- after a tool's output: "Tool answered: " and the first 300 characters of that output;
- anything else: a short final text.

Each streamed answer is the documented event sequence: response.created, then for each
output item response.output_item.added, its deltas (response.output_text.delta or
response.function_call_arguments.delta) and response.output_item.done, then
response.completed with the usage. Every event carries a rising sequence_number.

Prints the chosen port on its first line of standard output, then serves until killed.
Every request body is appended to the file named by --log, one JSON object per line.

With --tls CERT KEY it serves HTTPS and also stands in for the subscription backend a signed-in
Codex account talks to: GET /backend-api/wham/accounts/check answers the workspace routing
of the one account named by --account (its backend origin is this server), and request
bodies compressed with zstd or gzip are decompressed before they are read.
"""
import argparse
import gzip
import itertools
import json
import re
import ssl
import subprocess
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The shell tools an agent may offer, each with how its arguments name the command.
SHELL_TOOLS = {
    "shell": lambda command: {"command": ["bash", "-lc", command]},
    "shell_command": lambda command: {"command": command},
    "exec_command": lambda command: {"cmd": command},
    "bash": lambda command: {"command": command},
}

_ids = itertools.count(1)

# A delta written as the time it leaves the server.
STAMPED = object()


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(part.get("text", "") for part in content if isinstance(part, dict))
    return ""


def output_of(item):
    output = item.get("output", "")
    if isinstance(output, dict):
        output = output.get("content", output)
    if isinstance(output, list):
        output = text_of(output)
    return output if isinstance(output, str) else json.dumps(output)


def offered_tools(body):
    """(namespace, name) of every function the request offers; an agent may group the
    tools of one server under a namespace, and a call of such a tool names it."""
    found = []
    for tool in body.get("tools", []) or []:
        if not isinstance(tool, dict):
            continue
        if tool.get("type") == "namespace":
            found += [(tool.get("name"), t.get("name")) for t in tool.get("tools", []) if isinstance(t, dict)]
        else:
            found.append((None, tool.get("name") or tool.get("type")))
    return found


def plan(body):
    """The answer to `body`: ("text", [deltas], pause), ("call", (namespace, name), arguments) or ("fail", text)."""
    items = body.get("input", [])
    if isinstance(items, str):
        items = [{"type": "message", "role": "user", "content": items}]
    last_user = max((i for i, m in enumerate(items) if m.get("role") == "user"), default=-1)
    outputs = [m for m in items[last_user + 1:] if m.get("type") in ("function_call_output", "custom_tool_call_output")]
    text = text_of(items[last_user].get("content")) if last_user >= 0 else ""
    if outputs:
        return ("text", ["Tool ", "answered: ", output_of(outputs[-1])[:300]], 0)
    offered = offered_tools(body)
    run = re.search(r"RUN:(.+)", text)
    if run:
        for name, arguments in SHELL_TOOLS.items():
            if (None, name) in offered:
                return ("call", (None, name), arguments(run.group(1).strip()))
    tool = re.search(r"TOOL:(\S+)\s*(\{.*\})?", text, re.S)
    if tool:
        for namespace, name in offered:
            if name and tool.group(1) in "%s%s" % (namespace or "", name):
                return ("call", (namespace, name), json.loads(tool.group(2) or "{}"))
        return ("text", ["No offered tool matches %s." % tool.group(1)], 0)
    fail = re.search(r"FAIL:(.+)", text)
    if fail:
        return ("fail", fail.group(1).strip())
    slow = re.search(r"SLOW:(\d+)", text)
    if slow:
        return ("text", ["word%d " % i for i in range(int(slow.group(1)))], 0.2)
    stream = re.search(r"STREAM:(\d+)", text)
    if stream:
        return ("text", ["token%d " % i for i in range(int(stream.group(1)))], 0)
    stamp = re.search(r"STAMP:(\d+):(\d+)", text)
    if stamp:
        return ("text", [STAMPED] * int(stamp.group(1)), int(stamp.group(2)) / 1000)
    say = re.search(r"SAY:(.+)", text)
    if say:
        return ("text", [w + " " for w in say.group(1).split()], 0)
    return ("text", ["The work is finished."], 0)


def events(body, answer):
    """The event sequence of one streamed answer, as (type, payload) pairs; a pause of
    `answer`'s own is kept between text deltas by the caller."""
    response_id = "resp_%d" % next(_ids)
    model = body.get("model", "fake-model")
    response = {"id": response_id, "object": "response", "created_at": int(time.time()),
                "status": "in_progress", "model": model, "output": []}
    yield ("response.created", {"response": response})
    if answer[0] == "call":
        _, (namespace, name), arguments = answer
        item_id, call_id = "fc_%d" % next(_ids), "call_%d" % next(_ids)
        started = {"type": "function_call", "id": item_id, "call_id": call_id, "name": name,
                   "arguments": "", "status": "in_progress"}
        if namespace:
            started["namespace"] = namespace
        yield ("response.output_item.added", {"output_index": 0, "item": started})
        text = json.dumps(arguments)
        yield ("response.function_call_arguments.delta", {"item_id": item_id, "output_index": 0, "delta": text})
        yield ("response.function_call_arguments.done", {"item_id": item_id, "output_index": 0, "arguments": text})
        item = {**started, "arguments": text, "status": "completed"}
    else:
        item_id = "msg_%d" % next(_ids)
        started = {"type": "message", "id": item_id, "role": "assistant", "status": "in_progress", "content": []}
        yield ("response.output_item.added", {"output_index": 0, "item": started})
        part = {"type": "output_text", "text": "", "annotations": []}
        yield ("response.content_part.added", {"item_id": item_id, "output_index": 0, "content_index": 0, "part": part})
        written = []
        for delta in answer[1]:
            # The generator is read as the answer is written, so a stamp is the write time.
            if delta is STAMPED:
                delta = "s%.3f " % (time.time() * 1000)
            written.append(delta)
            yield ("response.output_text.delta",
                   {"item_id": item_id, "output_index": 0, "content_index": 0, "delta": delta, "pause": answer[2]})
        full = "".join(written)
        yield ("response.output_text.done", {"item_id": item_id, "output_index": 0, "content_index": 0, "text": full})
        item = {**started, "status": "completed", "content": [{**part, "text": full}]}
    yield ("response.output_item.done", {"output_index": 0, "item": item})
    usage = {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
             "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}
    yield ("response.completed", {"response": {**response, "status": "completed", "output": [item], "usage": usage}})


def model_catalog(slug):
    """The subscription backend's model catalog with one model, `slug`. Codex offers its
    model the tools an entry of this catalog describes (its shell, patch and search tools,
    and the tool servers it was given); without a catalog it sends the model no tools."""
    return {"models": [{
        "slug": slug, "display_name": "Fake", "description": "The loopback test model.",
        "default_reasoning_level": "medium",
        "supported_reasoning_levels": [{"effort": "medium", "description": "The only level."}],
        "shell_type": "shell_command", "visibility": "list", "minimal_client_version": "0.98.0",
        "supported_in_api": True, "availability_nux": None, "upgrade": None, "priority": 1,
        "base_instructions": "You are a test agent.", "model_messages": None,
        "experimental_supported_tools": [], "supports_reasoning_summaries": False,
        "support_verbosity": False, "default_verbosity": None, "apply_patch_tool_type": "freeform",
        "web_search_tool_type": "text", "input_modalities": ["text"],
        "supports_image_detail_original": False, "truncation_policy": {"mode": "tokens", "limit": 10000},
        "supports_parallel_tool_calls": False, "context_window": 128000, "max_context_window": 128000,
        "auto_compact_token_limit": None, "reasoning_summary_format": "none",
        "default_reasoning_summary": "none", "prefer_websockets": False, "available_in_plans": ["plus"],
        "supports_search_tool": False, "service_tiers": [], "additional_speed_tiers": [],
    }]}


def decoded(data, encoding):
    """The request body without its content encoding (Codex compresses with zstd)."""
    if encoding == "zstd":
        return subprocess.run(["zstd", "-d", "-c", "-q"], input=data, capture_output=True, check=True, timeout=30).stdout
    if encoding == "gzip":
        return gzip.decompress(data)
    return data


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None
    # The account whose workspace routing this server answers, and its own origin.
    account = None
    origin = None

    def log_message(self, *args):
        pass

    def send_json(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        if Handler.account and self.path.split("?")[0].endswith("/accounts/check"):
            entry = {
                "id": Handler.account,
                "name": None,
                "structure": "personal",
                "plan_type": "plus",
                "workspace_backend_origin": Handler.origin,
                "account_routing_override": "us",
            }
            self.send_json({"accounts": [entry], "account_ordering": [Handler.account], "default_account_id": Handler.account})
        elif Handler.account and self.path.split("?")[0].endswith("/codex/models"):
            self.send_json(model_catalog("fake-model"))
        elif self.path.split("?")[0].rstrip("/").endswith("/models"):
            self.send_json({"object": "list", "data": [{"id": "fake-model", "object": "model"}]})
        else:
            self.send_json({"error": {"message": "not found"}}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        try:
            body = json.loads(decoded(self.rfile.read(length), self.headers.get("Content-Encoding", "")) or b"{}")
        except (ValueError, OSError, subprocess.SubprocessError):
            self.send_json({"error": {"message": "The request body is not JSON.", "type": "invalid_request_error"}}, 400)
            return
        if Handler.log_path:
            with open(Handler.log_path, "a") as log:
                log.write(json.dumps({"path": self.path, "body": body}) + "\n")
        if not self.path.split("?")[0].rstrip("/").endswith("/responses"):
            self.send_json({"error": {"message": "not found"}}, 404)
            return
        if body.get("stream") is not True:
            self.send_json({"error": {"message": "This endpoint only streams.", "type": "invalid_request_error"}}, 400)
            return
        answer = plan(body)
        if answer[0] == "fail":
            self.send_json({"error": {"message": answer[1], "type": "invalid_request_error"}}, 400)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            for sequence, (kind, payload) in enumerate(events(body, answer)):
                pause = payload.pop("pause", 0)
                data = json.dumps({"type": kind, "sequence_number": sequence, **payload})
                self.wfile.write(("event: %s\ndata: %s\n\n" % (kind, data)).encode())
                if pause:
                    self.wfile.flush()
                    time.sleep(pause)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            # The agent stopped reading (a cancelled turn): nothing more to send.
            pass
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--account")
    options = parser.parse_args()
    Handler.log_path = options.log
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*options.tls)
        server.socket = context.wrap_socket(server.socket, server_side=True)
        Handler.origin = "https://127.0.0.1:%d" % server.server_address[1]
        Handler.account = options.account
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
