// The import type table and its lookups, the account key and its check.
#include "core/cloud_import/import_types.hpp"

#include <gtest/gtest.h>

#include "core/cloud_import/texts.hpp"

namespace tep_core::cloud_import {
namespace {

// The lookups return views and the cases hold strings. Comparing the two optionals compares the
// text, and std::nullopt equals only an empty result.
TEST(ImportTypes, TheTableByFileName) {
  struct Case {
    const char* name;
    std::optional<std::string> mime;
  };
  // Only the text after the last dot counts, so "archive.tar.csv" is looked up as "csv". A dot at
  // position 0 starts a dot-name: ".pdf" has no extension, while ".hidden.md" has its last dot at
  // position 7 and yields "md".
  const Case cases[] = {
      {"report.pdf", "application/pdf"},
      {"Report.PDF", "application/pdf"},
      {"photo.JpEg", "image/jpeg"},
      {"scan.webp", "image/webp"},
      {"notes.markdown", "text/markdown"},
      {"table.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"plasmid.GB", "text/plain"},
      {"reads.ffn", "text/plain"},
      {"archive.tar.csv", "text/csv"},
      // No extension, a trailing dot, a dot-name, unknown and pointer extensions.
      {"report", std::nullopt},
      {"report.", std::nullopt},
      {".pdf", std::nullopt},
      {".hidden.md", "text/markdown"},
      {"notes.txt", std::nullopt},
      {"doc.gdoc", std::nullopt},
      {"weird.p\xff", std::nullopt},
      {"", std::nullopt},
  };
  // The name is streamed so that a failure tells which row broke.
  for (const Case& c : cases) EXPECT_EQ(mime_for(c.name), c.mime) << c.name;
}

TEST(ImportTypes, ExtensionsAndLimits) {
  // The vectors are compared element by element, so a reordered table fails here just as a missing
  // extension does.
  const std::vector<std::string> expected = {"pdf",  "jpg",      "jpeg",  "png",  "webp", "docx",
                                             "md",   "markdown", "csv",   "xlsx", "gb",   "gbk",
                                             "gbff", "genbank",  "fasta", "fa",   "fna",  "ffn"};
  EXPECT_EQ(extensions(), expected);
  EXPECT_EQ(limit_for("application/pdf"), 52428800u);
  EXPECT_EQ(limit_for("image/png"), 52428800u);
  EXPECT_EQ(limit_for("text/csv"), 20971520u);
  // The PDF type is matched whole and "image/" as a prefix, both with exact letter case.
  // "application/pdfx" and "Image/png" therefore fall through to the small limit.
  EXPECT_EQ(limit_for("application/pdfx"), 20971520u);
  EXPECT_EQ(limit_for("Image/png"), 20971520u);
}

TEST(ImportTypes, GooglePointerFiles) {
  EXPECT_TRUE(is_google_pointer("a/Budget.GSHEET"));
  EXPECT_TRUE(is_google_pointer("minutes.gdoc"));
  EXPECT_TRUE(is_google_pointer("deck.GSlides"));
  // Neither name has an extension: the first holds no dot, the second only a leading one.
  EXPECT_FALSE(is_google_pointer("gdoc"));
  EXPECT_FALSE(is_google_pointer(".gdoc"));
  EXPECT_FALSE(is_google_pointer("minutes.gdocx"));
  EXPECT_FALSE(is_google_pointer("minutes.pdf"));
}

TEST(ImportTypes, AccountKeyIsTheTokensDigestComparedExactly) {
  // SHA-256 of "abc".
  const std::string key = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(account_key("abc"), key);
  EXPECT_TRUE(check_account("abc", key));
  std::string upper = key;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An upper-case digest, an empty key and another token's digest all give the same 409 error.
  for (const std::string& wrong : {upper, std::string(), account_key("abd")}) {
    auto checked = check_account("abc", wrong);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              cloud::SweepError::make(409, "account_changed", text::kAccountChanged));
  }
}

}  // namespace
}  // namespace tep_core::cloud_import
