// The gateway in front of the real engine the build places beside the executable: no
// secret of the engine's configuration or sign-ins leaves through any route the engine
// lists in its /doc, in any spelling the engine serves, in full or read-only mode; every
// state-changing route that is not a road of the web client is refused; every folder a
// browser names for the engine is checked; and the web client's roads stay open.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "core/base/crypto.hpp"
#include "core/base/http_client.hpp"
#include "core/gateway/proxy.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/gateway/testing/spellings.hpp"
#include "core/library/store_relocation.hpp"
#include "core/library/testing/engine_fixture.hpp"

namespace tep_core::gateway {
namespace {

namespace fs = std::filesystem;
using testing::GatewayHarness;
using testing::Reply;

constexpr std::string_view kMarker = "MARKERSECRET";

// The pinned engine serving on `port` with a private home under `home` (its home, config,
// cache, state and data folders) and the runtime's password, started in `base`.
Result<process::Child> spawn_engine(const fs::path& program, const fs::path& home,
                                    const fs::path& base, std::uint16_t port) {
  process::Command command(program);
  command.add_args({"--pure", "serve", "--hostname", "127.0.0.1", "--port", std::to_string(port)})
      .current_dir(base);
  library::private_engine_env(command, home / "home", home, home / "data")
      .set_env("OPENCODE_SERVER_PASSWORD", env::runtime_password())
      .set_stdin(process::Stdio::Null)
      .set_stdout(process::Stdio::Null)
      .set_stderr(process::Stdio::Null);
  return process::spawn(command);
}

class RealEngineGateway : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path program = library::testing::placed_engine();
    if (!fs::exists(program)) GTEST_SKIP() << "no engine placed beside the build: " << program;
    const fs::path home = engine_dir_.path();
    for (const char* folder : {"home", "config/opencode", "cache", "state", "data/opencode"})
      fs::create_directories(home / folder);
    // Marker secrets wherever the engine keeps keys: provider options, a tool server's
    // environment and headers, and the sign-in store.
    tep_core::testing::write_file(
        home / "config" / "opencode" / "opencode.json",
        fmt::format(R"({{"$schema":"https://opencode.ai/config.json",)"
                    R"("model":"custom/m",)"
                    R"("provider":{{"anthropic":{{"options":{{"apiKey":"{0}-1"}}}},)"
                    R"("custom":{{"npm":"@ai-sdk/openai-compatible","name":"Custom",)"
                    R"("options":{{"baseURL":"http://127.0.0.1:9/v1","apiKey":"{0}-2",)"
                    R"("headers":{{"X-Key":"{0}-3"}}}},"models":{{"m":{{"name":"M"}}}}}}}},)"
                    R"("mcp":{{"tool":{{"type":"remote","url":"http://127.0.0.1:9/{0}-4",)"
                    R"("enabled":false,"headers":{{"Authorization":"{0}-5"}}}}}}}})",
                    kMarker));
    tep_core::testing::write_file(
        home / "data" / "opencode" / "auth.json",
        fmt::format(R"({{"openai":{{"type":"api","key":"{}-6"}}}})", kMarker));
    const std::uint16_t port = env::free_port();
    auto child = spawn_engine(program, home, h.base(), port);
    ASSERT_TRUE(child) << child.error().message();
    child_.emplace(std::move(*child));
    base_url_ = fmt::format("http://127.0.0.1:{}", port);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (;;) {
      auto health = direct("GET", "/global/health", 2000);
      if (health && health->status == 200) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the engine did not become ready within 90 seconds";
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    {
      std::lock_guard lock(h.env().runtime().lifecycle_mutex);
      h.env().runtime().lifecycle.url = base_url_;
    }
    h.state().on_sessions_changed =
        std::make_shared<const std::function<void()>>([this] { ++changes_; });
  }
  void TearDown() override {
    {
      std::lock_guard lock(h.env().runtime().lifecycle_mutex);
      h.env().runtime().lifecycle.url.reset();
    }
    if (child_) [[maybe_unused]]
      auto ended = child_->kill_group(std::chrono::milliseconds(1000));
  }

  Result<HttpResponse> direct(const std::string& method, const std::string& path,
                              long timeout_ms = 15000, std::string body = {}) {
    HttpRequest call;
    call.method = method;
    call.url = base_url_ + path;
    if (!body.empty()) {
      call.headers.emplace_back("Content-Type", "application/json");
      call.body = std::move(body);
    }
    call.use_system_proxy = false;
    call.timeout_ms = timeout_ms;
    call.headers.emplace_back("Authorization",
                              "Basic " + base64_encode("opencode:" + env::runtime_password()));
    return http_send(call);
  }

  GatewayHarness h;
  tep_core::testing::TempDir engine_dir_{"gateway-engine"};
  std::optional<process::Child> child_;
  std::string base_url_;
  std::atomic<int> changes_{0};
};

// The spellings the engine serves as one route: as listed, in upper case, in mixed case
// and with a ";x" suffix.
std::vector<std::string> spellings(const std::string& path) {
  return testing::engine_spellings(path, testing::Spellings::Common);
}

// A path of the engine's /doc with its parameters filled in.
std::string concrete(const std::string& pattern, const std::string& session = "ses_none") {
  std::string out = std::regex_replace(pattern, std::regex("\\{sessionID\\}"), session);
  out = std::regex_replace(out, std::regex("\\{messageID\\}"), "msg_none");
  out = std::regex_replace(out, std::regex("\\{[^}]*\\}"), "none");
  return std::regex_replace(out, std::regex("\\*"), "x");
}

bool refused_by_gateway(const Reply& reply) {
  return reply.status == 403 && reply.body.rfind(R"({"error":)", 0) == 0;
}

TEST_F(RealEngineGateway, NoMarkerSecretLeavesThroughAnyListedGetPath) {
  auto doc = direct("GET", "/doc");
  ASSERT_TRUE(doc && doc->status == 200) << "the engine serves no /doc";
  auto openapi = json::parse(doc->body);
  ASSERT_TRUE(openapi && openapi->contains("paths"));
  // The engine itself hands the keys out at some of these paths: the test is only
  // meaningful if at least one direct answer carries a marker.
  bool engine_leaks = false;
  std::vector<std::string> paths;
  for (const auto& [path, methods] : (*openapi)["paths"].items()) {
    if (!methods.contains("get")) continue;
    // Streams never end on their own; they are relayed, never filtered, and carry events.
    if (path.find("event") != std::string::npos) continue;
    const std::string concrete = std::regex_replace(path, std::regex("\\{[^}]*\\}"), "ses_none");
    paths.push_back(concrete);
    auto answer = direct("GET", concrete, 5000);
    if (answer && answer->body.find(kMarker) != std::string::npos) engine_leaks = true;
  }
  ASSERT_GT(paths.size(), 20u);
  EXPECT_TRUE(engine_leaks) << "no GET path of the engine shows a marker; the seeds did not take";

  for (const auto* mode : {"full", "read-only"}) {
    ASSERT_NE(h.start(mode), 0);
    for (const auto& path : paths) {
      for (const std::string& target : {path, "/api" + path}) {
        Reply reply = testing::send_raw(
            h.port,
            testing::request_text(h.port, "GET", target, {"Authorization: Bearer " + h.token}),
            std::chrono::seconds(8));
        EXPECT_EQ(reply.raw.find(kMarker), std::string::npos)
            << mode << " GET " << target << " answered a secret:\n"
            << reply.raw.substr(0, 400);
      }
    }
  }
}

TEST_F(RealEngineGateway, SessionRoutesAgainstThePinnedEngine) {
  ASSERT_NE(h.start(), 0);
  Reply created = h.authed("POST", "/v1/sessions", {}, R"({"title":"from the browser"})");
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = json::parse(created.body)->at("id").get<std::string>();
  EXPECT_EQ(changes_, 1);
  Reply listed = h.authed("GET", "/v1/sessions");
  ASSERT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find(id), std::string::npos);
  EXPECT_EQ(h.authed("GET", "/v1/sessions/" + id + "/messages").body, "[]");
  EXPECT_EQ(h.authed("GET", "/v1/sessions/" + id + "/status").body,
            R"({"state":"idle","messages":0,"lastRole":null,"lastError":null})");
  // The title the browser gave is the one the engine lists.
  EXPECT_NE(listed.body.find(R"("title":"from the browser")"), std::string::npos) << listed.body;
  EXPECT_EQ(h.authed("GET", "/v1/permissions").status, 200);
  Reply deleted = h.authed("DELETE", "/v1/sessions/" + id);
  EXPECT_EQ(deleted.status, 200) << deleted.raw;
  EXPECT_EQ(changes_, 2);
  EXPECT_EQ(h.authed("GET", "/v1/sessions").body.find(id), std::string::npos);
  // The root twin of the configuration cannot be rewritten through the proxy.
  Reply patched = h.authed("PATCH", "/config", {}, R"({"model":"x/y"})");
  EXPECT_EQ(patched.status, 403);
}

// The window and the web client send turns on the engine's root family, which keeps them
// apart from the /api family's; the gateway's history and status show them all the same.
TEST_F(RealEngineGateway, HistoryHoldsTheTurnsOfTheRootFamily) {
  ASSERT_NE(h.start(), 0);
  Reply created = h.authed("POST", "/v1/sessions", {}, R"({"title":"root turns"})");
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = json::parse(created.body)->at("id").get<std::string>();
  auto sent = direct("POST", "/session/" + id + "/prompt_async", 15000,
                     R"({"parts":[{"type":"text","text":"typed on the root road"}]})");
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_EQ(sent->status, 204) << sent->body;
  // The engine's model is unreachable here, so the turn's answer stays open (the engine
  // keeps trying) until it is aborted.
  auto wait_for = [&](const char* what, auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      Reply listed = h.authed("GET", "/v1/sessions/" + id + "/messages");
      EXPECT_EQ(listed.status, 200) << listed.raw;
      Reply status = h.authed("GET", "/v1/sessions/" + id + "/status");
      const Json messages = json::parse(listed.body).value_or(Json());
      const Json state = json::parse(status.body).value_or(Json());
      if (done(messages, state)) return messages;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << what << " never showed in the gateway's history: " << listed.body << " "
                      << status.body;
        return messages;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  const Json running = wait_for("the running root turn", [](const Json& m, const Json& s) {
    return m.is_array() && m.size() == 2 && s.value("state", "") == "working";
  });
  ASSERT_EQ(running.size(), 2u);
  EXPECT_EQ(running[0]["info"]["role"], "user");
  EXPECT_EQ(running[0]["parts"],
            Json::parse(R"([{"type":"text","text":"typed on the root road"}])"));
  EXPECT_EQ(running[1]["info"]["role"], "assistant");
  auto aborted = direct("POST", "/session/" + id + "/abort", 15000, "{}");
  ASSERT_TRUE(aborted) << aborted.error().message();
  const Json ended = wait_for("the aborted root turn", [](const Json& m, const Json& s) {
    return m.is_array() && m.size() == 2 && s.value("state", "") == "idle";
  });
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_TRUE(ended[1]["info"].contains("error")) << ended;
}

// The writes of the web client (ui/src/agents/engine/routes.ts) and of the gateway's own
// routes: the only state-changing engine routes a browser may reach.
const std::set<std::string> kOpenWrites = {
    "POST /api/session",
    "POST /api/session/{sessionID}/agent",
    "POST /api/session/{sessionID}/compact",
    "POST /api/session/{sessionID}/interrupt",
    "POST /api/session/{sessionID}/model",
    "POST /api/session/{sessionID}/prompt",
    "POST /api/session/{sessionID}/permission/{requestID}/reply",
    "POST /api/session/{sessionID}/question/{requestID}/reply",
    "POST /api/session/{sessionID}/question/{requestID}/reject",
    "POST /api/session/{sessionID}/revert/stage",
    "POST /api/session/{sessionID}/revert/commit",
    "POST /api/session/{sessionID}/revert/clear",
    "PATCH /session/{sessionID}",
    "DELETE /session/{sessionID}",
    "POST /session/{sessionID}/fork",
    "POST /session/{sessionID}/shell",
    "POST /session/{sessionID}/command",
    "POST /session/{sessionID}/prompt_async",
    "POST /session/{sessionID}/abort",
    "POST /session/{sessionID}/revert",
    "POST /session/{sessionID}/unrevert",
    "POST /permission/{requestID}/reply",
    "POST /question/{requestID}/reply",
    "POST /question/{requestID}/reject",
};

// Reads that are refused: files, shells, streams, the console sign-in, tool servers'
// resources, copies and workspaces of projects, the terminal interface.
bool refused_read(const std::string& path) {
  static const std::regex kRefused(
      "^/(file|find|pty|api/pty|api/fs|vcs/diff|tui|experimental/"
      "(console|resource|workspace|worktree))"
      "(/.*)?$|.*event$");
  return std::regex_match(path, kRefused);
}

TEST_F(RealEngineGateway, EveryDocRouteInEverySpellingAndBothTokens) {
  auto doc = direct("GET", "/doc");
  ASSERT_TRUE(doc && doc->status == 200) << "the engine serves no /doc";
  auto openapi = json::parse(doc->body);
  ASSERT_TRUE(openapi && openapi->contains("paths"));
  struct Route {
    std::string method, pattern;
  };
  std::vector<Route> routes;
  for (const auto& [path, methods] : (*openapi)["paths"].items()) {
    for (const auto& [method, ignored] : methods.items()) {
      std::string upper = method;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper == "GET" || upper == "POST" || upper == "PUT" || upper == "PATCH" ||
          upper == "DELETE")
        routes.push_back({upper, path});
    }
  }
  ASSERT_GT(routes.size(), 150u);

  // Every route of the pinned engine has a row of its own in the gateway's table, so a
  // route of a newer engine cannot slip through unlooked-at.
  for (const auto& route : routes) {
    const auto normal = engine_path(concrete(route.pattern));
    ASSERT_TRUE(normal) << route.pattern;
    EXPECT_NE(engine_route(route.method, *normal), nullptr)
        << route.method << " " << route.pattern << " has no row in the gateway's engine routes";
  }

  for (const std::string mode : {"full", "read-only"}) {
    ASSERT_NE(h.start(mode), 0);
    for (const auto& route : routes) {
      const std::string key = route.method + " " + route.pattern;
      const std::string path = concrete(route.pattern);
      // The gateway's own streams, tested elsewhere.
      if (key == "GET /api/event" || key == "GET /event") continue;
      const bool get = route.method == "GET";
      const bool open = get ? !refused_read(route.pattern) : kOpenWrites.count(key) > 0;
      for (const auto& target : spellings(path)) {
        Reply reply = testing::send_raw(h.port,
                                        testing::request_text(h.port, route.method, target,
                                                              {"Authorization: Bearer " + h.token,
                                                               "Content-Type: application/json"},
                                                              get ? "" : "{}"),
                                        std::chrono::seconds(10));
        const std::string what = fmt::format("{} {} {}", mode, route.method, target);
        EXPECT_EQ(reply.raw.find(kMarker), std::string::npos) << what << " answered a secret:\n"
                                                              << reply.raw.substr(0, 400);
        if (reply.status == 0) {
          ADD_FAILURE() << what << " was not answered";
          continue;
        }
        if (!get && mode == "read-only") {
          EXPECT_EQ(reply.body, R"({"error":"token is read-only"})") << what;
        } else if (open) {
          EXPECT_FALSE(refused_by_gateway(reply))
              << what << " is a road that must stay open: " << reply.body;
        } else {
          EXPECT_TRUE(refused_by_gateway(reply)) << what << " must be refused, got " << reply.status
                                                 << ": " << reply.body.substr(0, 200);
        }
      }
    }
  }
  // The engine is still the one that was started: nothing disposed or replaced it.
  auto health = direct("GET", "/global/health");
  ASSERT_TRUE(health && health->status == 200);
}

TEST_F(RealEngineGateway, EveryRoadThatPlacesAConversationChecksItsFolder) {
  ASSERT_NE(h.start(), 0);
  const std::string base = fs::canonical(h.base()).string();
  auto post = [&](const std::string& target, const std::string& body) {
    return h.authed("POST", target, {"Content-Type: application/json"}, body);
  };
  // Creation in a folder outside the workspace, in any spelling of the path.
  for (const std::string target : {"/api/session", "/API/Session", "/api/session;x"}) {
    Reply outside = post(target, R"({"location":{"directory":"/"}})");
    EXPECT_EQ(outside.status, 400) << target << ": " << outside.raw;
    EXPECT_EQ(outside.body, R"({"error":"directory is outside the workspace"})");
  }
  Reply workspace_id =
      post("/api/session", R"({"location":{"directory":")" + base + R"(","workspaceID":"wrk_x"}})");
  EXPECT_EQ(workspace_id.status, 403) << workspace_id.raw;
  // The folder given as a query parameter, to creation and to any other road.
  EXPECT_EQ(post("/api/session?directory=%2F", "{}").status, 400);
  EXPECT_EQ(post("/api/session?location%5Bdirectory%5D=%2F", "{}").status, 400);
  EXPECT_EQ(h.authed("GET", "/session?directory=/").status, 400);
  EXPECT_EQ(h.authed("GET", "/session?workspace=wrk_x").status, 403);
  auto engine_sessions = [&] {
    auto listed = direct("GET", "/experimental/session?limit=100");
    return listed ? listed->body : std::string();
  };
  EXPECT_EQ(engine_sessions().find(R"("directory":"/")"), std::string::npos)
      << "a conversation was placed outside the workspace";

  // Inside the workspace everything works, and the engine got the checked folder.
  Reply inside = post("/api/session", R"({"location":{"directory":")" + base + R"("}})");
  ASSERT_EQ(inside.status, 200) << inside.raw;
  auto created = json::parse(inside.body);
  ASSERT_TRUE(created);
  const std::string id = json::member_at(*created, {"data", "id"})->get<std::string>();
  EXPECT_NE(inside.body.find(base), std::string::npos) << inside.body;
  EXPECT_EQ(h.authed("GET", "/api/skill?location%5Bdirectory%5D=" + enc(base)).status, 200);

  // Forking into another folder, moving, and rewriting the permission rules are refused.
  EXPECT_EQ(post("/session/" + id + "/fork?directory=%2F", "{}").status, 400);
  Reply moved = post("/experimental/control-plane/move-session",
                     R"({"sessionID":")" + id + R"(","directory":"/"})");
  EXPECT_EQ(moved.status, 403) << moved.raw;
  Reply widened = h.authed("PATCH", "/session/" + id, {"Content-Type: application/json"},
                           R"({"permission":[{"permission":"*","pattern":"*","action":"allow"}]})");
  EXPECT_EQ(widened.status, 403) << widened.raw;
  auto info = direct("GET", "/session/" + id);
  ASSERT_TRUE(info && info->status == 200);
  EXPECT_EQ(info->body.find(R"("action":"allow")"), std::string::npos) << info->body;
  Reply titled = h.authed("PATCH", "/session/" + id, {"Content-Type: application/json"},
                          R"({"title":"from the browser"})");
  EXPECT_EQ(titled.status, 200) << titled.raw;
}

// Every road of the web client's engine table passes the proxy and reaches a route the
// engine serves (not its fallback web page), in full mode and, for reads, in read-only mode.
TEST_F(RealEngineGateway, TheWebClientsRoadsStayOpen) {
  const fs::path root = fs::path(FAKE_GATEWAY_ENGINE).parent_path().parent_path().parent_path();
  std::ifstream file(root / "ui" / "src" / "agents" / "engine" / "routes.ts");
  ASSERT_TRUE(file) << "cannot read the web client's route table";
  std::stringstream text;
  text << file.rdbuf();
  const std::string table = text.str();
  // A row marked desktopOnly (its flag written before its method) is one the proxy must
  // refuse to the web.
  const std::regex kRoute(
      R"((desktopOnly:\s*true,\s*)?method:\s*'(GET|POST|PATCH|DELETE)',\s*path:\s*\([^)]*\)\s*=>\s*[`']([^`']*)[`'])");
  struct Road {
    std::string method, path;
    bool desktop_only = false;
  };
  std::vector<Road> roads;
  for (auto it = std::sregex_iterator(table.begin(), table.end(), kRoute);
       it != std::sregex_iterator(); ++it)
    roads.push_back({(*it)[2].str(), (*it)[3].str(), (*it)[1].matched});
  ASSERT_GT(roads.size(), 25u) << "the route table was not read";
  ASSERT_GT(std::count_if(roads.begin(), roads.end(), [](const Road& r) { return r.desktop_only; }),
            5)
      << "the desktop roads of the route table were not recognised";

  ASSERT_NE(h.start(), 0);
  auto make_session = [&] {
    Reply created = h.authed("POST", "/v1/sessions", {}, "{}");
    auto value = json::parse(created.body);
    return value && value->contains("id") ? value->at("id").get<std::string>() : std::string();
  };
  const std::string session = make_session();
  const std::string doomed = make_session();
  ASSERT_FALSE(session.empty());
  ASSERT_FALSE(doomed.empty());
  const std::string folder = "location%5Bdirectory%5D=" + enc(fs::canonical(h.base()).string());
  for (const std::string mode : {"full", "read-only"}) {
    ASSERT_NE(h.start(mode), 0);
    for (const auto& road : roads) {
      if (road.path == "/api/event" || road.path == "/event")
        continue;  // served by the gateway itself
      if (mode == "read-only" && road.method != "GET") continue;
      std::string path =
          std::regex_replace(road.path, std::regex(R"(\$\{e\(p\.(id|sessionId)\)\})"),
                             road.method == "DELETE" ? doomed : session);
      path = std::regex_replace(path, std::regex(R"(\$\{[^}]*\})"), "none");
      // Sign-ins, tool servers, the event log and moving a conversation to another folder
      // stay on the desktop: the roads of the table the proxy refuses.
      if (road.desktop_only) {
        EXPECT_TRUE(refused_by_gateway(h.authed(road.method, path, {}, "{}")))
            << road.method << " " << path << " is a desktop road the gateway let through";
        continue;
      }
      const std::string target = road.method == "GET" ? path + "?" + folder : path;
      Reply reply = h.authed(road.method, target, {"Content-Type: application/json"},
                             road.method == "GET" ? "" : "{}");
      const std::string what = fmt::format("{} {} {}", mode, road.method, target);
      EXPECT_FALSE(refused_by_gateway(reply)) << what << ": " << reply.body;
      EXPECT_NE(reply.status, 0) << what;
      EXPECT_EQ(reply.headers["content-type"].find("text/html"), std::string::npos)
          << what << " reached no route of the engine";
    }
  }
}

// The gateway's first request, sent as the real engine opens its port (the engine published
// at once, as `start_runtime` publishes it), is answered once the engine serves, well within
// the engine client's own two-minute limit.
TEST(RealEngineGatewayStart, TheFirstRequestAsTheEngineStartsIsAnswered) {
  const fs::path program = library::testing::placed_engine();
  if (!fs::exists(program)) GTEST_SKIP() << "no engine placed beside the build: " << program;
  GatewayHarness h;
  ASSERT_NE(h.start(), 0);
  tep_core::testing::TempDir engine_dir{"gateway-engine-start"};
  const fs::path home = engine_dir.path();
  for (const char* folder : {"home", "config", "cache", "state", "data"})
    fs::create_directories(home / folder);
  const std::uint16_t port = env::free_port();
  auto child = spawn_engine(program, home, h.base(), port);
  ASSERT_TRUE(child) << child.error().message();
  {
    std::lock_guard lock(h.env().runtime().lifecycle_mutex);
    h.env().runtime().lifecycle.url = fmt::format("http://127.0.0.1:{}", port);
    h.env().runtime().lifecycle.generation += 1;
  }
  // The first attempts may find the port still closed (502 at once); one that is accepted
  // must be answered. Each attempt is bounded, the whole wait too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  Reply reply;
  while (std::chrono::steady_clock::now() < deadline) {
    reply = testing::send_raw(
        h.port,
        testing::request_text(h.port, "GET", "/v1/sessions", {"Authorization: Bearer " + h.token}),
        std::chrono::seconds(75));
    if (reply.status != 502) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(reply.status, 200) << reply.raw;
  {
    std::lock_guard lock(h.env().runtime().lifecycle_mutex);
    h.env().runtime().lifecycle.url.reset();
  }
  [[maybe_unused]] auto ended = child->kill_group(std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace tep_core::gateway
