// Remote folders, the job list and retries against the fake cloud: identifier forms,
// job defaults and nulls, and answers that are no records.
#include "core/cloud_import/jobs.hpp"

#include <gtest/gtest.h>

#include "core/cloud/texts.hpp"
#include "core/cloud_import/test_support.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {
namespace {

using cloud::SweepError;

// Upper-case letters, unlike the job id below, so the list tests also show that either letter case
// passes the UUID check and is sent unchanged.
constexpr char kProject[] = "0F8FAD5B-D9CB-469F-A165-70867728950E";
constexpr char kJob[] = "16fd2706-8baf-433b-82eb-8c7fada847da";

class ImportJobs : public testing::ImportCloudTest {
 protected:
  void SetUp() override {
    // The base class has to set up first, since the token comes from its fake cloud. A fatal
    // failure there only leaves the base SetUp, so it is checked for here before `fake_` is used.
    ImportCloudTest::SetUp();
    if (HasFatalFailure()) return;
    token_ = fake_->token();
  }
  // The status is 200 because the request itself succeeded and only the content of the answer
  // could not be read.
  const SweepError bad_answer_ = SweepError::make(200, "bad_answer", cloud::text::kBadAnswer);
  std::string token_;
};

TEST_F(ImportJobs, FoldersAreSentAsGivenAndAnsweredAsAMap) {
  auto folders = create_folders(base(), token_, "not-checked", {"Data", "Data/sub"});
  ASSERT_TRUE(folders) << folders.error().message;
  EXPECT_EQ(folders->size(), 2u);
  EXPECT_TRUE(folders->count("Data/sub"));
  // An empty path list still makes a request, which is why two are expected below.
  ASSERT_TRUE(create_folders(base(), token_, "p", {}));
  const auto sent = requests_to("POST", "/api/import/folders");
  ASSERT_EQ(sent.size(), 2u);
  // Compared as text, so the key order counts too.
  EXPECT_EQ(sent[0]["body"], R"({"paths":["Data","Data/sub"],"projectId":"not-checked"})");
  EXPECT_EQ(sent[1]["body"], R"({"paths":[],"projectId":"p"})");
  fake_->script("POST", "/api/import/folders", {{"mode", "html200"}});
  EXPECT_EQ(create_folders(base(), token_, "p", {"a"}).error(), bad_answer_);
}

TEST_F(ImportJobs, IdentifiersOutOfFormSendNothing) {
  // One character short, one too many, and a braced form of 34 characters plus two braces. The
  // last has the right length of 36, so a check of length alone would let it through.
  for (const std::string& id : {std::string(kProject).substr(1), std::string(kProject) + "0",
                                "{" + std::string(kProject).substr(1, 34) + "}"}) {
    EXPECT_EQ(list_jobs(base(), token_, id).error(),
              SweepError::make(400, "invalid_project", text::kInvalidProject))
        << id;
  }
  std::string with_g = kJob;
  // Length and dashes stay right here; only the first character is no longer a hexadecimal digit.
  with_g[0] = 'g';
  EXPECT_EQ(retry_job(base(), token_, with_g).error(),
            SweepError::make(400, "invalid_job_id", text::kInvalidJob));
  // Shows that the checks ran before any request, not that the service turned the ids down.
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(ImportJobs, JobsWithDefaultsAndNullsAndUnreadableLists) {
  const std::string path = "/api/import/jobs";
  // The first job leaves out all four optional fields and carries an unknown one; the second sets
  // them, with an explicit null for "errorRef".
  fake_->script("GET", path,
                {{"body",
                  {{"jobs",
                    {{{"id", "j-1"}, {"fileName", "a.csv"}, {"status", "ready"}, {"extra", 1}},
                     {{"id", "j-2"},
                      {"fileName", "b.pdf"},
                      {"status", "failed"},
                      {"error", "Broken file."},
                      {"errorRef", nullptr},
                      {"uploaded", true},
                      {"retryable", true}}}}}}});
  auto jobs = list_jobs(base(), token_, kProject);
  ASSERT_TRUE(jobs) << jobs.error().message;
  ASSERT_EQ(jobs->size(), 2u);
  // The absent fields come out as null and false, and the unknown "extra" is gone.
  EXPECT_EQ(
      (*jobs)[0].to_json().dump(),
      R"({"id":"j-1","fileName":"a.csv","status":"ready","error":null,"errorRef":null,"uploaded":false,"retryable":false})");
  EXPECT_EQ((*jobs)[1].error, "Broken file.");
  EXPECT_TRUE((*jobs)[1].retryable);
  EXPECT_EQ(requests_to("GET", path)[0]["target"], std::string(path) + "?projectId=" + kProject);

  // With "status" missing, the single job is unreadable and the call reports an error instead of
  // an empty or partial list.
  fake_->script("GET", path, {{"body", {{"jobs", {{{"id", "j-1"}, {"fileName", "a.csv"}}}}}}});
  EXPECT_EQ(list_jobs(base(), token_, kProject).error(), bad_answer_);
  fake_->script("GET", path, {{"mode", "html200"}});
  EXPECT_EQ(list_jobs(base(), token_, kProject).error(), bad_answer_);
}

TEST_F(ImportJobs, ARetryTakesAnyJsonButNotAnEmptyBody) {
  const std::string path = std::string("/api/import/jobs/") + kJob + "/retry";
  // Json(nullptr) is sent as the four characters null, which is a JSON document, unlike the empty
  // body scripted further down.
  for (const Json& body : {Json::object(), Json(nullptr), Json(true)}) {
    fake_->script("POST", path,
                  {{"body", body.dump()}, {"headers", {{"Content-Type", "application/json"}}}});
    EXPECT_TRUE(retry_job(base(), token_, kJob)) << body.dump();
  }
  fake_->script("POST", path, {{"body", ""}});
  EXPECT_EQ(retry_job(base(), token_, kJob).error(), bad_answer_);
  fake_->script("POST", path, {{"mode", "html200"}});
  EXPECT_EQ(retry_job(base(), token_, kJob).error(), bad_answer_);
  EXPECT_EQ(refused(), std::vector<std::string>{});
}

}  // namespace
}  // namespace tep_core::cloud_import
