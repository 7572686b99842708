// The usage figure and the relay's model catalog: their reading rules as tables, and the
// catalog fetch with its connector header against the fake cloud.
#include "core/lab/usage.hpp"
#include "core/lab/catalog.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/lab/testing/record_tables.hpp"

namespace tep_core::lab {
namespace {

// Status and body go straight into parse_lab_usage, so these rules are checked without a server or
// a token.
TEST(LabUsage, TheFigureByStatusAndItsRules) {
  struct Case {
    const char* name;
    std::uint16_t status;
    const char* body;
    const char* expected;  // the figure, or "!" and the start of the failure
  };
  // The two upper limits differ: 250 fits the 8-bit field and is lowered to 100, while 256 does
  // not fit and refuses the whole answer. The bodies of the 404 and 500 cases show that the status
  // decides before any reading: an HTML page under 404 still gives the empty figure, and valid
  // JSON under 500 is still a failure. A 204 is refused as well, because 200 is the one status
  // that carries a figure.
  const Case cases[] = {
      {"as read, key order", 200, R"({"resetsAt":"soon","usedPercent":40,"capped":false,"x":1})",
       R"({"capped":false,"usedPercent":40,"resetsAt":"soon"})"},
      {"above 100 lowered to 100", 200, R"({"capped":true,"usedPercent":250})",
       R"({"capped":true,"usedPercent":100})"},
      {"capped without a percentage is the empty figure", 200,
       R"({"capped":true,"resetsAt":"soon"})", R"({"capped":false})"},
      {"nulls are absent", 200, R"({"capped":false,"usedPercent":null,"resetsAt":null})",
       R"({"capped":false})"},
      {"256 is out of range", 200, R"({"capped":false,"usedPercent":256})",
       "!unexpected answer from Quamor: invalid value: integer `256`"},
      {"negative", 200, R"({"capped":false,"usedPercent":-1})",
       "!unexpected answer from Quamor: invalid type: integer `-1`"},
      {"fractional", 200, R"({"capped":false,"usedPercent":1.5})",
       "!unexpected answer from Quamor: invalid type: floating point"},
      {"no capped", 200, R"({"usedPercent":1})",
       "!unexpected answer from Quamor: missing field `capped`"},
      {"capped twice", 200, R"({"capped":true,"capped":false,"usedPercent":1})",
       "!unexpected answer from Quamor: duplicate field `capped`"},
      {"an HTML page", 200, "<html>", "!unexpected answer from Quamor: "},
      {"404 is the empty figure", 404, "<html>", R"({"capped":false})"},
      {"401", 401, "", "!signed_out"},
      {"another 2xx is refused", 204, "", "!Quamor refused the usage figure (HTTP 204)"},
      {"500", 500, "{}", "!Quamor refused the usage figure (HTTP 500)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto figure = parse_lab_usage(c.status, c.body);
    const std::string expected = c.expected;
    if (expected[0] == '!') {
      ASSERT_FALSE(figure) << figure->dump();
      // rfind with position 0 can match at the very start alone, which makes it a prefix test. The
      // HTML case relies on this: it fixes our own opening words and leaves the parser's wording
      // free.
      EXPECT_EQ(figure.error().message().rfind(expected.substr(1), 0), 0u)
          << figure.error().message();
    } else {
      ASSERT_TRUE(figure) << figure.error().message();
      EXPECT_EQ(json::dump(*figure), expected);
    }
  }
}

// The models of a catalog written as "upstream:name:default" (default "*" when marked).
std::string summary(const std::optional<std::vector<ModelInfo>>& models) {
  // "none" keeps a missing list apart from an empty one, which would give an empty text.
  if (!models) return "none";
  std::string out;
  for (const auto& m : *models) {
    if (!out.empty()) out += " ";
    out += m.upstream + ":" + m.name + (m.is_default ? ":*" : "");
  }
  return out;
}

TEST(ModelCatalog, ParseModels) {
  struct Case {
    const char* name;
    const char* text;
    const char* expected;
  };
  // The first marked entry moves to the front and the others keep their order; a later mark is
  // lost, so a, b*, c* becomes b*, a, c. Without a mark the first entry becomes the default. A
  // repeated upstream is dropped together with its mark: "First" is the default by its place, not
  // through the mark on "Second". Names are tested for blankness but not trimmed, hence " C " with
  // its spaces. The relay's own entry counts only when nothing else is usable, and it then needs
  // no name.
  const Case cases[] = {
      {"not JSON", "<html>", "none"},
      {"data not a list", R"({"data":{}})", "none"},
      {"nothing usable and no relay entry", R"({"data":[{"id":"x"}]})", "none"},
      {"the first marked default moves first",
       R"({"data":[{"quamor":{"upstream":"a","name":"A"}},{"quamor":{"upstream":"b","name":"B","default":true}},{"quamor":{"upstream":"c","name":"C","default":true}}]})",
       "b:B:* a:A c:C"},
      {"no mark: the first is the default",
       R"({"data":[{"quamor":{"upstream":"a","name":"A"}},{"quamor":{"upstream":"b","name":"B"}}]})",
       "a:A:* b:B"},
      {"a repeated upstream keeps the first",
       R"({"data":[{"quamor":{"upstream":"a","name":"First"}},{"quamor":{"upstream":"a","name":"Second","default":true}}]})",
       "a:First:*"},
      {"blank or missing names and empty upstreams are skipped",
       R"({"data":[{"quamor":{"upstream":"a","name":"  "}},{"quamor":{"upstream":"b"}},{"quamor":{"upstream":"","name":"E"}},{"quamor":{"upstream":"c","name":" C "}}]})",
       "c: C :*"},
      {"the relay's own entry is skipped while others give models",
       R"({"data":[{"id":"quamor","quamor":{"upstream":"r","name":"R"}},{"quamor":{"upstream":"a","name":"A"}}]})",
       "a:A:*"},
      {"the relay's own entry as fallback, named Quamor",
       R"({"data":[{"quamor":{"upstream":"a"}},{"id":"quamor","quamor":{"upstream":"r"}}]})",
       "r:Quamor:*"},
      {"a relay entry without its object", R"({"data":[{"id":"quamor"}]})", "none"},
      {"a default mark that is not true",
       R"({"data":[{"quamor":{"upstream":"a","name":"A"}},{"quamor":{"upstream":"b","name":"B","default":"true"}}]})",
       "a:A:* b:B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summary(parse_models(c.text)), c.expected);
  }
}

TEST(ModelCatalog, ModelInfoDefaultsContextAndCredits) {
  // With nothing but an upstream, the name comes from the fallback argument, and vision and tool
  // calls are assumed to be supported while responses and reasoning are not.
  auto model = model_info(Json{{"upstream", "u"}}, "Fallback", false);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->name, "Fallback");
  EXPECT_EQ(model->provider, "");
  EXPECT_FALSE(model->responses);
  EXPECT_FALSE(model->reasoning);
  EXPECT_TRUE(model->vision);
  EXPECT_TRUE(model->tool_call);
  EXPECT_FALSE(model->pdf);
  EXPECT_FALSE(model->context);
  EXPECT_FALSE(model->credits);

  // The text must be valid JSON, since the parse result is dereferenced unchecked.
  const auto read = [](const char* text) {
    return model_info(*json::parse(text), "F", false).value_or(ModelInfo{});
  };
  EXPECT_EQ(read(R"({"upstream":"u","context":128000})").context, 128000u);
  // A context counts only when written as a plain non-negative integer. 128000.0 and 1e5 are whole
  // in value but still give none, and neither does a number in quotes.
  for (const char* context : {"128000.0", "200000.5", "-1", "1e5", "\"5\""}) {
    SCOPED_TRACE(context);
    // The temporary string behind c_str() lives until the end of the full expression, and read
    // returns its model by value, so nothing points into it afterwards.
    EXPECT_FALSE(
        read((std::string(R"({"upstream":"u","context":)") + context + "}").c_str()).context);
  }
  // Both prices are read as floating point, so the integer 1 becomes 1.0.
  EXPECT_EQ(read(R"({"upstream":"u","credits":{"input":1,"output":0.5}})").credits,
            std::make_pair(1.0, 0.5));
  // Credits are taken as a pair or not at all: one side negative, in quotes or missing drops the
  // other as well, so a caller never sees half a price.
  EXPECT_FALSE(read(R"({"upstream":"u","credits":{"input":-1,"output":0.5}})").credits);
  EXPECT_FALSE(read(R"({"upstream":"u","credits":{"input":"1","output":0.5}})").credits);
  EXPECT_FALSE(read(R"({"upstream":"u","credits":{"input":1}})").credits);
  const auto full = read(
      R"({"upstream":"u","protocol":"responses","reasoning":true,"vision":false,"pdf":false,"toolCall":false,"provider":"p","vision2":1})");
  EXPECT_TRUE(full.responses);
  EXPECT_TRUE(full.reasoning);
  EXPECT_FALSE(full.vision);
  EXPECT_EQ(full.pdf, false);
  EXPECT_FALSE(full.tool_call);
  EXPECT_EQ(full.provider, "p");
  // A flag of the wrong type is treated as not given, so the text "no" leaves vision at its
  // default of true instead of turning it off.
  EXPECT_TRUE(read(R"({"upstream":"u","vision":"no","toolCall":null})").vision);
  // The upstream must be text; without it there is no model, whatever the fallback name.
  EXPECT_FALSE(model_info(Json{{"upstream", 5}}, "F", false));
  EXPECT_FALSE(model_info(nullptr, "F", false));
}

class CatalogRequests : public cloud::testing::FakeCloudSuite {
 protected:
  // The fake must be running before its certificate path, token and address can be asked for, so
  // the base SetUp goes first and a fatal failure there ends this one.
  void SetUp() override {
    FakeCloudSuite::SetUp();
    if (HasFatalFailure()) return;
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    token_ = fake_->token();
    // The relay address includes the API prefix, and fetch_catalog adds "/models" to it, the path
    // scripted further down.
    relay_ = fake_->https_url() + "/api/llm/v1";
  }
  std::optional<tep_core::testing::ScopedEnv> trust_;
  std::string token_;
  std::string relay_;
};

TEST_F(CatalogRequests, TheCatalogAndTheConnectorHeader) {
  // The default mark sits on the middle entry, so the expected order m2, m1, m3 shows that the
  // fetched catalog went through the same ordering as parse_models.
  const Json three{{"data",
                    {{{"quamor", {{"upstream", "m1"}, {"name", "One"}}}},
                     {{"quamor", {{"upstream", "m2"}, {"name", "Two"}, {"default", true}}}},
                     {{"quamor", {{"upstream", "m3"}, {"name", "Three"}}}}}}};
  struct Case {
    Json composio;
    bool connectors;
  };
  // Of the values handed to the fake, the boolean true alone turns connectors on; the texts "true"
  // and "11" do not. The models must come out the same each time, so an odd connector value never
  // costs the caller the catalog.
  for (const Case& c : {Case{true, true}, Case{false, false}, Case{"true", false},
                        Case{"11", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(c.composio.dump());
    fake_->control("POST", "/module/lab_catalog", Json{{"body", three}, {"composio", c.composio}});
    auto catalog = fetch_catalog(relay_, token_);
    ASSERT_TRUE(catalog);
    EXPECT_EQ(summary(catalog->models), "m2:Two:* m1:One m3:Three");
    EXPECT_EQ(catalog->connectors, c.connectors);
  }
  // An error status or no connection gives nothing; an HTML page a catalog without models.
  EXPECT_FALSE(fetch_catalog(relay_, "not-issued"));
  EXPECT_FALSE(fetch_catalog("https://127.0.0.1:1", token_));
  // A 200 that is not JSON still counts as an answer, so a caller must check two levels: whether
  // there is a catalog, and whether it has models.
  fake_->script("GET", "/api/llm/v1/models", Json{{"mode", "html200"}});
  auto html = fetch_catalog(relay_, token_);
  ASSERT_TRUE(html);
  EXPECT_FALSE(html->models);
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

}  // namespace
}  // namespace tep_core::lab
