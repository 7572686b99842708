#include "core/agent_tools/relay.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "core/base/json.hpp"

namespace tep_core::acp_tools {
namespace {

// Runs the loop over `input`; answers what it wrote and its outcome ("ok" or the message).
struct Run {
  std::string output;
  std::string outcome;
  // Shows whether a message was forwarded: it stays 0 when the loop answers or skips everything
  // itself.
  int posts = 0;
};

// Gives the same prepared answer to every post and ignores the body that was sent. The input must
// bring its own line feeds, which lets a test leave out the last one.
Run relay(const std::string& input,
          Relayed answer = {Relayed::Kind::Answer, R"({"relayed":true})"}) {
  std::istringstream in(input);
  std::ostringstream out;
  Run run;
  auto status = proxy_io(in, out, [&](const std::string&) {
    ++run.posts;
    return answer;
  });
  run.output = out.str();
  run.outcome = status ? "ok" : status.error().message();
  return run;
}

TEST(RelayLoop, AnswersItselfOrRelays) {
  struct Case {
    std::string line;
    std::string output;
    int posts;
  };
  // The ids 7, "7" and 1.5 must come back with type and value unchanged. The four cases with empty
  // output are the skipped messages: two without an id, one with a null id and one batch.
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       R"({"jsonrpc":"2.0","id":7,"result":{"protocolVersion":"2025-11-25","capabilities":{"tools":{}},"serverInfo":{"name":"quamor","version":"0.10.10"}}})"
       "\n",
       0},
      {R"({"id":"7","method":"initialize","params":{"protocolVersion":5}})",
       R"({"jsonrpc":"2.0","id":"7","result":{"protocolVersion":"2024-11-05","capabilities":{"tools":{}},"serverInfo":{"name":"quamor","version":"0.10.10"}}})"
       "\n",
       0},
      {R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})",
       R"({"jsonrpc":"2.0","id":1.5,"result":{}})"
       "\n",
       0},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "", 0},
      {R"({"jsonrpc":"2.0","method":"tools/list"})", "", 0},
      {R"({"jsonrpc":"2.0","id":null,"method":"tools/list"})", "", 0},
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/list"}])", "", 0},
      {R"({"jsonrpc":"2.0","id":2,"method":"resources/list"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not available"}})"
       "\n",
       0},
      {R"({"jsonrpc":"2.0","id":2,"method":7})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not available"}})"
       "\n",
       0},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
       R"({"relayed":true})"
       "\n",
       1},
  };
  for (const auto& c : cases) {
    auto run = relay(c.line + "\n");
    EXPECT_EQ(run.output, c.output) << c.line;
    EXPECT_EQ(run.posts, c.posts) << c.line;
    // Also holds for skipped messages: the loop read on to the end of input instead of failing.
    EXPECT_EQ(run.outcome, "ok") << c.line;
  }
  // A last line without a line feed is handled like the others.
  EXPECT_EQ(relay(R"({"id":1,"method":"ping"})").output, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                                                         "\n");
}

TEST(RelayLoop, TheHandshakeSettlesOnAVersionTheRelaySpeaks) {
  // The client's revision when the relay speaks it; otherwise the newest it speaks, never
  // an echo of a revision it knows nothing of.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"("2024-11-05")", "2024-11-05"},
      {R"("2025-03-26")", "2025-03-26"},
      {R"("2025-06-18")", "2025-06-18"},
      {R"("2025-11-25")", "2025-11-25"},
      {R"("1999-01-01")", "2025-11-25"},
      {R"("2099-12-31")", "2025-11-25"},
      {R"("")", "2025-11-25"},
      {R"("2025-06-18 ")", "2025-11-25"},
      {"null", "2024-11-05"},
  };
  // `offered` is raw JSON spliced into the request, so strings bring their own quotes and null can
  // be tried as well.
  for (const auto& [offered, expected] : cases) {
    auto run =
        relay(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)" +
              offered + "}}\n");
    auto answer = json::parse(run.output);
    ASSERT_TRUE(answer) << run.output;
    EXPECT_EQ((*answer)["result"]["protocolVersion"], expected) << offered;
  }
  // Without any params the revision is missing altogether, which must give the oldest one, just as
  // null does.
  auto bare = json::parse(relay(R"({"jsonrpc":"2.0","id":1,"method":"initialize"})"
                                "\n")
                              .output);
  // An answer that did not parse becomes a null Json here, so the comparison fails instead of
  // reading an empty result.
  EXPECT_EQ(bare.value_or(Json())["result"]["protocolVersion"], "2024-11-05");
}

TEST(RelayLoop, HostFailuresAndFatalEnds) {
  const std::string call = R"({"jsonrpc":"2.0","id":4,"method":"tools/list"})"
                           "\n";
  // The call is sent twice to show that the loop survives a -32000 answer and posts again.
  auto unavailable = relay(call + call, Relayed{Relayed::Kind::Unavailable, ""});
  EXPECT_EQ(
      unavailable.output,
      std::string(
          R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Quamor tools permission expired or the app is unavailable"}})"
          "\n") +
          R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"Quamor tools permission expired or the app is unavailable"}})"
          "\n");
  EXPECT_EQ(unavailable.outcome, "ok");
  // An empty body is no JSON, so it ends the loop even though the post itself succeeded.
  EXPECT_EQ(relay(call, Relayed{Relayed::Kind::Answer, ""}).outcome,
            "Invalid Quamor tools response");
  EXPECT_EQ(relay(call, Relayed{Relayed::Kind::TooLarge, ""}).outcome,
            "Quamor tools response too large");
  EXPECT_EQ(relay(call, Relayed{Relayed::Kind::ReadFailed, ""}).outcome,
            "Could not read Quamor tools response");
  // A blank line is a parse failure and ends the loop; it is not skipped like a notification.
  EXPECT_EQ(relay("\n").outcome, "Invalid MCP request");
  EXPECT_EQ(relay("  \n").outcome, "Invalid MCP request");
  // 65,536 bytes with the line feed pass; one more is too large.
  const std::string head = R"({"id":1,"method":"ping","pad":")";
  // The 3 bytes set aside are the closing quote, the brace and the line feed, which brings the
  // total to 65,536. Setting aside 2 in the last check makes the line one byte longer.
  const std::string fits = head + std::string(65536 - head.size() - 3, 'x') + "\"}\n";
  ASSERT_EQ(fits.size(), 65536u);
  EXPECT_EQ(relay(fits).outcome, "ok");
  EXPECT_EQ(relay(head + std::string(65536 - head.size() - 2, 'x') + "\"}\n").outcome,
            "MCP request too large");
}

TEST(RelayEndpoint, OnlyTheLocalHostsEndpoint) {
  const struct {
    const char* url;
    std::optional<bool> local;
  } cases[] = {
      {"http://127.0.0.1:4312/mcp", true},
      {"HTTP://127.0.0.1:04312/mcp", true},
      {"http://127.1:4312/mcp", true},  // read as 127.0.0.1; the host's Host check refuses it
      {"http://0x7f.0.0.1:4312/mcp", true},
      {"http://2130706433:4312/mcp", true},
      {"http://127.0.0.1:4312/x/../mcp", true},
      {"http://localhost:4312/mcp", false},
      {"http://[::1]:4312/mcp", false},
      {"https://127.0.0.1:4312/mcp", false},
      {"http://127.0.0.1/mcp", false},
      {"http://127.0.0.1:80/mcp", false},
      {"http://127.0.0.1:0/mcp", false},
      {"http://127.0.0.1:4312/mcp/", false},
      {"http://127.0.0.1:4312/", false},
      {"http://127.0.0.1:4312/mcp?x", false},
      {"http://127.0.0.1:4312/mcp#f", false},
      {"http://user@127.0.0.1:4312/mcp", false},
      {"http://:pw@127.0.0.1:4312/mcp", false},
      {"ftp://127.0.0.1:4312/mcp", false},
      {"not a url", std::nullopt},
      {"http://127.0.0.1:99999/mcp", std::nullopt},
      {"http://256.0.0.1:4312/mcp", std::nullopt},
  };
  // Compares the optionals themselves, so false and nothing do not pass for each other.
  for (const auto& c : cases) EXPECT_EQ(local_endpoint(c.url), c.local) << c.url;
}

}  // namespace
}  // namespace tep_core::acp_tools
