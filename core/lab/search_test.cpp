// Lab search against the fake cloud: the body it sends, the checks that send nothing, the
// answer limit, both flags stopping a stalled request, and the time-out.
#include "core/lab/search.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/base/json.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/base/unicode.hpp"
#include "core/cloud/testing/fake_cloud.hpp"

namespace tep_core::lab {
namespace {

using namespace std::chrono_literals;

// A well-formed UUID, so that searches using it get past the project check.
constexpr char kProject[] = "6f1c2a4e-0b1d-4c55-9e2a-1d2c3b4a5f60";

TEST(LabSearchBody, TrimsCutsAndLeavesBlankFiltersOut) {
  // The three scalars kept take 1, 2 and 4 bytes, so a limit counted in bytes would cut inside the
  // second one.
  EXPECT_EQ(first_scalars("a\u00e9\U0001F600b", 3), "a\u00e9\U0001F600");
  EXPECT_EQ(first_scalars("ab", 5), "ab");
  EXPECT_EQ(first_scalars("", 0), "");
  // One filter of each kind: padded, so trimmed; only white space, so left out; and not given at
  // all.
  LabFilter filter{std::string("  2024-01-01 "), std::string(" \t "), std::nullopt};
  EXPECT_EQ(json::dump(lab_search_body("q", filter, kProject)),
            std::string(R"({"query":"q","projectId":")") + kProject + R"(","since":"2024-01-01"})");
  std::string long_person;
  for (int i = 0; i < 250; ++i) long_person += "\u00e9";
  filter = LabFilter{std::nullopt, std::nullopt, long_person};
  const Json body = lab_search_body("q", filter, kProject);
  EXPECT_EQ(body["person"].get<std::string>(), first_scalars(long_person, 200));
  // 250 two-byte letters are cut to 200 scalars, which is 400 bytes. This shows that the limit
  // counts scalars rather than bytes.
  EXPECT_EQ(body["person"].get<std::string>().size(), 400u);
}

// Gives each test a fake cloud and its own pair of lowered flags, as GoogleTest builds a new
// fixture object per test. The search helper fills in the address, token and flags, so a test
// names only what it varies.
class LabSearchRequests : public cloud::testing::FakeCloudSuite {
 protected:
  void SetUp() override {
    FakeCloudSuite::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before `fake_` is used.
    if (HasFatalFailure()) return;
    // The fake is reached over HTTPS, so its certificate authority is named in the environment
    // before a request is made. The optional delays this until the fake exists and can give the
    // path.
    trust_.emplace("SSL_CERT_FILE", fake_->ca_file());
    token_ = fake_->token();
  }
  cloud::CloudResult<Json> search(std::string_view question, std::string_view project = kProject,
                                  const LabFilter& filter = {},
                                  std::chrono::milliseconds timeout = kSearchTimeout) {
    return search_lab(fake_->https_url(), token_, question, filter, project, operation_, stop_,
                      timeout);
  }

  std::optional<tep_core::testing::ScopedEnv> trust_;
  std::string token_;
  cloud::CancelFlag operation_;
  std::atomic<bool> stop_{false};
};

TEST_F(LabSearchRequests, TheBodySentAndTheAnswer) {
  // 600 scalars between blanks, alternating one and two bytes. The 500 that should be sent take
  // 750 bytes, so a byte limit would show up here.
  std::string question = "  ";
  for (int i = 0; i < 600; ++i) question += (i % 2 ? "\u00e9" : "x");
  question += "  ";
  LabFilter filter{std::nullopt, std::string("2025"), std::string("   ")};
  auto answer = search(question, kProject, filter);
  ASSERT_TRUE(answer) << answer.error().to_json().dump();
  EXPECT_EQ((*answer)["project"]["name"], "Alpha");
  const Json log = fake_->requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_FALSE(log[0].contains("rejected")) << log[0];
  // Trimming comes before cutting; the other way round, the two leading blanks would use up part
  // of the 500.
  const std::string sent_question = first_scalars(trim_white_space(question), 500);
  EXPECT_EQ(log[0]["body"],
            json::dump(Json{{"query", sent_question}, {"projectId", kProject}, {"until", "2025"}}));
  EXPECT_EQ(log[0]["target"], "/api/desktop/lab/search");
}

TEST_F(LabSearchRequests, RefusalsSendNothing) {
  const auto invalid = cloud::SweepError::make(400, "invalid_lab_search",
                                               "A question and selected lab project are required.");
  EXPECT_EQ(search(" \t ").error(), invalid);
  // Dropping the first character leaves 35 of a UUID's 36.
  EXPECT_EQ(search("q", std::string(kProject).substr(1)).error(), invalid);
  stop_ = true;
  EXPECT_EQ(search("q").error(),
            cloud::SweepError::make(0, "cancelled", "Lab search was cancelled."));
  // The stop flag is lowered again so that the next refusal can come only from the operation's
  // flag.
  stop_ = false;
  operation_.set();
  EXPECT_EQ(search("q").error().code, "cancelled");
  // The log is read once after all four calls, so a request sent by any of them would show here.
  EXPECT_EQ(fake_->requests(), Json::array());
}

TEST_F(LabSearchRequests, AnAnswerOfExactlyTwoMebibytesIsTheLimit) {
  // A JSON text of exactly the limit, and one byte more.
  const std::string filler(kAnswerLimit - 2, 'a');
  // The two quotation marks and the 2097150 letters make exactly 2097152 bytes.
  fake_->script("POST", "/api/desktop/lab/search",
                Json{{"status", 200}, {"body", "\"" + filler + "\""}});
  auto exact = search("q");
  ASSERT_TRUE(exact) << exact.error().to_json().dump();
  EXPECT_EQ(exact->get_ref<const std::string&>().size(), filler.size());
  // One more letter makes 2097153 bytes, which turns the same answer into a refusal.
  fake_->script("POST", "/api/desktop/lab/search",
                Json{{"status", 200}, {"body", "\"" + filler + "a\""}});
  EXPECT_EQ(search("q").error(),
            cloud::SweepError::make(0, "invalid_response", "Lab search response was too large."));
  fake_->script("POST", "/api/desktop/lab/search", Json{{"mode", "html200"}});
  EXPECT_EQ(search("q").error().code, "bad_answer");
  fake_->script("POST", "/api/desktop/lab/search",
                Json{{"status", 403}, {"body", {{"error", {{"message", "No"}, {"code", "no"}}}}}});
  EXPECT_EQ(search("q").error(), cloud::SweepError::make(403, "no", "No"));
}

TEST_F(LabSearchRequests, EitherFlagEndsAStalledRequestAndTheTimeOutIsTimeout) {
  fake_->script("POST", "/api/desktop/lab/search", Json{{"mode", "hang"}});
  // The flags are local to each round because one left raised would end the next search before it
  // was sent. The script stays in force for both rounds and for the timed search after them.
  for (int which = 0; which < 2; ++which) {
    SCOPED_TRACE(which == 0 ? "stop flag" : "operation flag");
    cloud::CancelFlag operation;
    std::atomic<bool> stop{false};
    // The search blocks its thread, so it runs on another while this one raises the flag. The
    // future is declared after the flags and so is destroyed first; its destructor waits for the
    // search, which keeps the captured flags alive even when an assertion leaves early.
    auto running = std::async(std::launch::async, [&] {
      return search_lab(fake_->https_url(), token_, "q", {}, kProject, operation, stop);
    });
    // The request reaches the fake before a flag is raised.
    for (int i = 0; i < 500 && fake_->requests().size() < static_cast<std::size_t>(which + 1); ++i)
      std::this_thread::sleep_for(20ms);
    // The fake's log keeps growing across rounds, so the first waits for one request and the
    // second for two.
    ASSERT_EQ(fake_->requests().size(), static_cast<std::size_t>(which + 1))
        << "the search never reached the fake cloud within 10 seconds";
    if (which == 0) {
      stop = true;
    } else {
      operation.set();
    }
    ASSERT_EQ(running.wait_for(10s), std::future_status::ready)
        << "a raised flag did not end the search within 10 seconds";
    EXPECT_EQ(running.get().error().code, "cancelled");
  }
  // The fixture's own flags are still lowered here, so only the 300 ms limit can end this search.
  auto timed_out = search("q", kProject, {}, 300ms);
  EXPECT_EQ(timed_out.error(),
            cloud::SweepError::make(0, "timeout", "Lab search timed out. Please try again."));
}

}  // namespace
}  // namespace tep_core::lab
