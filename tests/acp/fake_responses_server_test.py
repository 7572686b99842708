#!/usr/bin/env python3
"""The fake Responses endpoint answers in the documented streamed shape: the event order an
agent's reader depends on, tool calls (plain and inside a namespace), the answer after a
tool's output, and its refusals."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_responses_server.py")


def user(text):
    return {"type": "message", "role": "user", "content": [{"type": "input_text", "text": text}]}


class FakeResponsesServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = subprocess.Popen([sys.executable, SERVER], stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        if not line.strip().isdigit():
            cls.server.kill()
            raise RuntimeError("The fake Responses server did not print its port: %r" % line)
        cls.base = "http://127.0.0.1:%s/v1" % line.strip()

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()

    def post(self, body):
        request = urllib.request.Request(self.base + "/responses", data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=20) as reply:
            self.assertEqual(reply.headers.get_content_type(), "text/event-stream")
            text = reply.read().decode()
        events = []
        for block in text.strip().split("\n\n"):
            fields = dict(line.split(": ", 1) for line in block.split("\n"))
            data = json.loads(fields["data"])
            self.assertEqual(fields["event"], data["type"], "the event name and the payload type differ")
            events.append(data)
        self.assertEqual([e["sequence_number"] for e in events], list(range(len(events))))
        return events

    def test_text_streams_one_word_per_delta_between_the_lifecycle_events(self):
        events = self.post({"model": "m", "stream": True, "input": [user("<env/>"), user("SAY:one two three")]})
        kinds = [e["type"] for e in events]
        self.assertEqual(kinds[0], "response.created")
        self.assertEqual(kinds[-1], "response.completed")
        self.assertEqual(kinds[1], "response.output_item.added")
        self.assertEqual(kinds[-2], "response.output_item.done")
        deltas = [e["delta"] for e in events if e["type"] == "response.output_text.delta"]
        self.assertEqual(deltas, ["one ", "two ", "three "])
        done = events[-2]["item"]
        self.assertEqual(done["content"][0]["text"], "one two three ")
        completed = events[-1]["response"]
        self.assertEqual(completed["status"], "completed")
        self.assertEqual(completed["id"], events[0]["response"]["id"])
        self.assertIn("total_tokens", completed["usage"])

    def test_tool_calls_name_the_offered_tool_and_the_output_is_answered(self):
        tools = [{"type": "function", "name": "exec_command"},
                 {"type": "namespace", "name": "mcp__relay__", "tools": [{"type": "function", "name": "list_files"}]}]
        cases = [
            ("RUN:touch x", ("exec_command", None, {"cmd": "touch x"})),
            ('TOOL:list_files {"path": "."}', ("list_files", "mcp__relay__", {"path": "."})),
        ]
        for prompt, (name, namespace, arguments) in cases:
            with self.subTest(prompt=prompt):
                events = self.post({"model": "m", "stream": True, "tools": tools, "input": [user(prompt)]})
                item = next(e["item"] for e in events if e["type"] == "response.output_item.done")
                self.assertEqual(item["type"], "function_call")
                self.assertEqual((item["name"], item.get("namespace")), (name, namespace))
                self.assertEqual(json.loads(item["arguments"]), arguments)
                follow = [user(prompt), dict(item), {"type": "function_call_output", "call_id": item["call_id"], "output": "a.txt\nb.txt"}]
                again = self.post({"model": "m", "stream": True, "tools": tools, "input": follow})
                text = "".join(e["delta"] for e in again if e["type"] == "response.output_text.delta")
                self.assertEqual(text, "Tool answered: a.txt\nb.txt")

    def test_refusals_are_json_errors(self):
        cases = [
            ({"model": "m", "input": [user("hi")]}, 400, "only streams"),
            ({"model": "m", "stream": True, "input": [user("FAIL:quota gone")]}, 400, "quota gone"),
        ]
        for body, status, text in cases:
            with self.subTest(text=text):
                request = urllib.request.Request(self.base + "/responses", data=json.dumps(body).encode())
                with self.assertRaises(urllib.error.HTTPError) as caught:
                    urllib.request.urlopen(request, timeout=20)
                self.assertEqual(caught.exception.code, status)
                self.assertIn(text, json.loads(caught.exception.read())["error"]["message"])


class SubscriptionBackend(unittest.TestCase):
    """With --tls the server also stands in for the backend of a signed-in Codex account:
    the workspace routing names this server as the account's backend, and a body sent
    compressed with zstd is read like a plain one."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cert, key = (os.path.join(cls.folder.name, n) for n in ("cert.pem", "key.pem"))
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
                       check=True, capture_output=True, timeout=60)
        cls.server = subprocess.Popen([sys.executable, SERVER, "--tls", cert, key, "--account", "ws-1"],
                                      stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        if not line.strip().isdigit():
            cls.server.kill()
            raise RuntimeError("The fake Responses server did not print its port: %r" % line)
        cls.origin = "https://127.0.0.1:%s" % line.strip()
        cls.context = ssl.create_default_context(cafile=cert)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        cls.folder.cleanup()

    def test_the_routing_names_this_server_for_the_account(self):
        with urllib.request.urlopen(self.origin + "/backend-api/wham/accounts/check", timeout=20, context=self.context) as reply:
            answer = json.loads(reply.read())
        self.assertEqual(answer["default_account_id"], "ws-1")
        self.assertEqual(answer["account_ordering"], ["ws-1"])
        [entry] = answer["accounts"]
        self.assertEqual((entry["id"], entry["workspace_backend_origin"]), ("ws-1", self.origin))

    def test_a_zstd_body_is_read(self):
        body = json.dumps({"model": "m", "stream": True, "input": [user("SAY:packed words")]}).encode()
        packed = subprocess.run(["zstd", "-c", "-q"], input=body, capture_output=True, check=True, timeout=30).stdout
        request = urllib.request.Request(self.origin + "/backend-api/codex/responses", data=packed,
                                         headers={"Content-Type": "application/json", "Content-Encoding": "zstd"})
        with urllib.request.urlopen(request, timeout=20, context=self.context) as reply:
            text = reply.read().decode()
        self.assertIn('"delta": "packed "', text)


if __name__ == "__main__":
    unittest.main()
