#include "core/connectors/composio.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include <gtest/gtest.h>

#include "core/base/files.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/cloud/gate.hpp"
#include "core/cloud/testing/signed_in.hpp"

namespace tep_core::composio {
namespace {

namespace fs = std::filesystem;
using cloud::SweepError;

// The settings' checks in order, over the shared fake cloud, with the cloud call seen
// through its seam where the test looks at what it was handed.
class ComposioSettings : public cloud::testing::CloudAccountTest {
 protected:
  // A file that is absent and one that cannot be read both give nullopt.
  std::optional<std::string> beta_file() {
    auto text = read_whole_file(env_.data_dir() / kBetaFile);
    return text ? *text : std::nullopt;
  }
  // Writes the file directly and not through settings, so a test can also store text that settings
  // would never write, such as "true\n".
  void beta(const std::string& text) {
    fs::create_directories(env_.data_dir());
    ASSERT_TRUE(write_atomic(env_.data_dir() / kBetaFile, text));
  }
  // What one cloud call was handed. The path is copied into a string because the view need not
  // outlive the call.
  struct Seen {
    std::string path;
    Json body;
    std::chrono::milliseconds timeout{0};
  };
  // Records the call and then makes the real one, so the fake cloud still answers and both ends
  // can be examined. The lambda holds this fixture, which must outlive it.
  CloudCall seam() {
    return [this](std::string_view base, std::string_view token, std::string_view path,
                  const Json& body, std::chrono::milliseconds timeout) {
      seen_.push_back({std::string(path), body, timeout});
      return post_to_cloud(base, token, path, body, timeout);
    };
  }
  std::vector<Seen> seen_;
};

// Follows the switch through its file: no file reads as off, and a write leaves exactly "true" or
// "false".
TEST_F(ComposioSettings, TheBetaSwitchIsWrittenExactlyAndReadStrictly) {
  const auto enabled = [&](const Json& request) { return settings(env_, request); };
  EXPECT_EQ(enabled(Json{{"action", "beta"}}).value(), (Json{{"enabled", false}}));
  fs::create_directories(env_.data_dir());
  EXPECT_EQ(enabled(Json{{"action", "beta"}, {"enabled", true}}).value(),
            (Json{{"enabled", true}}));
  EXPECT_EQ(beta_file(), "true");
  // Null counts as a given value and is refused like a number or a string. After each refusal the
  // file must still hold what was there before.
  for (const Json& bad : {Json(nullptr), Json(5), Json("true")}) {
    EXPECT_EQ(enabled(Json{{"action", "beta"}, {"enabled", bad}}).error(),
              SweepError::make(400, "invalid_preference", "Expected a boolean."));
    EXPECT_EQ(beta_file(), "true");
  }
  EXPECT_EQ(enabled(Json{{"action", "beta"}, {"enabled", false}}).value(),
            (Json{{"enabled", false}}));
  EXPECT_EQ(beta_file(), "false");
  // One newline too many is enough to turn the switch off, for the direct reader and for settings
  // alike.
  beta("true\n");
  EXPECT_FALSE(beta_enabled(env_));
  EXPECT_EQ(enabled(Json{{"action", "beta"}}).value(), (Json{{"enabled", false}}));
  // The switch needs neither the cloud switch nor a sign-in.
  EXPECT_TRUE(fake_->requests().empty());
}

// Each step removes just the obstacle last reported, so the next error proves which check follows.
TEST_F(ComposioSettings, ChecksComeInOrder) {
  const SweepError off =
      SweepError::make(404, "connector_beta_off", "Enable connected services in Beta features.");
  // While the switch is off, an unknown action and even a null request get the 404: the switch is
  // checked before the action.
  EXPECT_EQ(settings(env_, Json{{"action", "status"}}).error(), off);
  EXPECT_EQ(settings(env_, Json{{"action", "nonsense"}}).error(), off);
  EXPECT_EQ(settings(env_, nullptr).error(), off);
  beta("true");
  const SweepError invalid = SweepError::make(400, "invalid_action", "Unknown connector action.");
  // Wrong case, a number as the action, and requests that are no objects at all end in the same
  // 400.
  for (const Json& request : {Json{{"action", "nonsense"}}, Json{{"action", "Status"}},
                              Json{{"action", 5}}, Json(nullptr), Json::array()})
    EXPECT_EQ(settings(env_, request).error(), invalid) << request.dump();
  // The cloud switch before the sign-in.
  EXPECT_EQ(settings(env_, Json{{"action", "connect"}, {"provider", "notion"}}).error(),
            SweepError::make(403, "cloud_disabled", "Enable Quamor Cloud to connect an account."));
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  EXPECT_EQ(settings(env_, Json{{"action", "status"}}).error(),
            SweepError::make(401, "signed_out", "Sign in to Quamor to connect an account."));
  sign_in();
  // The account is signed in but its credential cannot be read, which must show as 503 and not as
  // signed out.
  keychain().fail_next(platform::MemoryCredentials::Op::Get, -1);
  EXPECT_EQ(settings(env_, Json{{"action", "status"}}).error(),
            SweepError::make(503, "credentials_unavailable", "Could not read the Quamor account."));
  keychain().fail_next(platform::MemoryCredentials::Op::Get, 0);
  // The list is not required to be empty; what matters is that nothing went to the connector path,
  // since each request above stopped at a check.
  for (const auto& request : fake_->requests())
    EXPECT_NE(request["target"], "/api/desktop/lab/composio");
}

TEST_F(ComposioSettings, RelayedActionsGoWholeWithTheirTimeOuts) {
  beta("true");
  ASSERT_TRUE(cloud::set_enabled(env_, cloud::Switch::On));
  sign_in();
  // The key "extra" means nothing to settings and must still arrive, because the request is passed
  // on whole.
  const Json pages{{"action", "notionPages"}, {"workspace", "w1"}, {"extra", {1, 2}}};
  auto got = settings(env_, pages, seam());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ((*got)["pages"][0]["title"], "Protocols");
  ASSERT_TRUE(settings(env_, Json{{"action", "notionWorkspaces"}}, seam()));
  ASSERT_TRUE(settings(env_, Json{{"action", "status"}}, seam()));
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[0].path, "/api/desktop/lab/composio");
  EXPECT_EQ(seen_[0].body, pages);
  // Only notionPages gets two minutes; the two other actions get one.
  EXPECT_EQ(seen_[0].timeout, std::chrono::seconds(120));
  EXPECT_EQ(seen_[1].timeout, std::chrono::seconds(60));
  EXPECT_EQ(seen_[2].timeout, std::chrono::seconds(60));
  // The body reached the cloud exactly as given.
  bool found = false;
  // The path is compared first, so only connector bodies are parsed. A body that is no JSON
  // becomes null and cannot match.
  for (const auto& request : fake_->requests())
    if (request["target"] == "/api/desktop/lab/composio" &&
        json::parse(request["body"].get<std::string>()).value_or(Json()) == pages)
      found = true;
  EXPECT_TRUE(found) << fake_->requests().dump();

  // Queues a refusal for the next call. Its status and code must come back as the cloud gave them,
  // not replaced by a general error.
  fake_->control("POST", "/module/composio_next",
                 Json{{"answers", Json::array({Json{{"status", 409},
                                                    {"body",
                                                     {{"error",
                                                       {{"code", "notion_not_connected"},
                                                        {"message", "Connect Notion."}}}}}}})}});
  auto refused = settings(env_, Json{{"action", "notionWorkspaces"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 409);
  EXPECT_EQ(refused.error().code, "notion_not_connected");

  // An answer the cloud core cannot take must become an error of its own and not a value.
  fake_->script("POST", "/api/desktop/lab/composio", Json{{"mode", "html200"}});
  auto page = settings(env_, Json{{"action", "status"}});
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error().code, "bad_answer");
}

// The tool server's relay client against a stand-in relay that checks the bearer against
// the capability file the test may rewrite.
class ComposioRelay : public ::testing::Test {
 protected:
  // The handler refers to this fixture. The file and the expected capability are set together, so
  // the first call already passes the bearer check.
  ComposioRelay()
      : relay_server_(
            [this](const tep_core::testing::SeenRequest& request) { return answer(request); }) {
    write_capability("cap-1");
    relay_.server_url = relay_server_.url();
    relay_.device_file = (dir_.path() / "device.json").string();
  }
  void write_capability(const std::string& token) {
    std::ofstream(dir_.path() / "device.json") << Json{{"access_token", token}}.dump();
    std::lock_guard lock(mutex_);
    capability_ = token;
  }
  // The body is recorded before the path and bearer are checked, so bodies() also counts requests
  // that were refused. A wrong path or bearer gets a 401, which the client turns into the connect
  // sentence.
  tep_core::testing::Reply answer(const tep_core::testing::SeenRequest& request) {
    std::lock_guard lock(mutex_);
    bodies_.push_back(request.body);
    if (request.path != "/api/desktop/lab/composio/agent" ||
        request.header("authorization") != "Bearer " + capability_)
      return tep_core::testing::Reply::text(401, "Unauthorized", "{}");
    return reply_;
  }
  // The handler runs while the test waits inside its request, so the shared fields are touched
  // only under the lock.
  void reply(tep_core::testing::Reply value) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(value);
  }
  std::vector<std::string> bodies() {
    std::lock_guard lock(mutex_);
    return bodies_;
  }
  // Sends one tool call through respond and the real relay client. Null arguments leave the key
  // out, which is how a call without arguments is tested.
  Json call(const std::string& tool, const Json& arguments = nullptr) {
    Json params{{"name", tool}};
    if (!arguments.is_null()) params["arguments"] = arguments;
    auto answer = respond(Json{{"id", 1}, {"method", "tools/call"}, {"params", params}},
                          [this](const Json& body) { return relay_.request(body); });
    return answer ? (*answer)["result"] : Json();
  }
  static Json text_result(const std::string& text, bool error) {
    return Json{{"content", Json::array({Json{{"type", "text"}, {"text", text}}})},
                {"isError", error}};
  }

  tep_core::testing::TempDir dir_{"composio"};
  Relay relay_;
  std::mutex mutex_;
  std::string capability_;
  tep_core::testing::Reply reply_ = tep_core::testing::Reply::text(200, "OK", R"({"ok":true})");
  std::vector<std::string> bodies_;
  // Declared last on purpose of order: the handler uses the fields above, which are therefore
  // built before the server and destroyed after it.
  tep_core::testing::LoopbackHttpServer relay_server_;
};

// Five tools are called but four bodies arrive, because the unknown one is answered without the
// relay.
TEST_F(ComposioRelay, ToolBodiesAsSent) {
  EXPECT_EQ(call("list_connections", Json{{"x", 1}}), text_result(R"({"ok":true})", false));
  call("find_tools", Json{{"provider", "notion"}});
  // Without arguments every key of the body is sent as null; refusing such a call is left to the
  // other end.
  call("call_tool");
  // The provider "slack" must not get through: the expected body names googledrive.
  call("edit_drive_file", Json{{"provider", "slack"}, {"tool", "T"}, {"input", {{"a", 1}}}});
  EXPECT_EQ(call("other"), text_result("Unknown connector tool.", true));
  EXPECT_EQ(bodies(),
            (std::vector<std::string>{
                R"({"action":"status"})",
                R"({"action":"tools","provider":"notion","search":null,"cursor":null})",
                R"({"action":"call","provider":null,"tool":null,"input":null})",
                R"({"action":"edit","provider":"googledrive","tool":"T","input":{"a":1}})"}));
  // No params: no name, no relay call.
  auto answer = respond(Json{{"id", 2}, {"method", "tools/call"}}, [](const Json&) -> Result<Json> {
    ADD_FAILURE() << "relayed";
    return Json();
  });
  EXPECT_EQ((*answer)["result"], text_result("Unknown connector tool.", true));
  // Without an id the answer is empty before the relay is touched. The relay here is an empty
  // function, which would throw if it were called.
  EXPECT_FALSE(respond(Json{{"method", "tools/call"}}, nullptr));
}

TEST_F(ComposioRelay, StatusesMapToSentences) {
  const std::string connect =
      "Connect the account in Quamor Settings \u2192 Connectors, then try again.";
  const std::string failed =
      "The connector request failed. Check the connection in Quamor Settings \u2192 Connectors.";
  const std::string edit = "Could not confirm the Drive edit. Read the file before retrying.";
  using tep_core::testing::Reply;
  struct Case {
    Reply reply;
    std::string tool;
    Json result;
  };
  // The same 500 gives two sentences, depending on whether the tool edits. The two 403 cases
  // differ only in the code in the body.
  const std::vector<Case> cases = {
      {Reply::text(200, "OK", R"("a string")"), "find_tools", text_result(R"("a string")", false)},
      {Reply::text(201, "Created", "{}"), "find_tools", text_result(failed, true)},
      {Reply::text(500, "Bad", "{}"), "edit_drive_file", text_result(edit, true)},
      {Reply::text(500, "Bad", "{}"), "find_tools", text_result(failed, true)},
      {Reply::text(200, "OK", "not json"), "call_tool", text_result(failed, true)},
      {Reply::text(401, "No", "{}"), "call_tool", text_result(connect, true)},
      {Reply::text(403, "No", R"({"error":{"code":"composio_provider_forbidden"}})"), "call_tool",
       text_result("The connected service denied this operation. Check the file permissions and "
                   "the access granted in Settings \u2192 Connectors.",
                   true)},
      {Reply::text(403, "No", R"({"error":{"code":"beta_off"}})"), "call_tool",
       text_result(connect, true)},
  };
  for (const auto& c : cases) {
    reply(c.reply);
    EXPECT_EQ(call(c.tool), c.result) << c.reply.body;
  }
  // A new capability is read at the next call; the old one is refused by the relay.
  reply(Reply::text(200, "OK", "{}"));
  write_capability("cap-2");
  EXPECT_EQ(call("list_connections"), text_result("{}", false));
}

TEST_F(ComposioRelay, OnlyTheLoopbackRelayGetsTheCapability) {
  const std::string port = std::to_string(relay_server_.port());
  // Each address departs from the accepted form: a host name, https, a path, user details, a
  // query, another host, or nothing at all.
  for (const std::string& address :
       {"http://localhost:" + port, "https://127.0.0.1:" + port, relay_server_.url("/x"),
        "http://u:p@127.0.0.1:" + port, relay_server_.url("/?q=1"), "http://10.0.0.1:" + port,
        std::string()}) {
    relay_.server_url = address;
    EXPECT_EQ(relay_.request(Json{{"action", "status"}}).error().message(), "Invalid Quamor relay.")
        << address;
  }
  EXPECT_TRUE(bodies().empty());
  // A final "/" is the relay's form too: the request goes out (to "//api/…", as written).
  relay_.server_url = relay_server_.url("/");
  auto slash = relay_.request(Json{{"action", "status"}});
  // Success or failure are both accepted, as long as the address itself was not refused; the count
  // that follows shows that the request arrived.
  EXPECT_TRUE(slash || slash.error().message() != "Invalid Quamor relay.");
  EXPECT_EQ(bodies().size(), 1u);
  // From here each step breaks one precondition of request: no address, then no capability file,
  // then a token that is a number.
  relay_.server_url.reset();
  EXPECT_EQ(relay_.request(Json::object()).error().message(), "The Quamor relay is unavailable.");
  relay_.server_url = relay_server_.url();
  relay_.device_file = (dir_.path() / "missing.json").string();
  EXPECT_EQ(relay_.request(Json::object()).error().message(),
            "Sign in to Quamor to use the connector.");
  std::ofstream(dir_.path() / "bad.json") << R"({"access_token":5})";
  relay_.device_file = (dir_.path() / "bad.json").string();
  EXPECT_EQ(relay_.request(Json::object()).error().message(), "The Quamor relay is unavailable.");
}

TEST(ComposioCatalogue, FourToolsInOrder) {
  const Json listed = tools();
  ASSERT_EQ(listed.size(), 4u);
  // Comparing the dumped text fixes the order of the keys as well as the wording, which comparing
  // values might not.
  EXPECT_EQ(json::dump(listed[3]),
            R"({"name":"edit_drive_file","description":"Modify an existing Google Drive file or )"
            R"(spreadsheet with the exact tool and input from find_tools. Use only for a change )"
            R"(the user requested.","inputSchema":{"type":"object","required":["tool","input"],)"
            R"("properties":{"tool":{"type":"string"},"input":{"type":"object"}}},)"
            R"("annotations":{"readOnlyHint":false,"destructiveHint":true}})");
  // A tool without arguments has no "required" key, not an empty list.
  EXPECT_EQ(json::dump(listed[0]["inputSchema"]), R"({"type":"object","properties":{}})");
  EXPECT_EQ(listed[1]["inputSchema"]["properties"]["search"]["description"],
            "Words describing the operation");
}

// Serves over two pipes, the answering one having lost its reader.
TEST(ComposioLines, AClosedOutputEndsTheServerWithZero) {
  int input[2];
  int output[2];
  ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(output, O_CLOEXEC), 0);
  ::close(output[0]);  // nobody reads the answers
  // Two requests, so that input is still waiting when the first answer cannot be delivered. They
  // are short enough for the pipe to hold before anyone reads.
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n";
  ASSERT_EQ(::write(input[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
  ::close(input[1]);
  // Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The test
  // therefore also shows that the signal does not kill the server.
  EXPECT_EQ(serve(input[0], output[1], [](const Json&) -> Result<Json> { return Json(); }), 0);
  ::close(input[0]);
  ::close(output[1]);
}

}  // namespace
}  // namespace tep_core::composio
