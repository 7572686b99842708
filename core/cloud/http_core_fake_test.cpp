// The HTTP core against the shared fake cloud: what goes over the wire, and how the
// transport's failures read.
#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/cloud/http_core.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

namespace tep_core::cloud {
namespace {

using namespace std::chrono_literals;
using tep_core::testing::ScopedEnv;

class AgainstFakeCloud : public testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    trust_ = std::make_unique<ScopedEnv>("SSL_CERT_FILE", fake_->ca_file());
  }

  static std::optional<std::string> header(const Json& entry, const std::string& name) {
    for (const auto& pair : entry["headers"]) {
      if (pair[0] == name) return pair[1].get<std::string>();
    }
    return std::nullopt;
  }

  std::unique_ptr<ScopedEnv> trust_;
};

TEST_F(AgainstFakeCloud, SendsTheTokenAndABodyOnlyWhenThereIsOne) {
  const Json ok = {{"status", 200}, {"body", Json{{"ok", true}}}};
  fake_->script("GET", "/probe", ok);
  fake_->script("POST", "/probe", ok);
  struct Case {
    const char* method;
    std::optional<Json> body;
  };
  const Case cases[] = {{"GET", std::nullopt}, {"POST", std::nullopt}, {"POST", Json{{"a", 1}}}};
  for (const auto& c : cases) {
    fake_->reset();
    fake_->script(c.method, "/probe", ok);
    auto answer =
        device_call(fake_->https_url(), "quamor_d_secret", c.method, "/probe", c.body, 5s);
    ASSERT_TRUE(answer) << c.method << ": " << answer.error().message;
    EXPECT_EQ(*answer, (Json{{"ok", true}}));
    const Json log = fake_->requests();
    ASSERT_EQ(log.size(), 1u);
    const Json& seen = log[0];
    EXPECT_FALSE(seen.contains("rejected")) << seen.dump();
    EXPECT_EQ(header(seen, "authorization"), "Bearer quamor_d_secret");
    EXPECT_EQ(header(seen, "user-agent"), "Quamor Desktop");
    if (c.body) {
      EXPECT_EQ(header(seen, "content-type"), "application/json");
      EXPECT_EQ(seen["body"], "{\"a\":1}");
    } else {
      EXPECT_EQ(header(seen, "content-type"), std::nullopt) << c.method;
      EXPECT_EQ(seen["body"], "") << c.method;
    }
  }
}

TEST_F(AgainstFakeCloud, TransportFailuresAndOddAnswersHaveTheirCodes) {
  fake_->script("POST", "/hang", {{"mode", "hang"}});
  fake_->script("POST", "/close", {{"mode", "close"}});
  fake_->script("POST", "/html", {{"mode", "html200"}});
  fake_->script("POST", "/moved",
                {{"mode", "redirect"}, {"location", fake_->https_url() + "/redirected-here"}});
  struct Case {
    const char* path;
    Json expected;
  };
  const Case cases[] = {
      {"/hang",
       {{"message", "Quamor met trop de temps à répondre. Réessayez dans un instant."},
        {"code", "timeout"},
        {"status", 0}}},
      {"/close",
       {{"message", "Impossible de joindre Quamor. Vérifiez votre connexion, puis réessayez."},
        {"code", "unreachable"},
        {"status", 0}}},
      {"/html",
       {{"message", "Réponse inattendue de Quamor. Réessayez dans un instant."},
        {"code", "bad_answer"},
        {"status", 200}}},
      {"/moved",
       {{"message", "Quamor a répondu une erreur inattendue (HTTP 302)."},
        {"code", "http_302"},
        {"status", 302}}},
  };
  for (const auto& c : cases) {
    auto answer = device_call(fake_->https_url(), "t", "POST", c.path, Json::object(), 700ms);
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().to_json(), c.expected) << c.path;
  }
  // The redirect was not followed: its target was never asked for.
  for (const auto& seen : fake_->requests()) EXPECT_NE(seen["target"], "/redirected-here");
}

TEST_F(AgainstFakeCloud, TrustsOnlyTheAuthorityItIsPointedAt) {
  fake_->script("GET", "/probe", {{"status", 200}, {"body", Json::object()}});
  trust_.reset();
  {
    // The system's bundle does not know the fake's throwaway authority.
    ScopedEnv system("SSL_CERT_FILE", std::nullopt);
    auto answer = device_call(fake_->https_url(), "t", "GET", "/probe", std::nullopt, 5s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "unreachable");
  }
  ScopedEnv trusted("SSL_CERT_FILE", fake_->ca_file());
  EXPECT_TRUE(device_call(fake_->https_url(), "t", "GET", "/probe", std::nullopt, 5s));
  // A path is appended to the base as it stands.
  fake_->script("GET", "/base/probe", {{"status", 200}, {"body", Json::object()}});
  EXPECT_TRUE(device_call(fake_->https_url() + "/base", "t", "GET", "/probe", std::nullopt, 5s));
}

}  // namespace
}  // namespace tep_core::cloud
