#include "core/gateway/proxy.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"

namespace tep_core::gateway {
namespace {

TEST(DesktopOnly, RulesIncludingTheRootTwins) {
  const std::string config = "provider/model config is managed on the desktop";
  const std::string sign_in = "provider sign-in is managed on the desktop";
  const std::string desktop = "managed on the desktop";
  const std::string here = "not available over the gateway";
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"GET", "/auth/x", desktop},
      {"GET", "/api/credential", desktop},
      {"GET", "/api/integration", std::nullopt},
      {"get", "/api/integration", sign_in},
      {"POST", "/api/integration/x", sign_in},
      {"GET", "/api/experimental/mcp", config},
      {"GET", "/api/experimental/client-mcp", config},
      {"GET", "/api/plugin/install", "plugins are managed on the desktop"},
      {"GET", "/api/plugins", std::nullopt},
      {"GET", "/api/fs/read", here},
      {"GET", "/file", here},
      {"GET", "/api/experimental/session/abc/terminal", here},
      {"GET", "/api/experimental/session/abc/x/terminal/y", here},
      {"GET", "/api/experimental/session/abc", std::nullopt},
      {"GET", "/api/session", std::nullopt},
      // Root twins of the pinned engine.
      {"GET", "/config", std::nullopt},
      {"PATCH", "/config", config},
      {"POST", "/global/config", config},
      {"PUT", "/config/providers", config},
      {"GET", "/provider", std::nullopt},
      {"DELETE", "/provider", config},
      {"GET", "/provider/anthropic/oauth/authorize", sign_in},
      {"POST", "/provider/anthropic/oauth/callback", sign_in},
      {"GET", "/mcp", std::nullopt},
      {"POST", "/mcp", config},
      {"DELETE", "/mcp/x", config},
      {"GET", "/pty", here},
      {"POST", "/pty/x", here},
      {"GET", "/find/file", here},
      {"POST", "/global/upgrade", desktop},
      {"GET", "/configuration", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(desktop_only(c.method, c.path), c.refusal) << c.method << " " << c.path;
}

TEST(FilteredPaths, RootTwinsAreFiltered) {
  for (const auto* path : {"/api/config", "/api/provider/x", "/api/agent", "/config",
                           "/config/providers", "/global/config", "/provider", "/mcp"})
    EXPECT_TRUE(filtered_path(path)) << path;
  for (const auto* path : {"/api/session", "/api/models", "/api/configx", "/session"})
    EXPECT_FALSE(filtered_path(path)) << path;
}

TEST(PublicViews, RouteFamiliesAsGoldenTable) {
  struct Case {
    const char* path;
    const char* body;
    const char* expected;
  };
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
  for (const auto& c : cases) EXPECT_EQ(redact_route(c.path, c.body), c.expected) << c.path;
}

TEST(PublicViews, ConfigurationView) {
  const std::string config =
      R"({"model":"a/b","small_model":1,"mcp":{"x":{"command":["secret"]}},"agent":{},)"
      R"("permission":{},"provider":{"anthropic":{"options":{"apiKey":"SECRET"},"name":"An",)"
      R"("models":{"m":{"name":"M","apiKey":"SECRET"}}}},"default":{"a":"b","c":1},)"
      R"("connected":["a",2]})";
  EXPECT_EQ(redact_config(config),
            R"({"model":"a/b","provider":{"anthropic":{"name":"An","models":{"m":{"name":"M"}}}},)"
            R"("default":{"a":"b"},"connected":["a"]})");
  EXPECT_EQ(redact_config("[]"), "{}");
  EXPECT_EQ(redact_config("nope"), "{}");
}

TEST(Methods, TokenCharacters) {
  for (const auto* ok : {"GET", "PROPFIND", "X-Y", "a!#$%&'*+-.^_`|~1"}) EXPECT_TRUE(method_token(ok));
  for (const auto* bad : {"", "G T", "GET/", "G\"", "GÉT"}) EXPECT_FALSE(method_token(bad));
}

}  // namespace
}  // namespace tep_core::gateway
