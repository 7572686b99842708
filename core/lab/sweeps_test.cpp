// Question sweeps: the reading and writing rules of every answer record as tables (answer
// text → the record written back, or the reader's refusal), and the requests' exact bytes
// against the shared fake cloud.
#include "core/lab/sweeps.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/cloud/testing/fake_cloud.hpp"
#include "core/cloud/texts.hpp"
#include "core/lab/testing/record_tables.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {
namespace {

using tep_core::testing::ScopedEnv;

using testing::check_table;

// Absent members come back as explicit values here: computation as null and the three flags as
// false, so a caller finds those keys in every record read. pageCount is the exception, left out
// whether absent or null, so an unknown count is never shown as 0. Leaving a flag out and sending
// it as null differ: the first gives false, the second refuses the whole answer. Counts must be
// written as plain non-negative integers, so 1e2 is refused as floating point although it is worth
// 100.
TEST(SweepRecords, SweepPrepared) {
  check_table(
      kSweepPrepared,
      {
          {"defaults filled in, key order of the table, unknown keys dropped",
           R"({"extra":1,"pages":[{"title":"T","id":"p1","x":true}],"criterion":"C","sweepId":"s"})",
           R"({"sweepId":"s","criterion":"C","computation":null,"pages":[{"id":"p1","title":"T"}],"poolCapped":false,"reused":false,"started":false})"},
          {"every member given, computation kept in arrival order",
           R"({"sweepId":"s","criterion":"C","computation":{"z":1,"a":[2]},"pages":[{"id":"p","title":"T","pageCount":4}],"poolCapped":true,"reused":true,"started":true})",
           R"({"sweepId":"s","criterion":"C","computation":{"z":1,"a":[2]},"pages":[{"id":"p","title":"T","pageCount":4}],"poolCapped":true,"reused":true,"started":true})"},
          {"pageCount null is left out",
           R"({"sweepId":"s","criterion":"C","pages":[{"id":"p","title":"T","pageCount":null}]})",
           R"({"sweepId":"s","criterion":"C","computation":null,"pages":[{"id":"p","title":"T"}],"poolCapped":false,"reused":false,"started":false})"},
          {"missing sweepId", R"({"criterion":"C","pages":[]})", "!missing field `sweepId`"},
          {"missing criterion", R"({"sweepId":"s","pages":[]})", "!missing field `criterion`"},
          {"missing pages", R"({"sweepId":"s","criterion":"C"})", "!missing field `pages`"},
          {"page without title", R"({"sweepId":"s","criterion":"C","pages":[{"id":"p"}]})",
           "!missing field `title`"},
          {"number for an id", R"({"sweepId":"s","criterion":"C","pages":[{"id":1,"title":"T"}]})",
           "!invalid type: integer `1`, expected a string"},
          {"negative pageCount",
           R"({"sweepId":"s","criterion":"C","pages":[{"id":"p","title":"T","pageCount":-1}]})",
           "!invalid type: integer `-1`, expected u64"},
          {"fractional pageCount",
           R"({"sweepId":"s","criterion":"C","pages":[{"id":"p","title":"T","pageCount":1.5}]})",
           "!invalid type: floating point `1.5`, expected u64"},
          {"exponent pageCount",
           R"({"sweepId":"s","criterion":"C","pages":[{"id":"p","title":"T","pageCount":1e2}]})",
           "!invalid type: floating point"},
          {"null for a boolean", R"({"sweepId":"s","criterion":"C","pages":[],"started":null})",
           "!invalid type: null, expected a boolean"},
          {"null for a string", R"({"sweepId":null,"criterion":"C","pages":[]})",
           "!invalid type: null, expected a string"},
          {"any repeated key, an unknown one included",
           R"({"sweepId":"s","criterion":"C","pages":[],"x":1,"x":2})", "!duplicate field `x`"},
          {"trailing text", R"({"sweepId":"s","criterion":"C","pages":[]} x)",
           "!trailing characters"},
      });
}

// The mode is read as free text and not checked against a list, so "deep" comes through as it is
// and the caller must cope with a mode it does not know. A repeated mode is refused even when both
// values are usable, rather than letting one of them win.
TEST(SweepRecords, KnowledgeRouteAndSweepAck) {
  check_table(kKnowledgeRoute, {
                                   {"an unknown mode passes unchanged",
                                    R"({"mode":"deep","why":"x"})", R"({"mode":"deep"})"},
                                   {"no mode", R"({})", "!missing field `mode`"},
                                   {"mode twice", R"({"mode":"classic","mode":"exhaustive"})",
                                    "!duplicate field `mode`"},
                               });
  // The acknowledgement keeps the identifier and drops the rest, "ok" included. An array is
  // refused for its shape, before any question of a missing sweepId arises.
  check_table(kSweepAck, {
                             {"the id alone", R"({"sweepId":"s","ok":true})", R"({"sweepId":"s"})"},
                             {"no id", R"({"ok":true})", "!missing field `sweepId`"},
                             {"an array", R"([])", "!invalid type: sequence"},
                         });
}

// Two kinds of optional member meet in this record. read, readPageIds, total and poolCapped are
// filled in when absent, and a null for read or poolCapped is refused; relevant, reading, answer,
// values, selected and error are left out when absent or null. The nested reading follows its own
// rules: its unknown x is dropped and its repeated of is refused, while values is copied in
// arrival order. 18446744073709551615 is 2^64-1, which a signed or floating-point reading would
// not keep. Unlike in the prepared record, an unknown key given twice does no harm here.
TEST(SweepRecords, SweepStatus) {
  check_table(
      kSweepStatus,
      {
          {"status alone gets the five defaults", R"({"status":"reading"})",
           R"({"status":"reading","read":0,"readPageIds":[],"total":0,"poolCapped":false})"},
          {"nulls of optional members are dropped",
           R"({"status":"s","relevant":null,"reading":null,"answer":null,"values":null,"selected":null,"error":null})",
           R"({"status":"s","read":0,"readPageIds":[],"total":0,"poolCapped":false})"},
          {"every member, written in table order, values in arrival order",
           R"({"error":"e","answer":"a","selected":["k"],"values":{"rows":[{"key":"k","title":"t"}],"b":1,"a":2},"reading":{"of":3,"part":1,"title":"T","x":0},"poolCapped":true,"relevant":2,"total":9,"readPageIds":["p"],"read":1,"status":"done","other":1})",
           R"({"status":"done","read":1,"readPageIds":["p"],"total":9,"relevant":2,"poolCapped":true,"reading":{"title":"T","part":1,"of":3},"values":{"rows":[{"key":"k","title":"t"}],"b":1,"a":2},"selected":["k"],"answer":"a","error":"e"})"},
          {"the largest 64-bit read", R"({"status":"s","read":18446744073709551615})",
           R"({"status":"s","read":18446744073709551615,"readPageIds":[],"total":0,"poolCapped":false})"},
          {"no status", R"({"read":1})", "!missing field `status`"},
          {"null read", R"({"status":"s","read":null})", "!invalid type: null, expected u64"},
          {"negative read", R"({"status":"s","read":-1})", "!invalid type: integer `-1`"},
          {"fractional total", R"({"status":"s","total":2.5})",
           "!invalid type: floating point `2.5`"},
          {"read as text", R"({"status":"s","read":"1"})", "!invalid type: string \"1\""},
          {"poolCapped null", R"({"status":"s","poolCapped":null})",
           "!invalid type: null, expected a boolean"},
          {"reading without of", R"({"status":"s","reading":{"title":"T","part":1}})",
           "!missing field `of`"},
          {"reading with a fractional part",
           R"({"status":"s","reading":{"title":"T","part":0.5,"of":1}})", "!invalid type"},
          {"reading repeating a member",
           R"({"status":"s","reading":{"title":"T","part":1,"of":1,"of":2}})",
           "!duplicate field `of`"},
          {"a selected element that is not text", R"({"status":"s","selected":[1]})",
           "!invalid type: integer `1`, expected a string"},
          {"status twice", R"({"status":"a","status":"b"})", "!duplicate field `status`"},
          {"an unknown key twice is ignored", R"({"status":"a","x":1,"x":2})",
           R"({"status":"a","read":0,"readPageIds":[],"total":0,"poolCapped":false})"},
          {"trailing text", R"({"status":"a"}{})", "!trailing characters"},
      });
}

TEST(SweepBodies, AreBuiltByTheirRules) {
  // The question is written even when it is empty, while a project or model that was not given
  // leaves no key at all.
  EXPECT_EQ(json::dump(sweep_prepare_body("", std::nullopt, std::nullopt)), R"({"question":""})");
  // Given but empty counts as not given: neither key appears, not even with an empty text.
  EXPECT_EQ(json::dump(sweep_prepare_body("Q", std::string(), std::string())),
            R"({"question":"Q"})");
  // The test is for emptiness, not blankness. A project identifier of one space is therefore sent
  // as it stands, unlike the criterion of a start body, where blank text is left out.
  EXPECT_EQ(json::dump(sweep_prepare_body("Q", std::string(" "), std::string("m"))),
            R"({"question":"Q","projectId":" ","model":"m"})");
  // Blank covers more than ASCII spaces: space, tab and the ideographic space U+3000 together
  // still make a blank criterion, which is dropped. The empty page list is written all the same.
  EXPECT_EQ(json::dump(sweep_start_body(std::string(" \t\u3000"), {})), R"({"pageIds":[]})");
  // Blankness decides whether the criterion is sent, not how: the spaces around "keep" stay. The
  // page identifiers keep their order and the second "b", so no sorting or merging may be added on
  // the way.
  EXPECT_EQ(json::dump(sweep_start_body(std::string(" keep "), {"b", "a", "b"})),
            R"({"pageIds":["b","a","b"],"criterion":" keep "})");
  // An empty choice is sent as an empty list, so the key is there even when nothing is kept.
  EXPECT_EQ(json::dump(sweep_compute_body({})), R"({"keep":[]})");
}

// --- against the fake cloud ------------------------------------------------------------

class SweepRequests : public cloud::testing::FakeCloudSuite {
 protected:
  // The base SetUp must run first, because it provides the fake used below. A fatal failure inside
  // it returns from that call alone, so the check here is what stops this method from going on to
  // use a fake that did not start.
  void SetUp() override {
    FakeCloudSuite::SetUp();
    if (HasFatalFailure()) return;
    // The HTTPS calls need the fake's own certificate authority to be accepted. Its path is known
    // only once the fake runs, which is why the variable is set here, through an optional member
    // that then lives as long as the fixture.
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    token_ = fake_->token();
    url_ = fake_->https_url();
  }
  // The one request the fake logged: method, target, content types and body.
  Json only_request() {
    // The whole log is counted, so a test must reset the fake between two calls it wants to check
    // this way. A retry or a second request makes the size 2 and fails the test.
    const Json log = fake_->requests();
    EXPECT_EQ(log.size(), 1u) << log.dump();
    // A function that returns a value cannot use the ASSERT macros, and EXPECT lets the code run
    // on. Returning null avoids indexing an empty log and makes the caller's comparison fail too.
    if (log.size() != 1) return nullptr;
    const Json& entry = log[0];
    EXPECT_FALSE(entry.contains("rejected")) << entry.dump();
    Json types = Json::array();
    // Every content-type header is collected rather than the first one found. A header sent twice
    // gives two elements, and a request without one gives an empty array, which is what the GET
    // expects.
    for (const auto& header : entry["headers"]) {
      if (header[0] == "content-type") types.push_back(header[1]);
    }
    return Json{{"method", entry["method"]},
                {"target", entry["target"]},
                {"content-type", types},
                {"body", entry["body"]}};
  }
  // Builds the same four keys as only_request, so that one comparison covers the whole request.
  // The body is compared as text, not as parsed JSON, which makes key order and spacing count.
  Json request(const char* method, const std::string& target, Json types, const char* body) {
    return Json{{"method", method}, {"target", target}, {"content-type", types}, {"body", body}};
  }

  std::optional<ScopedEnv> trust_;
  std::string token_;
  std::string url_;
};

// Each step repeats one pattern: reset the fake, take a token again, prepare what it should know,
// make one call, compare the one logged request. The reset must come before the call under test,
// or only_request would also count the earlier ones.
TEST_F(SweepRequests, EveryRequestSendsItsExactBytes) {
  const Json json_type = Json::array({"application/json"});
  auto prepared = sweep_prepare(url_, token_, "Which pages?", std::string(), std::string());
  ASSERT_TRUE(prepared) << prepared.error().to_json().dump();
  EXPECT_EQ(only_request(),
            request("POST", "/api/desktop/lab/sweep", json_type, R"({"question":"Which pages?"})"));
  const std::string id = (*prepared)["sweepId"];
  // Comparing the dumped text also fixes the key order. The second page has no pageCount key at
  // all, rather than a null or 0.
  EXPECT_EQ(
      json::dump((*prepared)["pages"]),
      R"([{"id":"page-1","title":"First page","pageCount":3},{"id":"page-2","title":"Second page"}])");

  fake_->reset();
  token_ = fake_->token();
  // The route choice sends the question and the model but never a projectId, as its signature has
  // no project to give.
  auto route = knowledge_route(url_, token_, "Q", std::string("model-a"));
  ASSERT_TRUE(route) << route.error().to_json().dump();
  EXPECT_EQ(json::dump(*route), R"({"mode":"exhaustive"})");
  EXPECT_EQ(only_request(), request("POST", "/api/desktop/lab/sweep/route-choice", json_type,
                                    R"({"question":"Q","model":"model-a"})"));

  // The fake forgot the sweep on reset; a fresh one for the id-bearing calls.
  fake_->reset();
  token_ = fake_->token();
  // This call serves to obtain an identifier in the form the service gives out; the later steps
  // reuse it after each reset by handing it to the fake again.
  prepared = sweep_prepare(url_, token_, "Q", std::string("p"), std::nullopt);
  ASSERT_TRUE(prepared);
  const std::string sweep = (*prepared)["sweepId"];
  // The upper-case copy shows that an identifier is accepted in either case and goes into the path
  // exactly as given. The cast to unsigned char is needed because toupper is undefined for
  // negative char values.
  std::string upper = sweep;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  fake_->reset();
  token_ = fake_->token();
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", upper}, {"status", {{"status", "x"}}}});
  // A criterion of two spaces is blank, so the body below holds pageIds alone, and the empty list
  // is still sent.
  auto started = sweep_start(url_, token_, upper, std::string("  "), {});
  ASSERT_TRUE(started) << started.error().to_json().dump();
  EXPECT_EQ(json::dump(*started), R"({"sweepId":")" + upper + R"("})");
  EXPECT_EQ(only_request(), request("POST", "/api/desktop/lab/sweep/" + upper + "/start", json_type,
                                    R"({"pageIds":[]})"));

  fake_->reset();
  token_ = fake_->token();
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", sweep}, {"status", {{"status", "x"}}}});
  // The second "b" and the empty text must both reach the service in this order; cleaning the list
  // on the client would change the bytes compared below.
  auto computed = sweep_compute(url_, token_, sweep, {"b", "", "b", "a"});
  ASSERT_TRUE(computed) << computed.error().to_json().dump();
  EXPECT_EQ(only_request(), request("POST", "/api/desktop/lab/sweep/" + sweep + "/compute",
                                    json_type, R"({"keep":["b","","b","a"]})"));

  fake_->reset();
  token_ = fake_->token();
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", sweep}, {"status", {{"status", "x"}}}});
  // Cancel has nothing to say but still posts an empty JSON object with its content type, not an
  // empty body.
  auto cancelled = sweep_cancel(url_, token_, sweep);
  ASSERT_TRUE(cancelled) << cancelled.error().to_json().dump();
  EXPECT_EQ(only_request(),
            request("POST", "/api/desktop/lab/sweep/" + sweep + "/cancel", json_type, "{}"));

  fake_->reset();
  token_ = fake_->token();
  fake_->control("POST", "/module/lab_sweep",
                 Json{{"sweepId", sweep}, {"status", {{"status", "done"}, {"answer", "42"}}}});
  // Status is the one GET of the group: no content type and no body.
  auto status = sweep_status(url_, token_, sweep);
  ASSERT_TRUE(status) << status.error().to_json().dump();
  EXPECT_EQ((*status)["answer"], "42");
  EXPECT_EQ(only_request(), request("GET", "/api/desktop/lab/sweep/" + sweep, Json::array(), ""));
}

TEST_F(SweepRequests, ARefusedIdentifierSendsNothing) {
  // Each entry breaks the UUID form in one way: empty, no hyphens, braces around it, a last group
  // of 13 digits, a first hyphen one place early, and a "g" that is not a hex digit. The fifth
  // still has 36 characters and 32 hex digits, so checking length and digits without the hyphen
  // positions would let it through.
  const std::string bad[] = {"",
                             "0123456789abcdef0123456789abcdef",
                             "{01234567-89ab-cdef-0123-456789abcdef}",
                             "01234567-89ab-cdef-0123-456789abcdef0",
                             "0123456-789ab-cdef-0123-456789abcdef",
                             "0123456g-89ab-cdef-0123-456789abcdef"};
  for (const auto& id : bad) {
    SCOPED_TRACE(id);
    const auto expected = invalid_sweep_id();
    // All four calls that put the identifier into a path are tried, since each must refuse it
    // before sending.
    EXPECT_EQ(sweep_start(url_, token_, id, std::nullopt, {}).error(), expected);
    EXPECT_EQ(sweep_status(url_, token_, id).error(), expected);
    EXPECT_EQ(sweep_compute(url_, token_, id, {}).error(), expected);
    EXPECT_EQ(sweep_cancel(url_, token_, id).error(), expected);
  }
  EXPECT_EQ(
      invalid_sweep_id().to_json().dump(),
      R"({"message":"Identifiant de recherche invalide.","code":"invalid_sweep_id","status":400})");
  // The errors alone would not prove that nothing was sent, as a service could answer the same
  // way. After 24 calls the log must still be empty.
  EXPECT_EQ(fake_->requests(), Json::array());
}

// An HTML page with status 200 is an unusable answer on every route, never a record.
TEST_F(SweepRequests, AnHtmlPageWithStatus200IsBadAnswerOnEveryRoute) {
  // Well-formed, so the identifier check passes and the calls really reach the scripted routes.
  const std::string sweep = "01234567-89ab-cdef-0123-456789abcdef";
  const std::pair<const char*, std::string> routes[] = {
      {"POST", "/api/desktop/lab/sweep"},
      {"POST", "/api/desktop/lab/sweep/route-choice"},
      {"POST", "/api/desktop/lab/sweep/" + sweep + "/start"},
      {"GET", "/api/desktop/lab/sweep/" + sweep},
      {"POST", "/api/desktop/lab/sweep/" + sweep + "/compute"},
      {"POST", "/api/desktop/lab/sweep/" + sweep + "/cancel"},
  };
  for (const auto& [method, path] : routes) fake_->script(method, path, Json{{"mode", "html200"}});
  // The error keeps the HTTP status 200, so a caller must recognise this failure by its code and
  // not by a status of 400 or more.
  const auto bad = cloud::SweepError::make(200, "bad_answer", cloud::text::kBadAnswer);
  EXPECT_EQ(sweep_prepare(url_, token_, "Q", std::nullopt, std::nullopt).error(), bad);
  EXPECT_EQ(knowledge_route(url_, token_, "Q", std::nullopt).error(), bad);
  EXPECT_EQ(sweep_start(url_, token_, sweep, std::nullopt, {"p"}).error(), bad);
  EXPECT_EQ(sweep_status(url_, token_, sweep).error(), bad);
  EXPECT_EQ(sweep_compute(url_, token_, sweep, {"k"}).error(), bad);
  EXPECT_EQ(sweep_cancel(url_, token_, sweep).error(), bad);
  // Matching errors are not enough: the requests behind them must also have been ones the fake did
  // not mark as rejected.
  for (const auto& entry : fake_->requests()) EXPECT_FALSE(entry.contains("rejected")) << entry;
}

TEST_F(SweepRequests, AnErrorStatusIsTheServicesError) {
  // The form is valid but no sweep was prepared under it, so the request is sent and the service's
  // own 404 and code come back, in contrast to the local 400 for a malformed identifier.
  const std::string sweep = "01234567-89ab-cdef-0123-456789abcdef";
  auto missing = sweep_status(url_, token_, sweep);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().status, 404);
  EXPECT_EQ(missing.error().code, "sweep_not_found");
}

}  // namespace
}  // namespace tep_core::lab
