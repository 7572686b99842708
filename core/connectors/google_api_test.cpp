#include "core/connectors/google_api.hpp"

#include <gtest/gtest.h>

#include "core/connectors/testing/fake_google.hpp"

namespace tep_core::google_api {
namespace {

using connectors::testing::FakeGoogleSuite;

class GoogleApi : public FakeGoogleSuite {};

struct StatusRow {
  const char* label;
  Json answer;
  std::uint16_t status;
  const char* code;
};

// Every row of the status table, each scripted on the fake and read back through get_bytes.
TEST_F(GoogleApi, EveryAnswerMapsToItsCodeAndStatus) {
  const std::vector<StatusRow> rows = {
      {"401", {{"status", 401}, {"json", {{"error", "expired"}}}}, 401, "google_not_connected"},
      {"403 scope header",
       {{"status", 403},
        {"headers", {{"www-authenticate", "Bearer error=\"insufficient_scope\""}}},
        {"json", {{"error", "userRateLimitExceeded"}}}},
       403,
       "google_scope_missing"},
      {"403 scope reason",
       {{"status", 403}, {"body", "reason ACCESS_TOKEN_SCOPE_INSUFFICIENT"}},
       403,
       "google_scope_missing"},
      {"403 scope reason in another case",
       {{"status", 403}, {"body", "reason access_token_scope_insufficient"}},
       403,
       "google_no_access"},
      {"403 rate limit",
       {{"status", 403}, {"json", {{"error", {{"reason", "userRateLimitExceeded"}}}}}},
       0,
       "google_unreachable"},
      {"403 plain", {{"status", 403}, {"json", {{"error", "forbidden"}}}}, 403, "google_no_access"},
      {"429", {{"status", 429}}, 0, "google_unreachable"},
      {"500", {{"status", 500}}, 0, "google_unreachable"},
      {"503", {{"status", 503}}, 0, "google_unreachable"},
      {"599", {{"status", 599}}, 0, "google_unreachable"},
      {"204", {{"status", 204}}, 204, "google_no_access"},
      {"201", {{"status", 201}, {"body", "made"}}, 201, "google_no_access"},
      {"302",
       {{"status", 302}, {"headers", {{"location", "https://127.0.0.1:1/elsewhere"}}}},
       302,
       "google_no_access"},
      {"404", {{"status", 404}}, 404, "google_no_access"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    fake_->script("GET", "/drive/v3/files/f", row.answer);
    auto got = get_bytes(fake_->url() + "/drive/v3/files/f", "tok", 1000, std::chrono::seconds(20));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, row.code);
    EXPECT_EQ(got.error().status, row.status);
    EXPECT_FALSE(got.error().scope);
    // Google's own texts are never passed on.
    EXPECT_EQ(got.error().message.find("expired"), std::string::npos);
  }
  // Nothing followed the redirection, and every request carried the bearer and the agent.
  const Json log = fake_->requests();
  EXPECT_EQ(log.size(), rows.size());
  for (const auto& entry : log) {
    EXPECT_EQ(entry["authorization"], "Bearer tok");
    EXPECT_EQ(entry["userAgent"], "Quamor Desktop");
  }
}

TEST_F(GoogleApi, TheBodyMayFillTheLimitButNotPassIt) {
  const std::string url = fake_->url() + "/v1/documents/d";
  fake_->script("GET", "/v1/documents/d", Json{{"bodyBytes", 4096}});
  auto exact = get_bytes(url, "t", 4096, std::chrono::seconds(20));
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), 4096u);

  auto over = get_bytes(url, "t", 4095, std::chrono::seconds(20));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), cloud::SweepError::make(0, "too_large", kTooLarge));

  // A body that would pass the limit is cut off as soon as the limit is passed, even when
  // its length is not announced correctly.
  fake_->script("GET", "/v1/documents/d", Json{{"bodyBytes", 5000}, {"announce", 10}});
  auto short_announced = get_bytes(url, "t", 10, std::chrono::seconds(20));
  EXPECT_FALSE(short_announced && short_announced->size() > 10);
}

TEST_F(GoogleApi, AnAnnouncedLengthOverTheLimitIsRefusedUnread) {
  // The fake announces more than the limit, sends one byte and then waits: only a client
  // that refuses on the announcement answers "too_large" (reading on would end in the
  // time-out, which is "google_unreachable").
  fake_->script("GET", "/v1/documents/big",
                Json{{"bodyBytes", 20}, {"announce", 104857601}, {"stall", 60}});
  auto got = get_bytes(fake_->url() + "/v1/documents/big", "t", 100, std::chrono::seconds(30));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "too_large");
  fake_->reset();
}

TEST_F(GoogleApi, AStalledAnswerEndsAtTheTimeOut) {
  fake_->script("GET", "/v1/presentations/p", Json{{"bodyBytes", 20}, {"stall", 60}});
  auto got = get_bytes(fake_->url() + "/v1/presentations/p", "t", 100, std::chrono::seconds(1));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), unreachable());
  fake_->reset();
}

TEST_F(GoogleApi, NoServerIsUnreachable) {
  auto got = get_bytes("https://127.0.0.1:1/drive/v3/files", "t", 10, std::chrono::seconds(5));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), unreachable());
}

TEST_F(GoogleApi, GetJsonParsesTheBodyAndRefusesAPage) {
  fake_->script("GET", "/v4/spreadsheets/s", Json{{"json", {{"a", 1}}}});
  auto value = get_json(fake_->url() + "/v4/spreadsheets/s?x=1", "t");
  ASSERT_TRUE(value) << value.error().message;
  EXPECT_EQ(*value, (Json{{"a", 1}}));

  fake_->script("GET", "/v4/spreadsheets/s", Json{{"body", "<html>sign in</html>"}});
  auto page = get_json(fake_->url() + "/v4/spreadsheets/s", "t");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), unreachable());

  fake_->script("GET", "/v4/spreadsheets/s", Json{{"status", 404}});
  EXPECT_EQ(get_json(fake_->url() + "/v4/spreadsheets/s", "t").error().status, 404);
  // The URL went out exactly as given.
  EXPECT_EQ(fake_->requests()[0]["url"], "/v4/spreadsheets/s?x=1");
}

}  // namespace
}  // namespace tep_core::google_api
