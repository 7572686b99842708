#!/usr/bin/python3
"""Stores a signed-in Codex account's credential for one profile folder, offline.

Codex keeps a subscription sign-in in the Secret Service when its profile asks for the
keyring store: one item of service "Codex Auth" whose user name is "cli|" and the first 16
hexadecimal digits of the SHA-256 of the profile folder's canonical path, holding the
sign-in record as JSON. This writes such an item on the session bus the caller names
(DBUS_SESSION_BUS_ADDRESS), with an identity token that carries the given e-mail and
workspace account, so that `codex app-server` reports that account. The tokens are
made up: they only ever reach the loopback stand-in of the vendor's backend.

    codex_account.py PROFILE_FOLDER EMAIL ACCOUNT_ID

Debian's python3 with its GObject bindings and libsecret's introspection data.
"""
import base64
import datetime
import hashlib
import json
import os
import sys

import gi

gi.require_version("Secret", "1")
from gi.repository import Secret  # noqa: E402


def b64url(value):
    return base64.urlsafe_b64encode(json.dumps(value).encode()).decode().rstrip("=")


def main():
    folder, email, account = sys.argv[1:4]
    claims = {
        "email": email,
        "https://api.openai.com/auth": {
            "chatgpt_plan_type": "plus",
            "chatgpt_account_id": account,
            "chatgpt_user_id": "user-" + account,
        },
        "exp": 4102444800,
    }
    token = "%s.%s.unsigned" % (b64url({"alg": "none", "typ": "JWT"}), b64url(claims))
    now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.%fZ")
    record = {
        "auth_mode": "chatgpt",
        "OPENAI_API_KEY": None,
        "tokens": {"id_token": token, "access_token": token, "refresh_token": "refresh-" + account, "account_id": account},
        "last_refresh": now,
    }
    digest = hashlib.sha256(os.path.realpath(folder).encode()).hexdigest()
    user = "cli|" + digest[:16]
    schema = Secret.Schema.new(
        "org.freedesktop.Secret.Generic",
        Secret.SchemaFlags.DONT_MATCH_NAME,
        {name: Secret.SchemaAttributeType.STRING for name in ("service", "username", "target", "application")},
    )
    attributes = {"service": "Codex Auth", "username": user, "target": "default", "application": "rust-keyring"}
    if not Secret.password_store_sync(schema, attributes, Secret.COLLECTION_DEFAULT, "Codex Auth " + user, json.dumps(record), None):
        sys.exit("The Secret Service did not store the Codex credential.")
    print(user, flush=True)


if __name__ == "__main__":
    main()
