"""The vendors' usage endpoints of the agent accounts' plan windows.

Both routes check the request as the vendor expects it: exactly the headers the client must
send, each once, and no body. Their answers are the vendors' usage shapes; tests script
other statuses through the control port's /script.
"""

cloud = None

CLAUDE_USAGE = {
    "five_hour": {"utilization": 12.5, "resets_at": "2030-01-01T05:00:00+00:00"},
    "seven_day": {"used_percentage": 40, "resets_at": 1893456000},
}
CODEX_USAGE = {
    "plan_type": "plus",
    "rate_limit": {
        "secondary_window": {"used_percent": 30, "limit_window_seconds": 604800,
                             "reset_at": 1893456000000},
        "primary_window": {"used_percent": 5.5, "limit_window_seconds": 18000, "reset_at": 1893400000},
    },
}


def install(module):
    global cloud
    cloud = module


def exactly(handler, name, value):
    values = cloud.header_values(handler, name)
    cloud.require(values == [value], name + " must be exactly " + repr(value))


def claude_usage(handler, body, match):
    cloud.no_body(handler, body)
    cloud.bearer(handler)
    exactly(handler, "anthropic-beta", "oauth-2025-04-20")
    exactly(handler, "user-agent", "claude-code/2.1.0")
    return 200, CLAUDE_USAGE


def codex_usage(handler, body, match):
    cloud.no_body(handler, body)
    cloud.bearer(handler)
    exactly(handler, "user-agent", "codex-cli")
    exactly(handler, "openai-beta", "codex-1")
    exactly(handler, "originator", "Codex Desktop")
    cloud.require(len(cloud.header_values(handler, "chatgpt-account-id")) <= 1,
                  "chatgpt-account-id at most once")
    return 200, CODEX_USAGE


PATTERNS = [
    ("GET", r"/api/oauth/usage", claude_usage),
    ("GET", r"/backend-api/wham/usage", codex_usage),
]
