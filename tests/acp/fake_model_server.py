#!/usr/bin/env python3
"""A loopback stand-in for an OpenAI-compatible chat-completions endpoint.

Serves POST /v1/chat/completions (streamed or not) and GET /v1/models on 127.0.0.1
only. The reply is scripted from the conversation so far:

- the last user message holds "RUN:<command>" and no tool result followed it: one call
  of the "bash" tool with that command;
- the last user message holds "WRITE:<path>" likewise: one call of the "write" tool;
- "CALL:<tool> <json>" likewise: one call of that tool, when it is offered, with that input;
- "ASK:<question>" likewise: one call of the "question" tool offering "Yes" and "No";
- "FAIL:<text>": the provider answers HTTP 400 with that text as its error message;
- "SLOW:<n>": a text streamed as n deltas, 200 ms apart (a turn to interrupt);
- "SAY:<text>": that text, streamed one word per delta;
- "STREAM:<n>:<bytes>:<ms>": a long markdown reply of about that many bytes in n deltas,
  ms milliseconds apart, ending in the line "End of the long reply." (a flood to render);
- "PROPOSE:<json object on one line>": a sentence and that object in a quamor-workflow
  fenced block (a workflow creator's proposal);
- "EDIT:<json object on one line>" (a live editor's builder): the form the conversation's
  "Current form (JSON):" line carries, changed by that object, for the revision its
  "editor_revision:" line names; one call of agent_builder_update with it when that tool is
  offered, else a sentence and the form in one quamor-agent-proposal fenced block;
- "USAGE:<prompt>:<cached>:<completion>": a short text whose answer reports those token
  counts (prompt tokens, the cached part of them, completion tokens), in the agent's own
  request only (one that offers tools), so a title request beside it counts as usual;
- a review request ("Follow your output contract"): a summary and a fenced review block;
- a title request (the engine's title generator): "Scripted conversation";
- anything else: a short final text.

Prints the chosen port on its first line of standard output, then serves until killed.
Every request body is appended to the file named by --log, one JSON object per line.
"""
import argparse
import json
import re
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "".join(part.get("text", "") for part in content if isinstance(part, dict))
    return ""


def write_properties(body):
    for tool in body.get("tools", []) or []:
        function = tool.get("function", {})
        if function.get("name") == "write":
            return function.get("parameters", {}).get("properties", {})
    return {}


def editor_answer(messages, changes):
    """The revision and the changed form of a live editor's turn, read from its context."""
    context = "\n".join(text_of(m.get("content")) for m in messages)
    revision = re.search(r"^editor_revision: (\S+)", context, re.M)
    form = re.search(r"^Current form \(JSON\): (\{.*\})", context, re.M)
    draft = json.loads(form.group(1)) if form else {}
    draft.update(json.loads(changes))
    return (revision.group(1) if revision else ""), draft


def long_reply(count, size):
    """count deltas of about size // count characters each: sentences in paragraphs of ten
    deltas, a heading every hundred, the closing line in the last delta."""
    width = max(8, size // max(count, 1))
    pieces = []
    for i in range(count):
        if i == count - 1:
            pieces.append("\n\nEnd of the long reply.")
            continue
        head = "\n\n## Part %d\n\n" % (i // 100 + 1) if i % 100 == 0 else ("\n\n" if i % 10 == 0 else "")
        piece = head + "Reading %d of the culture: the cells grow well and evenly. " % i + "still growing " * (width // 14 + 1)
        pieces.append(piece[: max(width, len(head) + 12) - 1] + " ")
    return pieces


def plan(body):
    messages = body.get("messages", [])
    # The engine asks for a conversation's title beside its first turn; a fixed title keeps
    # the scripted reply the only place the reply's words show.
    first = messages[0] if messages else {}
    if first.get("role") == "system" and text_of(first.get("content")).startswith("You are a title generator"):
        return ("text", ["Scripted conversation"], 0)
    last_user = max((i for i, m in enumerate(messages) if m.get("role") == "user"), default=-1)
    answered = any(m.get("role") == "tool" for m in messages[last_user + 1:])
    tools = {t.get("function", {}).get("name") for t in body.get("tools", []) or []}
    text = text_of(messages[last_user].get("content")) if last_user >= 0 else ""
    if not answered:
        run = re.search(r"RUN:(.+)", text)
        if run and "bash" in tools:
            return ("tool", "bash", {"command": run.group(1).strip(), "description": "Run it"})
        ask = re.search(r"ASK:(.+)", text)
        if ask and "question" in tools:
            return ("tool", "question", {"questions": [{
                "question": ask.group(1).strip(), "header": "Choice",
                "options": [{"label": "Yes", "description": "Go on"},
                            {"label": "No", "description": "Stop here"}]}]})
        edit = re.search(r"EDIT:(\{.*\})", text)
        if edit and "agent_builder_update" in tools:
            revision, draft = editor_answer(messages, edit.group(1))
            return ("tool", "agent_builder_update", {"editor_draft": json.dumps(draft), "editor_revision": revision})
        call = re.search(r"CALL:([A-Za-z0-9_-]+) (\{.*\})", text)
        if call and call.group(1) in tools:
            return ("tool", call.group(1), json.loads(call.group(2)))
        write = re.search(r"WRITE:(\S+)", text)
        if write and "write" in tools:
            # The engine's write tool names its path "path" in server mode, "filePath" in
            # protocol mode; the key the tool declares is the one sent.
            key = "path" if "path" in write_properties(body) else "filePath"
            return ("tool", "write", {key: write.group(1), "content": "written by the agent\n"})
    fail = re.search(r"FAIL:(.+)", text)
    if fail and not answered:
        return ("fail", fail.group(1).strip(), None)
    slow = re.search(r"SLOW:(\d+)", text)
    if slow and not answered:
        return ("text", ["word%d " % i for i in range(int(slow.group(1)))], 0.2)
    if "Follow your output contract" in text and not answered:
        review = {"findings": [{"level": "warn", "title": "Notes file has no heading"}], "note": "One file checked."}
        return ("text", "Checked the checkpoint.\n\n```review\n" + json.dumps(review) + "\n```", None)
    if re.search(r"USAGE:\d+:\d+:\d+", text) and not answered:
        return ("text", "Counted.", None)
    edit = re.search(r"EDIT:(\{.*\})", text)
    if edit and not answered:
        revision, draft = editor_answer(messages, edit.group(1))
        block = json.dumps({"editor_revision": revision, "editor_draft": draft})
        return ("text", "I updated the form.\n\n```quamor-agent-proposal\n" + block + "\n```\n\nSave when ready.", None)
    propose = re.search(r"PROPOSE:(\{.+\})", text)
    if propose and not answered:
        return ("text", "Here is the map.\n\n```quamor-workflow\n" + propose.group(1) + "\n```", None)
    stream = re.search(r"STREAM:(\d+):(\d+):(\d+)", text)
    if stream and not answered:
        return ("text", long_reply(int(stream.group(1)), int(stream.group(2))), int(stream.group(3)) / 1000)
    say = re.search(r"SAY:(.+)", text)
    if say and not answered:
        return ("text", [w + " " for w in say.group(1).split()], 0)
    return ("text", "The work is finished.", None)


def usage_of(body):
    """The usage the answer reports: one token each, or what a USAGE line asks for."""
    messages = body.get("messages", [])
    last_user = max((i for i, m in enumerate(messages) if m.get("role") == "user"), default=-1)
    text = text_of(messages[last_user].get("content")) if last_user >= 0 else ""
    counts = re.search(r"USAGE:(\d+):(\d+):(\d+)", text)
    if not counts or not body.get("tools") or any(m.get("role") == "tool" for m in messages[last_user + 1:]):
        return {"prompt_tokens": 1, "completion_tokens": 1, "total_tokens": 2}
    prompt, cached, completion = (int(g) for g in counts.groups())
    return {"prompt_tokens": prompt, "completion_tokens": completion, "total_tokens": prompt + completion,
            "prompt_tokens_details": {"cached_tokens": cached}}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = None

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
        if self.path.rstrip("/").endswith("/models"):
            self.send_json({"object": "list", "data": [{"id": "fake-model", "object": "model"}]})
        else:
            self.send_json({"error": "not found"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = json.loads(self.rfile.read(length) or b"{}")
        if Handler.log_path:
            with open(Handler.log_path, "a") as log:
                log.write(json.dumps(body) + "\n")
        if not self.path.rstrip("/").endswith("/chat/completions"):
            self.send_json({"error": "not found"}, 404)
            return
        kind, value, args = plan(body)
        if kind == "fail":
            self.send_json({"error": {"message": value, "type": "invalid_request_error"}}, 400)
            return
        pause = 0
        if kind == "text" and isinstance(value, list):
            pause = args
            if not body.get("stream"):
                value = "".join(value)
        created = int(time.time())
        base = {"id": "chatcmpl-fake", "object": "chat.completion.chunk", "created": created,
                "model": body.get("model", "fake-model")}
        if kind == "tool":
            call = {"index": 0, "id": "call_%d" % created, "type": "function",
                    "function": {"name": value, "arguments": json.dumps(args)}}
            deltas = [{"role": "assistant", "content": None, "tool_calls": [call]}]
            finish = "tool_calls"
        elif isinstance(value, list):
            deltas = [{"role": "assistant", "content": piece} for piece in value]
            finish = "stop"
        else:
            deltas = [{"role": "assistant", "content": value}]
            finish = "stop"
        if not body.get("stream"):
            message = {"role": "assistant", "content": deltas[0].get("content")}
            if kind == "tool":
                message["tool_calls"] = [{k: v for k, v in deltas[0]["tool_calls"][0].items()
                                          if k != "index"}]
            self.send_json({**base, "object": "chat.completion",
                            "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                            "usage": usage_of(body)})
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        chunks = [{**base, "choices": [{"index": 0, "delta": d, "finish_reason": None}]} for d in deltas]
        chunks.append({**base, "choices": [{"index": 0, "delta": {}, "finish_reason": finish}],
                       "usage": usage_of(body)})
        for chunk in chunks:
            self.wfile.write(b"data: " + json.dumps(chunk).encode() + b"\n\n")
            if pause:
                self.wfile.flush()
                time.sleep(pause)
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()
        self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log")
    options = parser.parse_args()
    Handler.log_path = options.log
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
