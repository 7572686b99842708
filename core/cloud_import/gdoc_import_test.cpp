// The import of Google pointer files: the file names of exports, the connector's refusal
// of this build, and, with a token and an export handed in, the steps after them.
#include "core/cloud_import/gdoc_import.hpp"

#include <gtest/gtest.h>

#include "core/base/testing/files.hpp"
#include "core/cloud_import/test_support.hpp"
#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {
namespace {

namespace fs = std::filesystem;
using cloud::SweepError;
using tep_core::testing::write_file;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Expected lengths follow from the 120 byte cap on the whole name: ".md" takes 3 and leaves 117
// for the title, ".xlsx" takes 5 and leaves 115. The stem steps in only for a title of pure white
// space; " . .. . " still has dots after the first trim, so it loses them in the last one and
// becomes "document", not "stem".
TEST(TempName, TheExamples) {
  struct Case {
    std::string title, stem, ext, expected;
  };
  const Case cases[] = {
      {"  a/b: c?  ", "stem", "md", "a_b_ c_.md"},
      {" . .. . ", "stem", "md", "document.md"},
      {std::string(300, 'a'), "stem", "md", std::string(117, 'a') + ".md"},
      {std::string(300, 'a'), "stem", "xlsx", std::string(115, 'a') + ".xlsx"},
      {"\t\u3000", "Budget", "xlsx", "Budget.xlsx"},
      {"Minutes", "pointer", "md", "Minutes.md"},
      {"quote\"star*pipe|\x01", "s", "md", "quote_star_pipe__.md"},
      // 59 two-byte letters pass the 117 bytes; the cut backs off to 58 whole ones.
      {repeat("\xc3\xa9", 59), "s", "md", repeat("\xc3\xa9", 58) + ".md"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_name(c.title, c.stem, c.ext), c.expected) << c.title;
}

class GdocImport : public testing::ImportCloudTest {
 protected:
  // A fatal failure in the base's SetUp returns from that function alone, so it is asked for here
  // before the pointer is written. The temporary root must exist beforehand, as temp_is_empty()
  // throws on a missing folder.
  void SetUp() override {
    ImportCloudTest::SetUp();
    if (HasFatalFailure()) return;
    pointer_ = dir_.path() / "drop" / "Budget.GSHEET";
    write_file(pointer_, R"({"doc_id":"1AbCdEfGhIjK","email":"Me@Example.org"})");
    fs::create_directories(temp_);
  }
  ImportDone run(const fs::path& path, const GdocSeams& seams) {
    // No operation is passed, so no step can be stopped by the Cloud switch. The pause stays the
    // default one, so a test whose ingest keeps failing would really sleep.
    return import_gdoc_impl(
        base(), fake_->token(), path, "p-1", std::nullopt,
        [&](const std::string& job) { jobs_.push_back(job); }, nullptr, seams);
  }
  // Seams with a fixed token for `email` and an export that records its arguments in exports_. The
  // export lambda holds `this`, so the seams must not outlive the fixture. The blanks around the
  // title let a test see that it is trimmed.
  GdocSeams given_token(std::string email) {
    GdocSeams seams;
    seams.temp_root = temp_;
    seams.access_token = [email]() -> cloud::CloudResult<google_auth::AccessToken> {
      return google_auth::AccessToken{"g-token", email};
    };
    seams.export_document = [this](ExportKind kind, const std::string& token,
                                   const std::string& doc_id) -> cloud::CloudResult<Exported> {
      exports_.push_back({kind, token, doc_id});
      return Exported{" Minutes ", "# Minutes\n"};
    };
    return seams;
  }
  bool temp_is_empty() { return fs::is_empty(temp_); }

  struct ExportCall {
    ExportKind kind;
    std::string token, doc_id;
  };
  fs::path pointer_;
  fs::path temp_ = dir_.path() / "tmp";
  std::vector<std::string> jobs_;
  std::vector<ExportCall> exports_;
};

TEST_F(GdocImport, InThisBuildAPointerEndsWithTheConnectorsRefusal) {
  // Only the folder is replaced; token and export stay the connector's own, which is what makes
  // the refusal appear.
  GdocSeams seams;
  seams.temp_root = temp_;
  const ImportDone done = run(pointer_, seams);
  EXPECT_EQ(done, (ImportDone{
                      Outcome::Fail, std::nullopt,
                      SweepError::make(0, "google_not_configured", google_auth::kNotConfigured)}));
  EXPECT_TRUE(jobs_.empty());
  EXPECT_TRUE(fake_->requests().empty());
  EXPECT_TRUE(temp_is_empty());
  // A damaged pointer is unreadable before the connector is asked.
  write_file(pointer_, "{}");
  EXPECT_EQ(run(pointer_, seams).error,
            SweepError::make(0, "file_unreadable", text::kFileUnreadable));
}

TEST_F(GdocImport, WithATokenTheExportIsImportedUnderItsTitleAndTheFolderGoes) {
  const ImportDone done = run(pointer_, given_token("me@example.ORG"));
  ASSERT_EQ(jobs_.size(), 1u);
  EXPECT_EQ(done, (ImportDone{Outcome::Ok, jobs_[0], std::nullopt}));
  ASSERT_EQ(exports_.size(), 1u);
  EXPECT_EQ(exports_[0].kind, ExportKind::Sheets);
  EXPECT_EQ(exports_[0].token, "g-token");
  EXPECT_EQ(exports_[0].doc_id, "1AbCdEfGhIjK");
  const auto targets = requests_to("POST", "/api/import/upload-url");
  ASSERT_EQ(targets.size(), 1u);
  // The name comes from the exported title, not from the pointer's stem "Budget", and the
  // extension from the export kind.
  EXPECT_NE(targets[0]["body"].get<std::string>().find(
                R"("fileName":"Minutes.xlsx","mimeType":"application/vnd.openxmlformats)"),
            std::string::npos);
  EXPECT_TRUE(temp_is_empty());
}

TEST_F(GdocImport, APointerOfAnotherAccountIsRefusedWithItsAddress) {
  // The address differs in more than case here. That no export was recorded shows that the account
  // is compared before the document is fetched.
  const ImportDone done = run(pointer_, given_token("someone@example.org"));
  SweepError wrong = SweepError::make(0, "google_wrong_account", text::kWrongGoogleAccount);
  // The scope carries the address as the pointer spells it, not the one of the token.
  wrong.scope = "Me@Example.org";
  EXPECT_EQ(done, (ImportDone{Outcome::Fail, std::nullopt, wrong}));
  EXPECT_TRUE(exports_.empty());
  // The upload failing after the export still removes the folder.
  const fs::path doc = dir_.path() / "drop" / "notes.gdoc";
  // A pointer without an address has nothing to compare, so a token of any account gets as far as
  // the export.
  write_file(doc, R"({"doc_id":"1AbCdEfGhIjK"})");
  fake_->script("POST", "/api/import/upload-url", {{"status", 500}});
  EXPECT_EQ(run(doc, given_token("x@example.org")).outcome, Outcome::Fail);
  EXPECT_EQ(exports_.back().kind, ExportKind::Docs);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace tep_core::cloud_import
