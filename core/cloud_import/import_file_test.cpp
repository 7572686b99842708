// The import of one file against the fake cloud, whose plain HTTP port plays the object
// storage: the bytes of every request, the outcome table of the upload target, the storage
// and the ingest, the checks before anything is sent, and the Cloud turned off while the
// bytes travel.
#include "core/cloud_import/import_file.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "core/base/crypto.hpp"
#include "core/base/testing/files.hpp"
#include "core/cloud/texts.hpp"
#include "core/cloud_import/test_support.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {
namespace {

namespace fs = std::filesystem;
using cloud::SweepError;
using tep_core::testing::sparse_file;
using tep_core::testing::write_file;

// Two lines of 4 bytes each, the "sizeBytes":8 of the expected bodies.
constexpr char kCsv[] = "a,b\n1,2\n";

// Runs imports of a small CSV file against the fake cloud and records the job ids and pauses, so
// that the tests can check what the caller was told and how long the import would have waited.
class ImportFile : public testing::ImportCloudTest {
 protected:
  void SetUp() override {
    ImportCloudTest::SetUp();
    if (HasFatalFailure()) return;
    token_ = fake_->token();
    csv_ = dir_.path() / "files" / "a.csv";
    write_file(csv_, kCsv);
  }

  // One import without an operation; the job ids the callback saw and the pauses taken.
  ImportDone run(const fs::path& path, std::optional<std::string> folder = std::nullopt,
                 std::function<void()> on_target = nullptr) {
    // The pause only notes its length in milliseconds, so the retry cases run without sleeping.
    // `on_target` runs inside the job callback, after the size was taken and before the file is
    // read; a test can change the file in that gap.
    return import_file_impl(
        base(), token_, path, "p-1", folder,
        [&](const std::string& job) {
          jobs_.push_back(job);
          if (on_target) on_target();
        },
        nullptr, [&](std::chrono::milliseconds wait) { pauses_.push_back(wait.count()); });
  }
  static ImportDone ok(const std::string& job) { return {Outcome::Ok, job, std::nullopt}; }
  // A reset forgets the fake's tokens as well: the next case gets a new one.
  void restart() {
    // The reset comes first, since a token fetched before it would no longer be known to the fake.
    fake_->reset();
    token_ = fake_->token();
  }

  std::string token_;
  fs::path csv_;
  std::vector<std::string> jobs_;
  std::vector<long> pauses_;
};

TEST_F(ImportFile, ASuccessfulImportSendsTheseRequests) {
  const ImportDone done = run(csv_);
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(done, ok(jobs_[0]));
  EXPECT_EQ(refused(), std::vector<std::string>{});

  const auto targets = requests_to("POST", "/api/import/upload-url");
  ASSERT_EQ(targets.size(), 1u);
  // The body is compared as text, so the order of the keys and the explicit null for a missing
  // folder are part of what is checked.
  EXPECT_EQ(
      targets[0]["body"],
      R"({"fileName":"a.csv","mimeType":"text/csv","sizeBytes":8,"folderId":null,"projectId":"p-1"})");
  EXPECT_EQ(header(targets[0], "authorization"), "Bearer " + token_);

  const auto puts = requests_to("PUT", "/storage/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["scheme"], "http");
  EXPECT_EQ(header(puts[0], "authorization"), std::nullopt);
  EXPECT_EQ(header(puts[0], "content-type"), "text/csv");
  EXPECT_EQ(header(puts[0], "x-upsert"), "false");
  EXPECT_EQ(header(puts[0], "cache-control"), "max-age=3600");
  const Json state = import_state();
  // The fake chooses the object path, so it is looked up by the job id. The hash then shows that
  // the stored bytes are those of the file.
  const std::string path = state["jobs"][jobs_[0]]["path"].get<std::string>();
  EXPECT_EQ(state["objects"][path]["sha256"], sha256_hex(kCsv));

  const auto ingests = requests_to("POST", "/api/import/from-upload");
  ASSERT_EQ(ingests.size(), 1u);
  // The path and job id are spliced in without escaping, which works as long as neither needs any
  // in JSON.
  EXPECT_EQ(ingests[0]["body"],
            R"({"fileName":"a.csv","mimeType":"text/csv","sizeBytes":8,"path":")" + path +
                R"(","jobId":")" + jobs_[0] + R"("})");
  // An ingest accepted at the first attempt must not wait.
  EXPECT_TRUE(pauses_.empty());
}

TEST_F(ImportFile, AFolderIdAndTheStorageProviderShapeTheRequests) {
  // Changes the provider in the fake's answer; the two header checks at the end depend on it.
  target({{"provider", "s3"}});
  EXPECT_EQ(run(csv_, "f-9").outcome, Outcome::Ok);
  const auto targets = requests_to("POST", "/api/import/upload-url");
  ASSERT_EQ(targets.size(), 1u);
  EXPECT_NE(targets[0]["body"].get<std::string>().find(R"("folderId":"f-9")"), std::string::npos);
  const auto puts = requests_to("PUT", "/storage/");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(header(puts[0], "x-upsert"), std::nullopt);
  EXPECT_EQ(header(puts[0], "cache-control"), std::nullopt);
}

// The comparison is case-sensitive: "S3" and an empty provider get the longer list. The lists are
// compared whole, including their order.
TEST(StorageHeaders, OnlyDiskAndS3ExactlyGoWithoutTheUpsertHeaders) {
  const HttpHeaders bare = {{"content-type", "text/csv"}};
  const HttpHeaders full = {
      {"content-type", "text/csv"}, {"x-upsert", "false"}, {"cache-control", "max-age=3600"}};
  for (const char* provider : {"s3", "disk"})
    EXPECT_EQ(storage_headers({provider, "p", "u", "text/csv", "j"}), bare) << provider;
  for (const char* provider : {"S3", "Disk", "", "supabase"})
    EXPECT_EQ(storage_headers({provider, "p", "u", "text/csv", "j"}), full) << provider;
}

// Of these answers only the 403 with code limit_reached gives Limited. The last two arrive with
// status 200 but cannot be read as a target, so the error keeps the 200 and carries the code
// bad_answer.
TEST_F(ImportFile, RefusedUploadTargetsGiveNoJobAndSendNothingMore) {
  struct Case {
    const char* name;
    Json answer;
    ImportDone expected;
  };
  const Case cases[] = {
      {"limit reached",
       {{"status", 403},
        {"body", {{"error", {{"code", "limit_reached"}, {"message", "Monthly limit reached."}}}}}},
       {Outcome::Limited, std::nullopt,
        SweepError::make(403, "limit_reached", "Monthly limit reached.")}},
      {"another 403",
       {{"status", 403}, {"body", {{"error", {{"code", "forbidden"}, {"message", "No."}}}}}},
       {Outcome::Fail, std::nullopt, SweepError::make(403, "forbidden", "No.")}},
      {"html page with 200",
       {{"mode", "html200"}},
       {Outcome::Fail, std::nullopt, SweepError::make(200, "bad_answer", cloud::text::kBadAnswer)}},
      {"target without jobId",
       {{"status", 200},
        {"body",
         {{"provider", "s3"}, {"path", "p"}, {"signedUrl", "http://x"}, {"mimeType", "m"}}}},
       {Outcome::Fail, std::nullopt, SweepError::make(200, "bad_answer", cloud::text::kBadAnswer)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a reset fake, so that the request count below covers one import.
    restart();
    jobs_.clear();
    fake_->script("POST", "/api/import/upload-url", c.answer);
    EXPECT_EQ(run(csv_), c.expected);
    EXPECT_TRUE(jobs_.empty());
    // A single request means that neither a PUT nor an ingest followed the refusal.
    EXPECT_EQ(fake_->requests().size(), 1u) << fake_->requests().dump();
  }
}

// Crosses the storage status with the ingest answers. The storage status makes a difference in
// just one pair of cases: with three 503 answers, an upload that went through gives ok and one
// that failed gives upload_unfinished.
TEST_F(ImportFile, OnlyTheIngestDecidesTheOutcome) {
  const Json unavailable = {{"status", 503}};
  struct Case {
    const char* name;
    int storage;  // the storage's answer status
    // The answers in order; a list shorter than the attempts goes on with its last entry, as the
    // cases with one 503 for three attempts need. An empty list leaves the fake's own answer,
    // which accepts.
    std::vector<Json> ingest;
    bool ok;
    std::size_t attempts;
    std::vector<long> pauses;
  };
  // The pauses follow from the attempts: one attempt takes none, three take 2000 and 4000 ms. The
  // HTML page has status 200, below 500, so it is not tried again.
  const Case cases[] = {
      {"storage refused, ingest accepted", 403, {}, true, 1, {}},
      // A refusal below 500 ends at once: the job list tells the job's state.
      {"ingest 404", 200, {Json{{"status", 404}}}, true, 1, {}},
      {"ingest html page", 403, {Json{{"mode", "html200"}}}, true, 1, {}},
      {"ingest unavailable three times after an upload", 200, {unavailable}, true, 3, {2000, 4000}},
      {"ingest unavailable three times, no upload", 500, {unavailable}, false, 3, {2000, 4000}},
      {"ingest unavailable twice, then accepted",
       500,
       {unavailable, unavailable, Json{{"status", 200}, {"body", Json::object()}}},
       true,
       3,
       {2000, 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    jobs_.clear();
    pauses_.clear();
    storage_status(c.storage);
    if (!c.ingest.empty())
      fake_->control(
          "POST", "/script",
          Json{{"method", "POST"}, {"path", "/api/import/from-upload"}, {"answers", c.ingest}});
    const ImportDone done = run(csv_);
    ASSERT_EQ(jobs_.size(), 1u);
    if (c.ok) {
      EXPECT_EQ(done, ok(jobs_[0]));
    } else {
      // The job id is present although the import failed, because the job was created before the
      // upload.
      EXPECT_EQ(done,
                (ImportDone{Outcome::Fail, jobs_[0],
                            SweepError::make(0, "upload_unfinished", text::kUploadUnfinished)}));
    }
    EXPECT_EQ(requests_to("POST", "/api/import/from-upload").size(), c.attempts);
    EXPECT_EQ(pauses_, c.pauses);
    EXPECT_EQ(refused(), std::vector<std::string>{});
  }
}

TEST_F(ImportFile, AFileOverItsReadLimitIsNotUploadedButStillIngested) {
  // Grown past its limit after the metadata read.
  const fs::path grown = dir_.path() / "files" / "grown.csv";
  // 20971520 bytes are exactly the CSV limit, so the metadata check passes. The callback then
  // appends one byte, and the read finds 20971521 and gives nothing.
  sparse_file(grown, 20971520);
  EXPECT_EQ(run(grown, std::nullopt, [&] { std::ofstream(grown, std::ios::app) << "x"; }).outcome,
            Outcome::Ok);
  // Typed by the service with a smaller limit than the table's.
  const fs::path image = dir_.path() / "files" / "big.png";
  // 30,000,000 bytes fit the limit for PNG but not the one for text/plain, the type that the
  // answer below puts in its place.
  sparse_file(image, 30'000'000);
  target({{"mimeType", "text/plain"}});
  EXPECT_EQ(run(image).outcome, Outcome::Ok);

  // Both imports ended ok without a PUT: the unread file was skipped, and the accepted ingest
  // decided.
  EXPECT_TRUE(requests_to("PUT", "/storage/").empty());
  const auto ingests = requests_to("POST", "/api/import/from-upload");
  ASSERT_EQ(ingests.size(), 2u);
  // The size is the one measured before the file grew. The comma in the pattern keeps a longer
  // number from matching.
  EXPECT_NE(ingests[0]["body"].get<std::string>().find(R"("sizeBytes":20971520,)"),
            std::string::npos);
  EXPECT_NE(ingests[1]["body"].get<std::string>().find(
                R"({"fileName":"big.png","mimeType":"text/plain","sizeBytes":30000000,)"),
            std::string::npos);
}

// Each refused file must fail without a single request, so no job is left behind at the service.
TEST_F(ImportFile, LocalChecksComeBeforeAnyRequest) {
  const fs::path files = dir_.path() / "files";
  // A folder with a CSV name passes the type check and has to be caught as not being a regular
  // file.
  fs::create_directories(files / "data.csv");
  // 52428800 is 50 * 1024 * 1024, the PDF limit; the next file is one byte over it.
  sparse_file(files / "exact.pdf", 52428800);
  sparse_file(files / "over.pdf", 52428801);
  // Below the PDF limit but above the 20971520 bytes allowed for CSV, so it shows that the limit
  // depends on the type.
  sparse_file(files / "big.csv", 25'000'000);
  // This file and the next exist and can be read, so their refusal can come only from the name.
  write_file(files / "report", "x");
  write_file(files / "notes.txt", "x");
  const auto unsupported = SweepError::make(0, "unsupported_type", text::kUnsupportedType);
  const auto unreadable = SweepError::make(0, "file_unreadable", text::kFileUnreadable);
  const auto large = SweepError::make(0, "too_large", text::kTooLarge);
  const std::pair<fs::path, SweepError> cases[] = {
      {files / "report", unsupported},     {files / "notes.txt", unsupported},
      {files / "missing.csv", unreadable}, {files / "data.csv", unreadable},
      {files / "over.pdf", large},         {files / "big.csv", large},
  };
  for (const auto& [path, error] : cases) {
    EXPECT_EQ(run(path), (ImportDone{Outcome::Fail, std::nullopt, error})) << path;
  }
  EXPECT_TRUE(fake_->requests().empty()) << fake_->requests().dump();
  // Exactly the limit passes.
  EXPECT_EQ(run(files / "exact.pdf").outcome, Outcome::Ok);
}

// The one test here with a real operation. It turns the Cloud off while the PUT is under way and
// expects the import to end with its job id and without an ingest.
TEST_F(ImportFile, TurningTheCloudOffWhileTheBytesTravelEndsWithTheJob) {
  sign_in();
  // A fixed object path lets the held answer be scripted before the import starts.
  target({{"path", "uploads/held.bin"}});
  fake_->script("PUT", "/storage/uploads/held.bin", {{"hold", true}});
  auto operation = cloud::Operation::begin(env_);
  ASSERT_TRUE(operation) << operation.error().message();
  // The import blocks its thread until it ends, so it needs one of its own while the test turns
  // the switch.
  auto done = std::async(std::launch::async, [&] {
    return import_file_guarded(*operation, base(), token_, csv_, "p-1", std::nullopt,
                               [&](const std::string& job) { jobs_.push_back(job); });
  });
  // Without this wait the switch could fall before the PUT, and an earlier check would end the
  // import instead of the cancel flag.
  wait_held(1);
  // Turning off waits for the import, which ends at once.
  std::thread off([&] { EXPECT_TRUE(cloud::set_enabled(env_, cloud::Switch::Off)); });
  // The storage request may take 30 minutes by its own timeout, so ending within 20 seconds means
  // that it was cancelled.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  const ImportDone result = done.get();
  // Overwriting the result destroys the operation, which the thread turning the Cloud off is
  // waiting for. Joining before this line would block for good.
  operation = tep_core::fail("released");
  off.join();
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(result,
            (ImportDone{Outcome::Fail, jobs_[0],
                        SweepError::make(0, "cloud_disabled", cloud::text::kCloudDisabled)}));
  EXPECT_TRUE(requests_to("POST", "/api/import/from-upload").empty());
  // Released last: an earlier release could let the PUT finish by itself and hide whether the
  // cancel worked.
  fake_->release();
}

// Compares the dumped text, so the key order counts and an absent job id or error must leave no
// null behind.
TEST(ImportDoneJson, KeysInOrderAndAbsentOnesLeftOut) {
  EXPECT_EQ((ImportDone{Outcome::Ok, "j-1", std::nullopt}).to_json().dump(),
            R"({"outcome":"ok","jobId":"j-1"})");
  EXPECT_EQ(
      (ImportDone{Outcome::Limited, std::nullopt, SweepError::make(403, "limit_reached", "L")})
          .to_json()
          .dump(),
      R"({"outcome":"limited","error":{"message":"L","code":"limit_reached","status":403}})");
}

}  // namespace
}  // namespace tep_core::cloud_import
