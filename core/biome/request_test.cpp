/*
 * Feeds JSON text to the request reader and then to `request(kLab)`, and compares the results with
 * tables of expected messages, methods, paths and bodies. The first test covers reading alone:
 * which texts are accepted and what a refusal says. The second takes texts that must all read and
 * checks the cloud call or refusal that routing gives them, so a bad id or an overlong query shows
 * up there. The last calls `brain_change` and `valid_thread` directly at their limits.
 */
#include "core/biome/request.hpp"

#include <gtest/gtest.h>

namespace tep_core::biomes {
namespace {

constexpr char kLab[] = "11111111-2222-3333-4444-555555555555";
const std::string kUser = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

Result<BiomeRequest> read(std::string_view text) { return read_request_bytes(text); }

// Rows with a null `error` must read. They include a `role` of 5 on `members`, which has no use
// for that field, and an empty `paths` list on `brainAdd`, which the routing test then expects to
// be refused: values are not judged at this stage.
TEST(BiomeRequestReader, Cases) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: reads; otherwise a piece of the refusal
  } cases[] = {
      {R"({"action":"members","other":[1,2],"role":5})", nullptr},
      {R"({"role":"admin","userId":"x","action":"changeRole"})", nullptr},
      {R"(["changeRole","x","editor"])", nullptr},
      {R"({"action":"Members"})", "expected one of `members`, `invite`"},
      {R"({"action":"invite","email":"","role":"owner"})", "unknown variant `owner`"},
      {R"({"action":"brainModel"})", nullptr},
      {R"({"action":"brainModel","model":null})", nullptr},
      {R"({"action":"publish","sessionId":"s","engine":"e","title":"t","transcript":"x"})",
       nullptr},
      {R"({"action":"publish","sessionId":"s","engine":"e","transcript":"x"})",
       "missing field `title`"},
      {R"({"action":"brainEnable","on":"yes"})", "expected a boolean"},
      {R"({"action":"brainAdd","paths":[]})", nullptr},
      {R"({"action":"thread"})", "missing field `sessionId`"},
      {R"({"action":"thread","sessionId":"a","sessionId":"b"})", "duplicate field `sessionId`"},
      {R"({"action":"members","action":"members"})", "duplicate field `action`"},
      {R"({"action":"members"})"
       "\n",
       nullptr},
      {R"({"action":"members"}x)", "trailing characters"},
      {R"({"action":"brainSourceRead","items":[{"source":{"kind":"google-drive","id":"f","name":"G"},"entry":"e","name":"n"}]})",
       nullptr},
      {R"({"action":"brainSourceRead","items":[{"source":{"kind":"google-drive","id":"f","name":"G"},"name":"n"}]})",
       "missing field `entry`"},
  };
  for (const auto& c : cases) {
    const auto r = read(c.text);
    if (!c.error) {
      EXPECT_TRUE(r) << c.text << ": " << (r ? "" : r.error().message());
    } else {
      // Stops the test if the text was read after all, since the next line takes `error()` from
      // the result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_NE(r.error().message().find(c.error), std::string::npos)
          << c.text << ": " << r.error().message();
    }
  }
  // The unknown-tag refusal lists all 22 tags, the last one included.
  EXPECT_NE(read(R"({"action":"Members"})").error().message().find("`copy`, `publish`"),
            std::string::npos);
  // The tag comes last here, so `role` and `userId` have to be kept until the action is known.
  const auto change = read(R"({"role":"admin","userId":"x","action":"changeRole"})").value();
  EXPECT_EQ(change.action, Action::ChangeRole);
  EXPECT_EQ(change.role, Role::Admin);
  EXPECT_FALSE(read(R"({"action":"brainModel"})").value().model);
  const auto item =
      read(
          R"({"action":"brainSourceRead","items":[{"source":{"kind":"google-drive","id":"f","name":"G"},"entry":"e","name":"n"}]})")
          .value()
          .items.at(0);
  // The JSON leaves `folder` out, which must be accepted and test as false.
  EXPECT_FALSE(item.folder);
  EXPECT_EQ(read_request(Json::parse(R"({"action":"threads"})")).value().action, Action::Threads);
}

// One text and what routing must make of it. In `body_or_error`, "*" means that the body or
// message is not compared; in an accepted row an empty string means that the route has no body.
struct RouteCase {
  std::string text;
  std::string method;  // empty: refused with `body_or_error`
  std::string path;
  std::string body_or_error;
};

TEST(BiomeRequestRouting, TheSeventeenRoutesAndTheirRefusals) {
  const std::string members = std::string("/api/projects/") + kLab + "/members";
  const std::string threads = std::string("/api/desktop/lab/projects/") + kLab + "/threads";
  const std::string brain = std::string("/api/desktop/lab/projects/") + kLab + "/brain";
  const std::string bad_id = "Invalid member or conversation ID";
  const std::string search_error = "Type up to 500 characters to search the brain";
  // 500 letters of two UTF-8 bytes each, 1000 bytes in all, and still accepted: the limit of 500
  // is not counted in bytes.
  std::string accented;
  for (int k = 0; k < 500; ++k) accented += "é";
  // Each emoji is one code point but two UTF-16 units. 250 of them make 500 units and pass; the
  // row that adds one more has 251 code points but 502 units and is refused, so the limit counts
  // UTF-16 units.
  std::string emoji250;
  for (int k = 0; k < 250; ++k) emoji250 += "😀";
  // The longest conversation id allowed; a later row appends one letter to make 161 and expects a
  // refusal.
  const std::string letters160(160, 'a');
  // The malformed `userId` keeps the full 36 characters and only moves the last hyphen, giving
  // groups of 3 and 13 instead of 4 and 12, so a check of the length alone would let it through.
  const RouteCase cases[] = {
      {R"({"action":"members"})", "GET", members, ""},
      {R"({"action":"invite","email":"not an address","role":"editor"})", "POST", members,
       R"({"email":"not an address","role":"editor"})"},
      {R"({"action":"changeRole","userId":")" + kUser + R"(","role":"viewer"})", "PATCH",
       members + "/" + kUser, R"({"role":"viewer"})"},
      {R"({"action":"removeMember","userId":")" + kUser + R"("})", "DELETE", members + "/" + kUser,
       ""},
      {R"({"action":"removeMember","userId":"AAAAAAAA-BBBB-CCCC-DDD-DEEEEEEEEEEEE"})", "", "",
       bad_id},
      {R"({"action":"threads"})", "GET", threads, ""},
      {R"({"action":"brain"})", "GET", std::string("/api/vevevo?projectId=") + kLab, ""},
      {R"({"action":"brainFiles"})", "GET", brain, ""},
      {R"({"action":"brainOverview"})", "GET", brain + "/overview", ""},
      {R"({"action":"brainAdd","paths":["a.txt","b/c.md"]})", "POST", brain,
       R"({"action":"add","paths":["a.txt","b/c.md"]})"},
      {R"({"action":"brainRemove","paths":["x.md"]})", "POST", brain,
       R"({"action":"remove","paths":["x.md"]})"},
      {R"({"action":"brainAdd","paths":[]})", "", "", "Invalid file path"},
      {R"({"action":"brainAdd","paths":["../x"]})", "", "", "Invalid file path"},
      {R"({"action":"brainEnable","on":false})", "PATCH", brain, R"({"enabled":false})"},
      {R"({"action":"brainModel"})", "PATCH", brain, R"({"model":null})"},
      {R"({"action":"brainModel","model":"gpt-large"})", "", "", "Invalid model"},
      {R"({"action":"brainSourceRemove","source":"service:my_svc","ids":["1"]})", "POST", brain,
       R"({"action":"removeSource","source":"service:my_svc","ids":["1"]})"},
      {R"({"action":"brainSourceRemove","source":"service:-x","ids":["1"]})", "", "", bad_id},
      {R"({"action":"brainSourceRemove","source":"Service:x","ids":["1"]})", "", "", bad_id},
      {R"({"action":"brainSourceRemove","source":"service:","ids":["1"]})", "", "", bad_id},
      {R"({"action":"brainSourceRemove","source":"elabftw","ids":[""]})", "", "", bad_id},
      {R"({"action":"brainSearch","query":"  words here\n"})", "POST", "/api/desktop/lab/search",
       std::string(R"({"query":"words here","projectId":")") + kLab + R"("})"},
      {R"({"action":"brainSearch","query":"   "})", "", "", search_error},
      {R"({"action":"brainSearch","query":")" + accented + R"("})", "POST",
       "/api/desktop/lab/search", "*"},
      {R"({"action":"brainSearch","query":")" + emoji250 + R"("})", "POST",
       "/api/desktop/lab/search", "*"},
      {R"({"action":"brainSearch","query":")" + emoji250 + R"(😀"})", "", "", search_error},
      {R"({"action":"thread","sessionId":")" + letters160 + R"("})", "GET",
       threads + "?sessionId=" + letters160, ""},
      {R"({"action":"copy","sessionId":"s-1_A"})", "GET", threads + "?sessionId=s-1_A", ""},
      {R"({"action":"thread","sessionId":")" + letters160 + R"(a"})", "", "", bad_id},
      {R"({"action":"thread","sessionId":"a.b"})", "", "", bad_id},
      {R"({"action":"thread","sessionId":"a/b"})", "", "", bad_id},
      {R"({"action":"publish","sessionId":"s","engine":"e","title":"t","transcript":"x"})", "PUT",
       threads, R"({"sessionId":"s","engine":"e","title":"t","transcript":"x","base":null})"},
      {R"({"action":"brainReading"})", "", "", "*"},
  };
  for (const auto& c : cases) {
    const auto request = read(c.text);
    // Each row has to read first, so that a refusal further down can come from routing alone.
    ASSERT_TRUE(request) << c.text << ": " << request.error().message();
    const auto route = request->request(kLab);
    if (c.method.empty()) {
      ASSERT_FALSE(route) << c.text;
      // Used by the `brainReading` row: an action that runs locally must get no route, whatever
      // the message says.
      if (c.body_or_error != "*") {
        EXPECT_EQ(route.error().message(), c.body_or_error) << c.text;
      }
      continue;
    }
    ASSERT_TRUE(route) << c.text << ": " << route.error().message();
    EXPECT_EQ(route->method, c.method) << c.text;
    EXPECT_EQ(route->path, c.path) << c.text;
    if (c.body_or_error == "*") continue;
    // The dumped text is compared, so key order counts too: `sessionId` must come before `engine`.
    // A missing body becomes an empty string, which makes the GET and DELETE rows check that
    // nothing is sent.
    EXPECT_EQ(route->body ? route->body->dump() : "", c.body_or_error) << c.text;
  }
}

TEST(BiomeRequestRouting, BrainChangeLimits) {
  // The same path a hundred times passes, so repeats are not refused; one more makes 101 and goes
  // over the limit.
  std::vector<std::string> paths(100, "a.txt");
  EXPECT_TRUE(brain_change("add", paths));
  paths.push_back("a.txt");
  EXPECT_EQ(brain_change("add", paths).error().message(), "Invalid file path");
  EXPECT_EQ(brain_change("add", {}).error().message(), "Invalid file path");
  EXPECT_TRUE(valid_thread(std::string(160, '_')));
  EXPECT_FALSE(valid_thread(""));
}

}  // namespace
}  // namespace tep_core::biomes
