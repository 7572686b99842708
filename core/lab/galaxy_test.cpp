// The project galaxy: its four records as tables, the layer filter, and against the fake
// cloud the project check, the path sent and the refusals before any request.
#include "core/lab/galaxy.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/sandbox.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"
#include "core/lab/testing/record_tables.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {
namespace {

using testing::check_table;

// The layer is a bare %s rather than a quoted one, so a caller can put in any JSON number, even
// one a layer cannot hold, such as 1.5 or -1. The coordinates are whole numbers on purpose: the
// record writes them back as 1.0, 2.0 and so on, which shows they were read as floating point.
// `isEln` is absent, so it is absent from the written point too.
constexpr char kPoint[] =
    R"({"id":"d","title":"T","projectId":"p","layer":%s,"x":1,"y":2,"z":3,"lx":4,"ly":5,"lz":6})";

std::string point(const char* layer) {
  // The filled template stays under 100 characters for the short layers used here. A text too long
  // for the buffer would be cut off by snprintf and give broken JSON, so enlarge the buffer if the
  // template grows.
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, kPoint, layer);
  return buffer;
}

TEST(GalaxyRecords, VevevoData) {
  // These texts and the two written ones below are named locals because the table rows are given
  // pointers into them through c_str(); they have to outlive the check_table call.
  const std::string five = R"({"projects":[],"points":[)" + point("5") + "]}";
  const std::string big = R"({"projects":[],"points":[)" + point("256") + "]}";
  const std::string negative = R"({"projects":[],"points":[)" + point("-1") + "]}";
  const std::string fraction = R"({"projects":[],"points":[)" + point("1.5") + "]}";
  const std::string top = R"({"projects":[],"points":[)" + point("255") + "]}";
  // Builds the expected output for an input that has neither `projectId` nor `links`: the first
  // comes out as null, the second as three empty lists. The layer is placed exactly as given,
  // since it is written as an integer, while the coordinates gain their ".0".
  const auto written = [](const char* layer) {
    return std::string(
               R"({"projectId":null,"projects":[],"points":[{"id":"d","title":"T","projectId":"p","layer":)") +
           layer +
           R"(,"x":1.0,"y":2.0,"z":3.0,"lx":4.0,"ly":5.0,"lz":6.0}],"links":{"docToArticle":[],"articleToOverview":[],"articleToArticle":[]}})";
  };
  const std::string five_written = written("5");
  const std::string top_written = written("255");
  // Each row is a description, an input and the expected written record, or a refusal when the
  // last text starts with "!". The layer rows mark the edges of u8: 255 passes, 256 is an invalid
  // value, and -1 and 1.5 are invalid types. That range is wider than what is drawn, so layers 5
  // to 255 are accepted here and left to `write_galaxy` to drop.
  check_table(
      kVevevoData,
      {
          {"links missing: three empty lists; projectId absent written as null",
           R"({"points":[],"projects":[{"count":2,"color":"c","name":"n","id":"i","x":0}],"x":1})",
           R"({"projectId":null,"projects":[{"id":"i","name":"n","color":"c","count":2}],"points":[],"links":{"docToArticle":[],"articleToOverview":[],"articleToArticle":[]}})"},
          {"links null is refused", R"({"projects":[],"points":[],"links":null})",
           "!invalid type: null, expected struct VevevoLinks"},
          {"one list of links null is refused",
           R"({"projects":[],"points":[],"links":{"docToArticle":null}})",
           "!invalid type: null, expected a sequence"},
          {"pairs kept in order, a missing list empty",
           R"({"projectId":null,"projects":[],"points":[],"links":{"articleToArticle":[["b","a"],["a","b"]],"docToArticle":[]}})",
           R"({"projectId":null,"projects":[],"points":[],"links":{"docToArticle":[],"articleToOverview":[],"articleToArticle":[["b","a"],["a","b"]]}})"},
          {"a pair of one", R"({"projects":[],"points":[],"links":{"docToArticle":[["a"]]}})",
           "!invalid length 1, expected a tuple of size 2"},
          {"a pair of three",
           R"({"projects":[],"points":[],"links":{"docToArticle":[["a","b","c"]]}})",
           "!invalid length 3"},
          {"a point: coordinates as numbers, isEln false written, unknown keys dropped",
           R"({"projectId":"p","projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":4,"x":1,"y":-2,"z":0.5,"lx":1e2,"ly":0,"lz":0,"isEln":false,"extra":[]}]})",
           R"({"projectId":"p","projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":4,"x":1.0,"y":-2.0,"z":0.5,"lx":100.0,"ly":0.0,"lz":0.0,"isEln":false}],"links":{"docToArticle":[],"articleToOverview":[],"articleToArticle":[]}})"},
          {"isEln null left out",
           R"({"projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":0,"x":1,"y":2,"z":3,"lx":4,"ly":5,"lz":6,"isEln":null}]})",
           R"({"projectId":null,"projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":0,"x":1.0,"y":2.0,"z":3.0,"lx":4.0,"ly":5.0,"lz":6.0}],"links":{"docToArticle":[],"articleToOverview":[],"articleToArticle":[]}})"},
          {"layer 5 is read (the filter drops it later)", five.c_str(), five_written.c_str()},
          {"layer 255 is read", top.c_str(), top_written.c_str()},
          {"layer 256", big.c_str(), "!invalid value: integer `256`, expected u8"},
          {"layer -1", negative.c_str(), "!invalid type: integer `-1`, expected u8"},
          {"layer 1.5", fraction.c_str(), "!invalid type: floating point `1.5`, expected u8"},
          {"no projects", R"({"points":[]})", "!missing field `projects`"},
          {"no points", R"({"projects":[]})", "!missing field `points`"},
          {"points null", R"({"projects":[],"points":null})", "!invalid type: null"},
          {"a legend count that is negative",
           R"({"projects":[{"id":"i","name":"n","color":"c","count":-2}],"points":[]})",
           "!invalid type: integer `-2`, expected u64"},
          {"a point without z",
           R"({"projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":0,"x":1,"y":2,"lx":4,"ly":5,"lz":6}]})",
           "!missing field `z`"},
          {"a coordinate as text",
           R"({"projects":[],"points":[{"id":"d","title":"T","projectId":"q","layer":0,"x":"1","y":2,"z":3,"lx":4,"ly":5,"lz":6}]})",
           "!invalid type: string \"1\", expected f64"},
          {"projects twice", R"({"projects":[],"projects":[],"points":[]})",
           "!duplicate field `projects`"},
          {"trailing text", R"({"projects":[],"points":[]}])", "!trailing characters"},
      });
}

// The filter compares layers as numbers (10 goes, though "10" sorts before "4") and keeps
// the order of the points it leaves; a hidden point is still read, so a bad one refuses
// the galaxy.
TEST(GalaxyRecords, TheFilterKeepsLayersZeroToFourInOrder) {
  // The layers are out of order and include both sides of the limit, 4 and 5, as well as 255, the
  // highest one the record can read. An output that had been sorted, or a limit off by one, would
  // change the list of ids below.
  std::string body = R"({"projectId":"p","projects":[],"points":[)";
  bool first = true;
  for (const char* layer : {"4", "10", "0", "5", "3", "255", "1"}) {
    // The comma goes before each point but the first, because a trailing one would make the body
    // invalid JSON.
    if (!first) body += ',';
    first = false;
    std::string one = point(layer);
    // The 8 is the length of `"id":"d"`, the member being replaced. Layer 10, for example, becomes
    // `"id":"l10"`, so each surviving point can be told apart by the layer it came with.
    one.replace(one.find(R"("id":"d")"), 8, std::string(R"("id":"l)") + layer + '"');
    body += one;
  }
  body += "]}";
  // `write_galaxy` takes its text by value, so passing `body` without a move leaves it intact for
  // the second reading further down.
  auto galaxy = write_galaxy(body);
  ASSERT_TRUE(galaxy) << galaxy.error().message();
  EXPECT_EQ(galaxy->project_id, "p");
  const Json value = *json::parse(galaxy->text);
  std::string ids;
  // Joining the ids into one string checks which points stay and their order in a single
  // comparison; each id adds a space, hence the one at the end of the expected text.
  for (const auto& p : value["points"]) ids += p["id"].get<std::string>() + " ";
  EXPECT_EQ(ids, "l4 l0 l3 l1 ");
  // The written text is exactly the record's, less the hidden points.
  auto whole = read_record_text(kVevevoData, body);
  ASSERT_TRUE(whole);
  // Builds the same galaxy the slow way, as a whole value that is filtered and then dumped.
  // Comparing the two texts, not the parsed values, also catches a difference in member order,
  // spacing or number form.
  Json drawn = *whole;
  Json kept = Json::array();
  for (const auto& p : drawn["points"])
    if (p["layer"].get<int>() <= 4) kept.push_back(p);
  drawn["points"] = kept;
  EXPECT_EQ(galaxy->text, json::dump(drawn));

  // Layer 7 would be dropped, but this point has no coordinates. It is refused only because a
  // point is read in full before its layer is looked at.
  const std::string hidden_but_bad =
      R"({"projects":[],"points":[{"id":"d","title":"T","projectId":"p","layer":7}]})";
  EXPECT_FALSE(write_galaxy(hidden_but_bad));
  EXPECT_EQ(write_galaxy(R"({"projectId":null,"projects":[],"points":[]})")->project_id,
            std::nullopt);
}

class GalaxyRequests : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    // An ASSERT that fails in the base SetUp only leaves that function, so without this check the
    // lines below would use a fake cloud that may not have started.
    if (HasFatalFailure()) return;
    // The fake serves https with its own authority, so its certificate file has to be in the
    // environment before the first request. The member is optional because the path is known only
    // once the fake is running.
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    token_ = fake_->token();
  }
  // The galaxy as the page reads it.
  cloud::CloudResult<Json> fetch(const std::optional<std::string>& id) {
    auto galaxy = fetch_project_vevevo(fake_->https_url(), token_, id);
    if (!galaxy) return galaxy;
    // Checked before the conversion, since a galaxy built as an ordinary value would otherwise
    // defeat the prewritten form unnoticed. Errors have already been returned unchanged, so tests
    // can compare them whole.
    EXPECT_TRUE(json::is_prewritten(*galaxy));
    return *json::unwritten(*galaxy);
  }
  std::optional<tep_core::testing::ScopedEnv> trust_;
  std::string token_;
};

TEST_F(GalaxyRequests, TheProjectCheckAndTheLayerFilter) {
  const std::string lower = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60";
  auto galaxy = fetch(lower);
  ASSERT_TRUE(galaxy) << galaxy.error().to_json().dump();
  EXPECT_EQ((*galaxy)["projectId"], lower);
  ASSERT_EQ((*galaxy)["points"].size(), 1u);  // the layer-5 point is gone
  EXPECT_EQ((*galaxy)["points"][0]["id"], "d1");
  EXPECT_EQ((*galaxy)["links"].dump(),
            R"({"docToArticle":[["d1","a1"]],"articleToOverview":[],"articleToArticle":[]})");

  // Without an id: no query, and whatever project the answer names (here none) is taken.
  auto any = fetch(std::nullopt);
  ASSERT_TRUE(any) << any.error().to_json().dump();
  // The absent id is still written, as null, so the page finds the member in either case.
  EXPECT_EQ((*any)["projectId"], nullptr);

  // An upper-case id goes as it is; the answer's lower-case id is another project.
  std::string upper = "6F1C2A4E-0B1D-4C55-9E2A-1D2C3B4A5F60";
  // Fixes the answer's project to the lower-case id whatever the query says. The upper-case id
  // passes the UUID check and is sent, and only the byte-for-byte comparison with the answer turns
  // it into a 409.
  fake_->control(
      "POST", "/module/lab_galaxy",
      Json{{"projectId", lower}, {"projects", Json::array()}, {"points", Json::array()}});
  auto mismatch = fetch(upper);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error(),
            cloud::SweepError::make(409, "vevevo_project_mismatch", text::kGalaxyMismatch));
  // An id asked for and an answer without one.
  fake_->control("POST", "/module/lab_galaxy",
                 Json{{"projects", Json::array()}, {"points", Json::array()}});
  // Once an id was asked for, an answer that names no project counts as a mismatch; the same
  // absence was accepted above, where no id was given.
  EXPECT_EQ(fetch(lower).error().code, "vevevo_project_mismatch");

  // Both mismatches appear in the list of targets because the project is compared only after the
  // answer has arrived. The call without an id must show the bare path, with no empty `projectId`
  // parameter.
  Json targets = Json::array();
  for (const auto& entry : fake_->requests()) {
    EXPECT_FALSE(entry.contains("rejected")) << entry;
    targets.push_back(entry["target"]);
  }
  EXPECT_EQ(targets, (Json{"/api/vevevo?projectId=" + lower, "/api/vevevo",
                           "/api/vevevo?projectId=" + upper, "/api/vevevo?projectId=" + lower}));
}

TEST_F(GalaxyRequests, ARefusedIdSendsNothingAndAnHtmlPageIsBadAnswer) {
  const auto invalid = cloud::SweepError::make(400, "invalid_project_id", text::kInvalidProjectId);
  // An empty string is a given id, not an absent one, so it is refused rather than treated like
  // std::nullopt. The next id has the right 32 digits but no hyphens.
  EXPECT_EQ(fetch(std::string()).error(), invalid);
  EXPECT_EQ(fetch(std::string("6f1c2a4e0b1d4c559e2a1d2c3b4a5f60")).error(), invalid);
  // This has to stand before the scripted call below, which does send a request and would fill the
  // log.
  EXPECT_EQ(fake_->requests(), Json::array());
  fake_->script("GET", "/api/vevevo", Json{{"mode", "html200"}});
  // The error keeps the status 200 that the page came with; the code `bad_answer` is what marks it
  // as a failure.
  EXPECT_EQ(fetch(std::nullopt).error(),
            cloud::SweepError::make(200, "bad_answer", cloud::text::kBadAnswer));
}

}  // namespace
}  // namespace tep_core::lab
