#!/usr/bin/env python3
"""The fake Responses endpoint answers in the documented streamed shape: the event order an
agent's reader depends on, tool calls (plain and inside a namespace), the answer after a
tool's output, and its refusals."""
import json
import os
import subprocess
import sys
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


if __name__ == "__main__":
    unittest.main()
