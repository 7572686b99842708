#!/usr/bin/env python3
"""The fake cloud starts with its own throwaway authority, answers its control port, keeps
the sign-in states it is told to, follows its scripts and refuses requests of the wrong
shape (so a client that drifts fails its tests instead of passing against a lenient fake)."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_cloud.py")
PREFIX = "quamor_d_"


class FakeCloud(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="fake-cloud-test-")
        cls.server = subprocess.Popen(
            [sys.executable, SERVER, "--state-dir", cls.folder.name, "--device-prefix", PREFIX],
            stdout=subprocess.PIPE, text=True)
        line = cls.server.stdout.readline()
        try:
            cls.info = json.loads(line)
        except ValueError:
            cls.server.kill()
            raise RuntimeError("The fake cloud did not print its ports: %r" % line)
        cls.context = ssl.create_default_context(cafile=cls.info["ca"])

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.server.wait()
        cls.folder.cleanup()

    def setUp(self):
        self.control("POST", "/reset", {})

    def control(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request("http://127.0.0.1:%d%s" % (self.info["control"], path),
                                         data=data, method=method)
        with urllib.request.urlopen(request, timeout=10) as reply:
            return json.loads(reply.read())

    def cloud(self, method, path, body=None, headers=None, scheme="https"):
        port = self.info[scheme]
        data = None if body is None else (body if isinstance(body, bytes) else json.dumps(body).encode())
        request = urllib.request.Request("%s://127.0.0.1:%d%s" % (scheme, port, path), data=data,
                                         method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=10, context=self.context if scheme == "https" else None) as reply:
                return reply.status, reply.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def test_control_port_reports_the_ports_and_a_private_key(self):
        health = self.control("GET", "/health")
        self.assertEqual(health["https"], self.info["https"])
        self.assertEqual(os.stat(os.path.join(self.folder.name, "server.key")).st_mode & 0o777, 0o600)
        # The authority it printed is the one that signed the served certificate.
        status, _ = self.cloud("GET", "/nowhere")
        self.assertEqual(status, 404)

    def test_sign_in_states_follow_the_control_port(self):
        json_headers = {"Content-Type": "application/json"}
        status, text = self.cloud("POST", "/api/desktop/device/start", {"label": "lab-pc"}, json_headers)
        self.assertEqual(status, 200)
        start = json.loads(text)
        self.assertEqual(list(start), ["device_code", "user_code", "verification_uri",
                                       "verification_uri_complete", "expires_in", "interval"])
        poll = {"device_code": start["device_code"]}
        self.assertEqual(self.cloud("POST", "/api/desktop/device/poll", poll, json_headers),
                         (400, json.dumps({"error": "authorization_pending"})))
        approved = self.control("POST", "/device", {"action": "approve"})
        status, text = self.cloud("POST", "/api/desktop/device/poll", poll, json_headers)
        self.assertEqual(status, 200)
        device = json.loads(text)
        self.assertTrue(device["access_token"].startswith(PREFIX))
        self.assertEqual(device, approved["device"])
        # The token it issued opens the account route; nothing else does.
        bearer = {"Authorization": "Bearer " + device["access_token"]}
        status, text = self.cloud("GET", "/api/desktop/lab/account", None, bearer)
        self.assertEqual((status, json.loads(text)["lab_name"]), (200, "Fake Lab"))
        self.assertEqual(self.cloud("GET", "/api/desktop/lab/account", None,
                                    {"Authorization": "Bearer " + PREFIX + "forged"})[0], 401)
        for action, code in (("deny", "access_denied"), ("expire", "expired_token")):
            self.control("POST", "/device", {"action": action})
            self.assertEqual(self.cloud("POST", "/api/desktop/device/poll", poll, json_headers),
                             (400, json.dumps({"error": code})))

    def test_requests_of_the_wrong_shape_are_refused_and_logged(self):
        cases = [
            ("no content type", "POST", "/api/desktop/device/start", {"label": "x"}, {}),
            ("extra member", "POST", "/api/desktop/device/start", {"label": "x", "more": 1},
             {"Content-Type": "application/json"}),
            ("authorization on sign-in", "POST", "/api/desktop/device/poll", {"device_code": "d"},
             {"Content-Type": "application/json", "Authorization": "Bearer x"}),
            ("content type without a body", "GET", "/api/desktop/lab/account", None,
             {"Authorization": "Bearer x", "Content-Type": "application/json"}),
            ("models with another content type", "GET", "/api/llm/v1/models", None,
             {"Authorization": "Bearer x", "Content-Type": "text/plain"}),
        ]
        for name, method, path, body, headers in cases:
            with self.subTest(name):
                status, text = self.cloud(method, path, body, headers)
                self.assertEqual(status, 400)
                self.assertEqual(json.loads(text)["error"]["code"], "fake_rejected")
        log = self.control("GET", "/requests")
        self.assertEqual(len(log), len(cases))
        self.assertTrue(all("rejected" in entry for entry in log))

    def test_scripts_answer_in_turn_and_keep_the_last(self):
        self.control("POST", "/script", {"method": "GET", "path": "/api/desktop/lab/account", "answers": [
            {"status": 403, "body": {"error": "forbidden"}},
            {"mode": "html200"}]})
        token = self.control("POST", "/token")["token"]
        bearer = {"Authorization": "Bearer " + token}
        self.assertEqual(self.cloud("GET", "/api/desktop/lab/account", None, bearer)[0], 403)
        for _ in range(2):
            status, text = self.cloud("GET", "/api/desktop/lab/account", None, bearer)
            self.assertEqual(status, 200)
            self.assertIn("<html>", text)
        # A scripted answer does not excuse a wrong request.
        self.assertEqual(self.cloud("GET", "/api/desktop/lab/account", None, {})[0], 400)

    def test_the_brain_keeps_added_documents_and_forced_answers(self):
        lab = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f63"
        brain = "/api/desktop/lab/projects/%s/brain" % lab
        token = self.control("POST", "/token")["token"]
        headers = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
        get = {"Authorization": "Bearer " + token}
        self.assertEqual(self.cloud("GET", brain, None, get)[0], 404)
        self.control("POST", "/module/biome_project", {"id": lab})
        self.control("POST", "/module/brain_setup", {"id": lab, "enabled": True,
                                                      "documents": [["notion-brain", "p0"]]})
        adds = [
            {"action": "addSource", "source": "elabftw", "id": "https://lab.example/items/4",
             "place": "https://lab.example", "title": "T", "modifiedAt": None, "format": "markdown",
             "text": "x"},
            {"action": "addNotion", "page": "p1", "place": "w"},
            {"action": "addService", "service": "gmail", "id": "m1", "name": "Mail"},
        ]
        self.control("POST", "/module/brain_force", {"id": lab, "sourceId": "m1", "answers": [503, "html200"]})
        for add, status in zip(adds, [200, 200, 503]):
            self.assertEqual(self.cloud("POST", brain, add, headers)[0], status)
        status, text = self.cloud("POST", brain, adds[2], headers)
        self.assertEqual(status, 200)
        self.assertIn("<html>", text)
        self.assertEqual(self.cloud("POST", brain, adds[2], headers), (200, "{}"))
        status, text = self.cloud("GET", brain, None, get)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(text), {"enabled": True, "role": "admin", "documents": [
            {"inBrain": True, "origin": o, "sourceId": i} for o, i in [
                ("notion-brain", "p0"), ("elabftw", "https://lab.example/items/4"),
                ("notion-brain", "p1"), ("service:gmail", "m1")]]})
        self.assertEqual(self.control("POST", "/module/brain_documents", {"id": lab})["documents"],
                         [adds[0], adds[1], adds[2]])
        # Drifted bodies are refused; the biome's own brain actions still pass.
        for wrong in [dict(adds[1], extra=1), dict(adds[0], id="4")]:
            self.assertEqual(self.cloud("POST", brain, wrong, headers)[0], 400)
        self.assertEqual(self.cloud("POST", brain, {"action": "add", "paths": ["a"]}, headers)[0], 200)
        # A viewer, then a brain switched off, are refused.
        self.control("POST", "/module/brain_setup", {"id": lab, "role": "viewer"})
        self.assertEqual(self.cloud("POST", brain, adds[1], headers)[0], 403)
        self.control("POST", "/module/brain_setup", {"id": lab, "role": "admin", "enabled": False})
        self.assertEqual(self.cloud("POST", brain, adds[1], headers)[0], 409)
        self.control("POST", "/module/brain_force", {"id": lab, "answers": [404]})
        self.assertEqual(self.cloud("GET", brain, None, get)[0], 404)
        self.assertEqual(json.loads(self.cloud("GET", brain, None, get)[1])["enabled"], False)

    def test_held_answers_wait_for_a_release(self):
        self.control("POST", "/script", {"method": "GET", "path": "/held-route", "answer": {
            "hold": True, "status": 200, "body": "late"}})
        answers = []
        thread = threading.Thread(target=lambda: answers.append(self.cloud("GET", "/held-route")))
        thread.start()
        deadline = time.monotonic() + 10
        while self.control("GET", "/held")["holding"] != 1:
            self.assertLess(time.monotonic(), deadline, "the request was never held")
            time.sleep(0.02)
        self.assertEqual(answers, [])
        self.control("POST", "/release", {})
        thread.join(10)
        self.assertEqual(answers, [(200, "late")])
        self.assertEqual(self.control("GET", "/held")["holding"], 0)

    def test_chunked_answers_and_relayed_streams(self):
        self.control("POST", "/script", {"method": "POST", "path": "/api/desktop/lab/search", "answer": {
            "status": 200, "headers": {"Content-Type": "application/json"},
            "chunks": [{"data": "{\"results\":"}, {"data": "[]}", "pause": 0.05}]}})
        token = self.control("POST", "/token")["token"]
        relay = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}
        search = {"query": "q", "projectId": "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60"}
        self.assertEqual(self.cloud("POST", "/api/desktop/lab/search", search, relay),
                         (200, "{\"results\":[]}"))
        status, text = self.cloud("POST", "/api/llm/v1/chat/completions",
                                  {"model": "m", "stream": True,
                                   "messages": [{"role": "user", "content": "SAY:hello there"}]}, relay)
        self.assertEqual(status, 200)
        self.assertIn("hello ", text)
        self.assertTrue(text.rstrip().endswith("data: [DONE]"))

    def test_plain_http_serves_the_same_routes(self):
        status, _ = self.cloud("POST", "/api/desktop/device/start", {"label": "x"},
                               {"Content-Type": "application/json"}, scheme="http")
        self.assertEqual(status, 200)
        self.assertEqual(self.control("GET", "/requests")[0]["scheme"], "http")


if __name__ == "__main__":
    unittest.main()
