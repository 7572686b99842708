#include "core/cloud/http_core.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/cloud/origin.hpp"

namespace tep_core::cloud {
namespace {

using testing::ScopedEnv;

TEST(BaseUrl, TrimsTheVariableAndFallsBackToTheDefault) {
  struct Case {
    std::optional<std::string> value;
    std::string expected;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultBaseUrl},
      {"  https://cloud.example.test//  ", "https://cloud.example.test"},
      {"https://cloud.example.test/base/", "https://cloud.example.test/base"},
      {"/", kDefaultBaseUrl},
      {"///", kDefaultBaseUrl},
      {" \t\n ", kDefaultBaseUrl},
      {"", kDefaultBaseUrl},
      {"https://cloud.example.test/\xff", kDefaultBaseUrl},  // not UTF-8
      // Unicode white space around the value goes too.
      {"\u00a0https://cloud.example.test\u2003", "https://cloud.example.test"},
      // Nothing else is judged here: the credential location refuses what it cannot use.
      {"http://plain.example.test", "http://plain.example.test"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("QUAMOR_BASE_URL", c.value);
    EXPECT_EQ(base_url(), c.expected) << c.value.value_or("<unset>");
  }
}

TEST(ValidatedOrigin, AcceptsOnlyABareHttpsOrigin) {
  const std::string rules = "Quamor requires an HTTPS server origin without credentials or a path";
  const std::string invalid = "Invalid Quamor server origin";
  struct Case {
    const char* base;
    std::string expected;  // the origin, or the refusal
    bool ok;
  };
  const Case cases[] = {
      {"https://cloud.example.test", "https://cloud.example.test", true},
      {"https://cloud.example.test/", "https://cloud.example.test", true},
      {"https://Cloud.EXAMPLE.test", "https://cloud.example.test", true},
      {"HTTPS://cloud.example.test", "https://cloud.example.test", true},
      {"https://cloud.example.test:443", "https://cloud.example.test", true},
      {"https://cloud.example.test:0443/", "https://cloud.example.test", true},
      {"https://cloud.example.test:8443", "https://cloud.example.test:8443", true},
      {"https://127.0.0.1:9000", "https://127.0.0.1:9000", true},
      {"https://[::1]:9000", "https://[::1]:9000", true},
      {"https://cloud.example.test:", "https://cloud.example.test", true},
      {"http://cloud.example.test", rules, false},
      {"https://user@cloud.example.test", rules, false},
      {"https://user:secret@cloud.example.test", rules, false},
      {"https://:secret@cloud.example.test", rules, false},
      {"https://cloud.example.test/api", rules, false},
      {"https://cloud.example.test//", rules, false},
      {"https://cloud.example.test?", rules, false},
      {"https://cloud.example.test/?a=1", rules, false},
      {"https://cloud.example.test#", rules, false},
      {"https://cloud.example.test/#top", rules, false},
      {"ftp://cloud.example.test", rules, false},
      {"not a url", invalid, false},
      {"https://", invalid, false},
      {"https://cloud.example.test:99999", invalid, false},
      {"", invalid, false},
  };
  for (const auto& c : cases) {
    auto origin = validated_origin(c.base);
    if (c.ok) {
      ASSERT_TRUE(origin) << c.base << ": " << origin.error().message();
      EXPECT_EQ(*origin, c.expected) << c.base;
    } else {
      ASSERT_FALSE(origin) << c.base << " gave " << *origin;
      EXPECT_EQ(origin.error().message(), c.expected) << c.base;
    }
  }
}

TEST(ParseSweep, ReadsErrorBodiesIntoTheirJsonForm) {
  struct Case {
    const char* name;
    std::uint16_t status;
    std::string body;
    Json expected;  // the SweepError's JSON form
  };
  const std::string generic500 = "Quamor a répondu une erreur inattendue (HTTP 500).";
  const std::string bad = "Réponse inattendue de Quamor. Réessayez dans un instant.";
  const Case cases[] = {
      {"error object with message and code",
       409,
       R"({"error":{"message":"Busy","code":"locked"},"scope":"lab","ref":"r-1"})",
       {{"message", "Busy"},
        {"code", "locked"},
        {"status", 409},
        {"scope", "lab"},
        {"ref", "r-1"}}},
      {"error object without code",
       400,
       R"({"error":{"message":""}})",
       {{"message", ""}, {"code", "unknown"}, {"status", 400}}},
      {"error text with top-level code, scope and numeric ref",
       403,
       R"({"error":" No access ","code":"forbidden","scope":"biome","ref":7})",
       {{"message", " No access "}, {"code", "forbidden"}, {"status", 403}, {"scope", "biome"}}},
      {"error text without code",
       429,
       R"({"error":"Slow down"})",
       {{"message", "Slow down"}, {"code", "http_429"}, {"status", 429}}},
      {"blank error text",
       500,
       R"({"error":"   ","code":"ignored"})",
       {{"message", generic500}, {"code", "http_500"}, {"status", 500}}},
      {"error object with a code but no message",
       500,
       R"({"error":{"code":"ignored"}})",
       {{"message", generic500}, {"code", "http_500"}, {"status", 500}}},
      {"HTML 500",
       500,
       "<html><body>Bad gateway</body></html>",
       {{"message", generic500}, {"code", "http_500"}, {"status", 500}}},
      {"302 is not followed",
       302,
       "",
       {{"message", "Quamor a répondu une erreur inattendue (HTTP 302)."},
        {"code", "http_302"},
        {"status", 302}}},
      {"204 with an empty body",
       204,
       "",
       {{"message", bad}, {"code", "bad_answer"}, {"status", 204}}},
      {"HTML page with status 200",
       200,
       "<!doctype html><html></html>",
       {{"message", bad}, {"code", "bad_answer"}, {"status", 200}}},
      {"JSON followed by more text",
       200,
       R"({"sweepId":"a"} x)",
       {{"message", bad}, {"code", "bad_answer"}, {"status", 200}}},
  };
  for (const auto& c : cases) {
    auto answer = parse_sweep(c.status, c.body);
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().to_json().dump(), c.expected.dump()) << c.name;
    // The command error carries the same object.
    EXPECT_EQ(answer.error().to_error().to_json(), c.expected) << c.name;
  }
}

TEST(ParseSweep, ReadsSuccessThroughTheCallersRecord) {
  const AnswerReader<std::string> sweep_id = [](const strict::Node& node) -> Result<std::string> {
    std::string id;
    strict::StructReader reader("struct SweepAck", "struct SweepAck with 1 element",
                                strict::UnknownMembers::Ignore);
    reader.field("sweepId", strict::Presence::Required, strict::to(id));
    TRY_STATUS(reader.read(node));
    return id;
  };
  auto ok = parse_sweep<std::string>(201, R"( {"sweepId":"s-1","extra":true} )", sweep_id);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "s-1");
  // Valid JSON of the wrong shape is an unexpected answer, never a success.
  auto wrong = parse_sweep<std::string>(200, R"({"sweep":"s-1"})", sweep_id);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(),
            SweepError::make(200, "bad_answer",
                             "Réponse inattendue de Quamor. Réessayez dans un instant."));
}

}  // namespace
}  // namespace tep_core::cloud
