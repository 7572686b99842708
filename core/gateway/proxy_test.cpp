/*
 * Pins down the gateway's rules for engine requests by calling its path, route, request and view
 * functions directly; nothing here goes through the relay itself. The tests are mostly tables of
 * input and exact expected answer, so a changed rule shows up as one named row. They follow the
 * order a request meets the rules: its path is reduced to the engine's spelling, the route is
 * found and perhaps refused, the folders and body are checked, and the answer is cut down to its
 * public view. Tests share only the constant refusal texts; the two that check folders each build
 * their own harness.
 */
#include "core/gateway/proxy.hpp"

#include <gtest/gtest.h>

#include <cctype>

#include "core/base/json.hpp"
#include "core/gateway/testing/gateway_fixture.hpp"
#include "core/gateway/testing/spellings.hpp"

namespace tep_core::gateway {
namespace {

// The refusal texts are compared whole, so rewording one in the route table fails here until both
// agree. The text also tells which rule refused a request, not just that one did.
const std::string kConfig = "provider/model config is managed on the desktop";
const std::string kSignIn = "provider sign-in is managed on the desktop";
const std::string kDesktop = "managed on the desktop";
// This text also answers routes that have no row, methods a route does not take and spellings that
// cannot be resolved.
const std::string kHere = "not available over the gateway";

using testing::engine_spellings;

// A row gives one verdict that must hold for every spelling of its path, because the engine would
// serve all of them as the same route.
TEST(DesktopOnly, RulesHoldInEverySpellingTheEngineServes) {
  struct Case {
    const char* method;
    const char* path;
    // Empty when the request is not refused. That covers filtered routes as well as open ones: GET
    // /config has no refusal here, yet its answer is still cut down to the public view.
    std::optional<std::string> refusal;
  };
  // Some rows differ in one detail on purpose. Methods are compared with their letter case, so
  // "GET" on /api/integration passes while "get" gets the sign-in refusal. Patterns match whole
  // segments, so /api/plugin has its own message while /api/plugins is an unknown route. The
  // "terminal" rows show the word being refused both directly after the session id and deeper in
  // the path.
  const Case cases[] = {
      // The listed desktop-only rules.
      {"GET", "/auth/x", kDesktop},
      {"PUT", "/auth/anthropic", kDesktop},
      {"PATCH", "/api/credential/c", kDesktop},
      {"GET", "/api/pair", kDesktop},
      {"GET", "/api/integration", std::nullopt},
      {"get", "/api/integration", kSignIn},
      {"POST", "/api/integration/x", kSignIn},
      {"POST", "/api/integration/x/connect/key", kSignIn},
      {"GET", "/api/experimental/mcp", kConfig},
      {"GET", "/api/experimental/client-mcp", kConfig},
      {"GET", "/api/plugin", "plugins are managed on the desktop"},
      {"GET", "/api/plugin/install", "plugins are managed on the desktop"},
      {"GET", "/api/fs/read", kHere},
      {"GET", "/file", kHere},
      {"GET", "/file/content", kHere},
      {"POST", "/api/pty", kHere},
      {"GET", "/api/experimental/session/abc/terminal", kHere},
      {"GET", "/api/experimental/session/abc/x/terminal/y", kHere},
      // Routes of the web client stay open.
      {"GET", "/api/session", std::nullopt},
      {"POST", "/api/session", std::nullopt},
      {"GET", "/api/session/ses_1/message", std::nullopt},
      {"POST", "/api/session/ses_1/prompt", std::nullopt},
      {"POST", "/api/session/ses_1/permission/per_1/reply", std::nullopt},
      {"POST", "/api/session/ses_1/question/que_1/reject", std::nullopt},
      {"POST", "/api/session/ses_1/revert/stage", std::nullopt},
      {"PATCH", "/session/ses_1", std::nullopt},
      {"DELETE", "/session/ses_1", std::nullopt},
      {"POST", "/session/ses_1/fork", std::nullopt},
      {"POST", "/session/ses_1/shell", std::nullopt},
      {"GET", "/api/skill", std::nullopt},
      {"GET", "/api/model", std::nullopt},
      // Root twins of the configuration and sign-ins.
      {"GET", "/config", std::nullopt},
      {"PATCH", "/config", kConfig},
      {"PATCH", "/global/config", kConfig},
      {"GET", "/provider", std::nullopt},
      {"POST", "/provider/anthropic/oauth/authorize", kSignIn},
      {"POST", "/mcp", kConfig},
      {"POST", "/mcp/x/connect", kConfig},
      {"DELETE", "/mcp/x/auth", kConfig},
      {"GET", "/pty", kHere},
      {"POST", "/pty", kHere},
      {"GET", "/find/file", kHere},
      // State-changing routes that are not roads of the web client.
      {"POST", "/global/dispose", kDesktop},
      {"POST", "/instance/dispose", kDesktop},
      {"POST", "/global/upgrade", kDesktop},
      {"POST", "/sync/replay", kDesktop},
      {"POST", "/sync/steal", kDesktop},
      {"POST", "/experimental/control-plane/move-session", kDesktop},
      {"POST", "/experimental/worktree", kDesktop},
      {"DELETE", "/experimental/workspace/wrk_1", kDesktop},
      {"POST", "/experimental/workspace/warp", kDesktop},
      {"POST", "/project/git/init", kDesktop},
      {"POST", "/vcs/apply", kHere},
      {"POST", "/tui/submit-prompt", kDesktop},
      {"GET", "/tui/control/next", kDesktop},
      {"POST", "/session/ses_1/share", kDesktop},
      {"POST", "/session", kHere},
      {"POST", "/session/ses_1/message", kHere},
      {"POST", "/api/session/ses_1/permission", kHere},
      // The event streams are the gateway's own, each at one spelling; every other stream is
      // refused.
      {"GET", "/global/event", kHere},
      {"GET", "/api/session/ses_1/event", kHere},
      // What the engine does not serve, or not with this method, is refused.
      {"GET", "/api/plugins", kHere},
      {"GET", "/api/experimental/session/abc", kHere},
      {"GET", "/configuration", kHere},
      {"DELETE", "/provider", kHere},
      {"HEAD", "/session", kHere},
      {"GET", "/doc", kHere},
      {"GET", "/", kHere},
  };
  for (const auto& c : cases) {
    // The method is passed as written; only the path is varied.
    for (const auto& spelling : engine_spellings(c.path))
      EXPECT_EQ(desktop_only(c.method, spelling), c.refusal) << c.method << " " << spelling;
  }
  // The two event streams cannot be rows of the table above, which asks for the same verdict in
  // every spelling. They pass only when written exactly like this.
  EXPECT_EQ(desktop_only("GET", "/api/event"), std::nullopt);
  EXPECT_EQ(desktop_only("GET", "/event"), std::nullopt);
  // In the engine's spelling all four of these are "/event", so the verdict has to depend on the
  // path as it was sent. Deciding on the normalised path alone would let them through.
  for (const auto* other : {"/EVENT", "/event;x", "/event/", "/Event"})
    EXPECT_EQ(desktop_only("GET", other), kHere) << other;
  // The root family's turn road: its prompt, abort, revert and the replies to what its
  // turns ask; its synchronous message route and the rest stay refused.
  for (const auto* road :
       {"/session/ses_1/prompt_async", "/session/ses_1/abort", "/session/ses_1/revert",
        "/session/ses_1/unrevert", "/permission/per_1/reply", "/question/que_1/reply",
        "/question/que_1/reject"})
    EXPECT_EQ(desktop_only("POST", road), std::nullopt) << road;
  // Refused although neighbours under the same session are open, so a new row for this family must
  // name its last segment and not open everything below the session id.
  for (const auto* refused : {"/session/ses_1/message", "/session/ses_1/permissions/per_1",
                              "/session/ses_1/summarize", "/session/ses_1/init"})
    EXPECT_EQ(desktop_only("POST", refused), kHere) << refused;
  // The proxy answers a method that is no HTTP token with "bad method" before sending.
  EXPECT_EQ(desktop_only("G\x01T", "/api/thing"), std::nullopt);
  for (const auto* other : {"/API/event", "/api/event;x", "/api/event/", "/Api/Event"})
    EXPECT_EQ(desktop_only("GET", other), kHere) << other;
}

// When a path cannot be resolved, both questions about it take the strict answer. The list also
// holds a path without a leading "/" and the empty path.
TEST(DesktopOnly, SpellingsWhoseMeaningIsUncertainAreRefused) {
  // The engine folds the Kelvin sign into "k" and decodes "%63" into "c"; the gateway
  // refuses such spellings instead of following every fold.
  for (const auto* path : {"/api/s\xE2\x84\xAAill", "/%63onfig", "/config%3Bx", "/./config",
                           "/x/../config", "/config\\x", "/con fig", "/config\x7f", "config", ""}) {
    EXPECT_EQ(desktop_only("GET", path), kHere) << path;
    // True here means an answer for such a path would be cut down and never relayed as it came,
    // even if the refusal were skipped.
    EXPECT_TRUE(filtered_path(path)) << path;
  }
}

TEST(EnginePath, TheEnginesOwnSpelling) {
  struct Case {
    const char* path;
    std::optional<std::string> normal;
  };
  // The cut at ";" drops everything after it, later segments included: "/global;x/config" becomes
  // "/global", not "/global/config". Trailing slashes go after the cut, and a path with nothing
  // left stays "/". Dots are a problem only as a whole segment, so "c.d" is kept while "/a/./b"
  // gives nothing.
  const Case cases[] = {
      {"/Config", "/config"},
      {"/config;x", "/config"},
      {"/config;x/providers", "/config"},
      {"/global;x/config", "/global"},
      {"//config//", "/config"},
      {"/", "/"},
      {"/;x", "/"},
      {"/API/Session/SES_A/Message", "/api/session/ses_a/message"},
      {"/a:b/c.d", "/a:b/c.d"},
      {"/%41", std::nullopt},
      {"/a/./b", std::nullopt},
      {"/\xC3\xA9", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(engine_path(c.path), c.normal) << c.path;
}

TEST(FilteredPaths, EverySpellingOfTheFilteredFamilies) {
  // Both the "/api" family and its root twins are listed, with deeper paths such as
  // /provider/auth, because a twin left out would hand over the same data unfiltered.
  for (const auto* path :
       {"/api/config", "/api/provider/x", "/api/agent", "/config", "/config/providers",
        "/global/config", "/provider", "/provider/auth", "/mcp", "/agent"}) {
    for (const auto& spelling : engine_spellings(path))
      EXPECT_TRUE(filtered_path(spelling)) << spelling;
  }
  // "/api/models" and "/api/configx" begin with the letters of a filtered family but are other
  // segments; a plain prefix comparison would wrongly filter them.
  for (const auto* path : {"/api/session", "/api/models", "/api/configx", "/session", "/api/skill"})
    EXPECT_FALSE(filtered_path(path)) << path;
  // The public view is chosen on the engine's spelling too.
  EXPECT_EQ(redact_route(*engine_path("/API/Model;x"), R"({"data":[{"id":"m","secret":"S"}]})"),
            R"({"data":[{"id":"m"}]})");
}

// Guards the route table against rows that can never take effect. Since the strictest matching row
// wins, an open row overlapped by a refused one would silently be refused.
TEST(EngineRoutes, EveryRowIsReachableAndRefusalsSaySomething) {
  for (const auto& route : engine_routes()) {
    if (route.road == Road::Refused) {
      EXPECT_FALSE(route.message.empty()) << route.pattern;
    }
    // A row hidden behind a stricter row would not mean what it says.
    std::string concrete(route.pattern);
    for (std::size_t at; (at = concrete.find("**")) != std::string::npos;)
      concrete.replace(at, 2, "x");
    for (std::size_t at; (at = concrete.find('*')) != std::string::npos;)
      concrete.replace(at, 1, "x");
    // A row with the method "*" is tried with POST, as the lookup needs a real method.
    const std::string method = route.method == "*" ? "POST" : std::string(route.method);
    const EngineRoute* found = engine_route(method, concrete);
    // Stops the test here, since the result is dereferenced next.
    ASSERT_NE(found, nullptr) << route.pattern;
    // The roads are compared, not the rows: another row may be the one found, as long as it leads
    // to the same road.
    EXPECT_EQ(found->road, route.road) << route.method << " " << route.pattern;
  }
}

// Every folder a request names for the engine passes the check of the gateway's own
// conversation creation, in the query of any request and in the creation's body.
TEST(CheckedRequest, FoldersQueryAndBody) {
  testing::GatewayHarness h;
  const std::string base = h.base().string();
  // The harness root is a real folder that lies outside the permitted base, so its rows test the
  // boundary itself and not merely a missing folder.
  const std::string outside = h.root().string();
  struct Case {
    const char* method;
    const char* path;
    std::string query;
    std::string body;
    unsigned refused;  // 0: passes
  };
  // In these rows 400 marks a folder or body that fails its check, 403 something a browser may not
  // send at all. Every occurrence of a parameter counts: a good "directory" followed by
  // "directory=/" is refused. Names are percent-decoded before comparison, so "%64irectory" is
  // "directory". An empty value is refused, not taken as absent, and "/projects/.." is refused
  // although its spelling leads back to the base. For "permission" and "tools" mere presence is
  // enough, even when empty.
  const Case cases[] = {
      {"GET", "/session", "directory=" + base, "", 0},
      {"GET", "/session", "directory=" + outside, "", 400},
      {"GET", "/session", "directory=/", "", 400},
      {"GET", "/api/skill", "location%5Bdirectory%5D=" + enc(base), "", 0},
      {"GET", "/api/skill", "location%5Bdirectory%5D=" + enc(outside), "", 400},
      {"GET", "/api/skill", "location[directory]=/", "", 400},
      {"GET", "/path", "%64irectory=/", "", 400},
      {"GET", "/path", "limit=1&directory=" + base + "&directory=/", "", 400},
      {"POST", "/session/ses_1/fork", "directory=/", "{}", 400},
      {"GET", "/session", "directory=" + base + "/projects/..", "", 400},
      {"GET", "/session", "directory=library", "", 400},
      {"GET", "/session", "directory=", "", 400},
      {"GET", "/session", "directory=" + base + "%00/x", "", 400},
      // Names the engine would read as another place, or a workspace, are refused.
      {"GET", "/session", "workspace=wrk_1", "", 403},
      {"GET", "/api/skill", "location%5Bworkspace%5D=wrk_1", "", 403},
      {"GET", "/api/skill", "location=x", "", 403},
      {"GET", "/session", "Directory=/", "", 403},
      {"GET", "/session", "limit=5&search=a+b", "", 0},
      // The creation's body, in every spelling of its path.
      {"POST", "/api/session", "", R"({"location":{"directory":")" + base + R"("}})", 0},
      {"POST", "/api/session", "", R"({"location":{"directory":"/"}})", 400},
      {"POST", "/API/Session;x", "", R"({"location":{"directory":")" + outside + R"("}})", 400},
      {"POST", "/api/session/", "", R"({"location":{"directory":"/"}})", 400},
      {"POST", "/api/session", "",
       R"({"location":{"directory":")" + base + R"(","workspaceID":"wrk_1"}})", 403},
      {"POST", "/api/session", "", R"({"location":"/"})", 400},
      {"POST", "/api/session", "", R"({"agent":"build"})", 0},
      {"POST", "/api/session", "", "location[directory]=/", 400},
      // A conversation's permission rules stay the desktop's.
      {"PATCH", "/session/ses_1", "",
       R"({"permission":[{"permission":"*","pattern":"*","action":"allow"}]})", 403},
      {"PATCH", "/Session/ses_1/", "", R"({"permission":[]})", 403},
      {"PATCH", "/session/ses_1", "", R"({"title":"t"})", 0},
      // A root turn names its folder like any root request, and switches no tool on.
      {"POST", "/session/ses_1/prompt_async", "directory=" + base, R"({"parts":[]})", 0},
      {"POST", "/session/ses_1/prompt_async", "directory=" + outside, R"({"parts":[]})", 400},
      {"POST", "/session/ses_1/prompt_async", "", R"({"parts":[],"tools":{"bash":true}})", 403},
      {"POST", "/Session/ses_1/prompt_async/", "", R"({"tools":{}})", 403},
      {"POST", "/session/ses_1/prompt_async", "", "tools=1", 400},
  };
  for (const auto& c : cases) {
    auto checked = checked_request(h.env(), c.method, c.path, c.query, c.body);
    const std::string what = fmt::format("{} {}?{} {}", c.method, c.path, c.query, c.body);
    if (c.refused == 0) {
      // The error is read only if the expectation fails, because the streamed message is not
      // evaluated otherwise.
      EXPECT_TRUE(checked) << what << ": " << checked.error().message;
    } else {
      // Must be an assertion: a request that passed has no error to read in the next check.
      ASSERT_FALSE(checked) << what;
      EXPECT_EQ(checked.error().status, c.refused) << what;
    }
  }
  // Many cases share status 400, so the wording is checked once to show that the folder rule is
  // what refused it.
  auto outside_answer = checked_request(h.env(), "GET", "/session", "directory=" + outside, "");
  ASSERT_FALSE(outside_answer);
  EXPECT_EQ(outside_answer.error().message, "directory is outside the workspace");
}

TEST(CheckedRequest, TheCheckedBodyIsTheOneSent) {
  testing::GatewayHarness h;
  const std::string base = h.base().string();
  // A repeated member: whichever one the gateway keeps, the engine gets only that one.
  const std::string body =
      R"({"location":{"directory":"/"},"location":{"directory":")" + base + R"("}})";
  auto checked = checked_request(h.env(), "POST", "/api/session", "", body);
  // Both outcomes are accepted. If the parser keeps the last "location", the base passes and the
  // text below is sent; if it keeps the first, "/" is refused. What must not happen is checking
  // one folder and sending the other.
  if (checked) {
    EXPECT_TRUE(checked->json);
    EXPECT_EQ(checked->text, R"({"location":{"directory":")" + base + R"("}})");
  }
  // A body that is not checked is sent byte for byte, with the browser's content type.
  auto other = checked_request(h.env(), "POST", "/api/session/ses_1/prompt", "", " {\"a\":1} ");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->json);
  // The spaces around the object would be lost if the body were parsed and written again, so their
  // survival shows it was left alone.
  EXPECT_EQ(other->text, " {\"a\":1} ");
}

// The views list what may leave, so a member they do not know is dropped. Each row puts an
// unlisted or secret member beside the public ones.
TEST(PublicViews, RouteFamiliesAsGoldenTable) {
  struct Case {
    const char* path;
    const char* body;
    const char* expected;
  };
  // A value of the wrong type loses its content but keeps its place: the model "str" becomes {},
  // so three entries stay three, and the 1 in "names" becomes null. A context limit must be a
  // whole number of zero or more: 0 is kept, -1 and 1.5 are dropped. Text that is not JSON, "data"
  // of the wrong shape and unknown paths below a family all give "{}".
  const Case cases[] = {
      {"/api/config", R"({"data":{"provider":{"x":{"options":{"apiKey":"K"}}}}})", "{}"},
      {"/api/model",
       R"({"data":[{"id":"m","providerID":"p","secret":"S","limit":{"context":0,"output":5},)"
       R"("variants":[{"id":"v","key":"S"},"x"]},{"limit":{"context":-1}},"str"],"extra":1})",
       R"({"data":[{"id":"m","providerID":"p","variants":[{"id":"v"},{}],"limit":{"context":0}},{},{}]})"},
      {"/api/model/default", R"({"data":{"id":"m","limit":{"context":1.5}}})",
       R"({"data":{"id":"m"}})"},
      {"/api/model/other", R"({"data":{"id":"m"}})", "{}"},
      {"/api/mcp/x", R"({"data":[]})", "{}"},
      {"/api/agent/", R"({"data":[]})", R"({"data":[]})"},
      {"/api/agent/build",
       R"({"data":{"id":"build","prompt":"P","permissions":[{"action":"a","effect":"allow","pattern":"x"}]}})",
       R"({"data":{"id":"build","permissions":[{"action":"a","effect":"allow"}]}})"},
      {"/api/mcp",
       R"({"data":[{"name":"n","command":["x"],"status":"up"},{"name":"m","status":{"status":"ok","error":"E"}}]})",
       R"({"data":[{"name":"n","status":{}},{"name":"m","status":{"status":"ok"}}]})"},
      {"/api/provider",
       R"({"data":[{"id":"a","name":"A","key":"S","options":{"apiKey":"S"},"models":{"m":{"name":"M","cost":1,"limit":{"context":9},"variants":{"high":{"x":1}}}}}]})",
       R"({"data":[{"id":"a","name":"A","models":{"m":{"name":"M","limit":{"context":9},"variants":{"high":{}}}}}]})"},
      {"/api/integration",
       R"({"data":[{"id":"i","token":"S","methods":[{"id":"o","names":["a",1],"form":[{"key":"k","secret":"S","options":[{"value":"v","label":"l","x":1}]}]}],"connections":[{"type":"t","id":"c","token":"S"}]}]})",
       R"({"data":[{"id":"i","methods":[{"id":"o","names":["a",null],"form":[{"key":"k","options":[{"value":"v","label":"l"}]}]}],"connections":[{"type":"t","id":"c"}]}]})"},
      {"/api/model", "not json", "{}"},
      {"/api/model", R"({"data":{}})", "{}"},
      {"/api/model/a/b/c", R"({"data":[]})", "{}"},
      {"/config", R"({"data":{"provider":{"x":{"apiKey":"K"}}}})", "{}"},
  };
  // Compared as text, so the order of members counts: the first model has "limit" before
  // "variants", and the view writes them the other way round.
  for (const auto& c : cases) EXPECT_EQ(redact_route(c.path, c.body), c.expected) << c.path;
}

// Unlike the integration view, this one removes list entries of the wrong type: "connected" goes
// from ["a",2] to ["a"], and "default" loses its number. The key inside a model is dropped just
// like the one in the provider's options.
TEST(PublicViews, ConfigurationView) {
  const std::string config =
      R"({"model":"a/b","small_model":1,"mcp":{"x":{"command":["secret"]}},"agent":{},)"
      R"("permission":{},"provider":{"anthropic":{"options":{"apiKey":"SECRET"},"name":"An",)"
      R"("models":{"m":{"name":"M","apiKey":"SECRET"}}}},"default":{"a":"b","c":1},)"
      R"("connected":["a",2]})";
  EXPECT_EQ(redact_config(config),
            R"({"model":"a/b","provider":{"anthropic":{"name":"An","models":{"m":{"name":"M"}}}},)"
            R"("default":{"a":"b"},"connected":["a"]})");
  // Valid JSON that is not an object gives the same empty view as text that does not parse.
  EXPECT_EQ(redact_config("[]"), "{}");
  EXPECT_EQ(redact_config("nope"), "{}");
}

TEST(Methods, TokenCharacters) {
  // The last entry holds all fifteen punctuation marks HTTP permits in a token, with a lower-case
  // letter and a digit.
  for (const auto* ok : {"GET", "PROPFIND", "X-Y", "a!#$%&'*+-.^_`|~1"})
    EXPECT_TRUE(method_token(ok));
  // A token needs at least one character, and spaces, separators, quotes and non-ASCII bytes are
  // not part of it.
  for (const auto* bad : {"", "G T", "GET/", "G\"", "GÉT"}) EXPECT_FALSE(method_token(bad));
}

}  // namespace
}  // namespace tep_core::gateway
