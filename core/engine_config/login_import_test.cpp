#include "core/engine_config/login_import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/testing/http_server.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::engine_config {
namespace {

namespace fs = std::filesystem;

// The stand-in for the engine's HTTP interface on loopback records every request.
using FakeEngine = testing::LoopbackHttpServer;
using Seen = testing::SeenRequest;

testing::Reply answer(const std::string& status, const std::string& type, const std::string& body) {
  return testing::Reply::raw("HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                             "\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n" + body);
}

class LoginImport : public ::testing::Test {
 protected:
  fs::path write(const std::string& text) {
    const fs::path path = dir_ / "auth.json";
    std::ofstream(path) << text;
    return path;
  }
  tep_core::testing::TempDir dir_{"tep-login"};
};

// Each API key goes to its provider's key connection, which answers 204 with no body;
// sign-ins made elsewhere (OAuth) have no road into the engine and are left out.
TEST_F(LoginImport, SendsApiKeysToTheirProvidersAndLeavesOAuthOut) {
  FakeEngine engine([](const Seen&) {
    return testing::Reply::raw("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  const auto path =
      write(R"({"anthropic":{"type":"oauth","refresh":"r","access":"a","expires":-5},)"
            R"("other":{"type":"wellknown"},)"
            R"("nokey":{"type":"api"},)"
            R"("mistral":{"type":"api","key":"sk-1"}})");
  auto imported = import_login_file(path, engine.url(), "pw");
  ASSERT_TRUE(imported) << imported.error().message();
  EXPECT_TRUE(*imported);
  const auto seen = engine.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/integration/mistral/connect/key");
  EXPECT_NE(seen[0].head.find("Authorization: Basic b3BlbmNvZGU6cHc="), std::string::npos);
  EXPECT_EQ(seen[0].body, R"({"key":"sk-1","label":"Imported from OpenCode"})");
}

// An engine version without the route answers its web page with status 200: that is
// not an accepted credential. A 409 (already stored) is.
TEST_F(LoginImport, HtmlPageIsNotAcceptance) {
  const auto path = write(R"({"mistral":{"type":"api","key":"sk-1"}})");
  {
    FakeEngine html(
        [](const Seen&) { return answer("200 OK", "text/html", "<!doctype html><html></html>"); });
    EXPECT_FALSE(*import_login_file(path, html.url(), "pw"));
  }
  {
    FakeEngine conflict([](const Seen&) {
      return answer("409 Conflict", "application/json", R"({"error":"exists"})");
    });
    EXPECT_TRUE(*import_login_file(path, conflict.url(), "pw"));
  }
}

TEST_F(LoginImport, RefusalsAndEmptyFiles) {
  for (const char* empty : {"{}", "[1]"}) {
    EXPECT_FALSE(*import_login_file(write(empty), std::nullopt, "pw"));
  }
  auto stopped = import_login_file(write(R"({"a":{"type":"api","key":"k"}})"), std::nullopt, "pw");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "start the agent runtime first");
  auto bad = import_login_file(write("{oops"), std::nullopt, "pw");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().rfind((dir_ / "auth.json").string() + " is not readable: ", 0),
            0u);

  fs::create_directories(dir_ / "home/.local/share/opencode");
  std::ofstream(dir_ / "home/.local/share/opencode/auth.json") << "{}";
  // An empty XDG_DATA_HOME counts as unset, so the file is found below HOME.
  testing::ScopedEnv empty_xdg("XDG_DATA_HOME", "");
  testing::ScopedEnv home("HOME", (dir_ / "home").string());
  EXPECT_EQ(user_auth_file(), dir_ / "home/.local/share/opencode/auth.json");
}

}  // namespace
}  // namespace tep_core::engine_config
