/*
 * Checks the migration journal through its file on disk: saving, reading back, refusing malformed
 * records and translating old paths. The fixture builds one journal that passes every check. Tests
 * save it as it is, or turn it into JSON, alter one detail and write the text straight to the
 * journal's path, which bypasses save. The readers status, mapped_path and read_journal are handed
 * the environment rather than a journal, so they answer from what is on disk. The last test covers
 * save and read_optional by themselves.
 */
#include "core/library/migration_journal.hpp"
#include "core/base/testing/files.hpp"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/base/crypto.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::library {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

class MigrationJournal : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(data); }

  // A journal that passes every check, with one mapping from the old folder.
  Journal valid() const {
    Journal j;
    j.status.root = data / "library";
    // The same folder as root, spelled with a trailing separator, so accepting this journal also
    // shows that the check for a target inside the library copes with that spelling.
    j.status.mappings = {{top / "Documents" / "Quamor", data / "library/"}};
    j.status.migration = MigrationPhase::Verified;
    j.status.warnings = {"a warning"};
    Source s;
    s.from = top / "Documents" / "Quamor";
    // An empty path stands for the source folder itself, which has neither size nor digest; the
    // file's size 1 and hash both describe the content "a".
    s.entries = {CopyEntry{"", 0, std::nullopt, std::nullopt, true},
                 CopyEntry{"projects/a.txt", 1, sha256_hex("a"), std::nullopt, false}};
    // 2^64 - 1 is the largest value the type holds; a trip through a double or a signed integer in
    // the JSON would not bring it back.
    s.identity = std::pair<std::uint64_t, std::uint64_t>(18446744073709551615ULL, 42);
    j.sources = {s};
    j.recovery = data / "library-recovery-0123456789abcdef0123";
    // The space and the newline have to survive the round trip, since pointer text is kept byte
    // for byte.
    j.active = " /old/active\n";
    j.had_database = true;
    return j;
  }

  tep_core::testing::TempDir top{"journal"};
  fs::path data = top / "data";
  env::Env env = env::Env::create(data, top / "resources", top / "Documents", "test");
};

TEST_F(MigrationJournal, WithoutAJournalTheLibraryNeedsNothingAndPathsStayAsGiven) {
  auto s = status(env);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(to_json(*s).dump(), R"({"root":")" + (data / "library").string() +
                                    R"(","mappings":[],"migration":"NotNeeded","warnings":[]})");
  EXPECT_EQ(*mapped_path(env, "/anything/here"), fs::path("/anything/here"));
  EXPECT_EQ(mapped_path(env, "/a/../b").error().message(),
            "Parent traversal is not allowed in library paths");
}

TEST_F(MigrationJournal, SavedJournalReadsBackAndMapsOldPaths) {
  const Journal j = valid();
  ASSERT_TRUE(save(data, j));
  const std::string text = read_file(data / kJournalFile);
  EXPECT_EQ(text.back(), '}');  // no newline after the closing brace
  EXPECT_NE(text.find("\n  \"version\": 1,\n"), std::string::npos);
  EXPECT_NE(text.find("\"base\": null"), std::string::npos);
  EXPECT_NE(text.find("\"protected\": null"), std::string::npos);

  auto back = read_journal(env);
  ASSERT_TRUE(back) << back.error().message();
  ASSERT_TRUE(*back);
  EXPECT_EQ(**back, j);
  EXPECT_EQ(status(env)->migration, MigrationPhase::Verified);
  EXPECT_EQ(*mapped_path(env, (top / "Documents/Quamor/projects/p").string()),
            data / "library/projects/p");
  EXPECT_EQ(*mapped_path(env, "/elsewhere/x"), fs::path("/elsewhere/x"));

  // A later journal replaces what an earlier read remembered.
  Journal later = j;
  // Replaces the sole mapping: /moved/away/s1 now becomes data/library/sessions/s1, and a path in
  // the old Quamor folder comes back as given. An answer left over from the first read would get
  // both wrong.
  later.status.mappings = {{"/moved/away", data / "library" / "sessions"}};
  later.status.migration = MigrationPhase::Complete;
  ASSERT_TRUE(save(data, later));
  EXPECT_EQ(*mapped_path(env, "/moved/away/s1"), data / "library/sessions/s1");
  EXPECT_EQ(*mapped_path(env, (top / "Documents/Quamor/x").string()), top / "Documents/Quamor/x");
  EXPECT_EQ(status(env)->migration, MigrationPhase::Complete);
}

TEST_F(MigrationJournal, RefusesJournalsItCannotReadRecogniseOrTrust) {
  const std::string unreadable = "Library recovery record is unreadable: ";
  const std::string unrecognised =
      "Unrecognized library recovery record; original data has been retained";
  const std::string unsafe = "Unsafe library recovery paths; originals were retained";
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::string expected;  // a prefix of the error, empty when accepted
  };
  const std::vector<Case> cases = {
      {"version 2", [](Json& j) { j["version"] = 2; }, unrecognised},
      {"other root", [&](Json& j) { j["status"]["root"] = (top / "library").string(); },
       unrecognised},
      {"root with trailing separator",
       [&](Json& j) { j["status"]["root"] = (data / "library/").string(); }, ""},
      {"recovery in a sub-folder",
       [&](Json& j) { j["recovery"] = (data / "x" / "library-recovery-00").string(); },
       unrecognised},
      {"recovery badly named", [&](Json& j) { j["recovery"] = (data / "recovery-00").string(); },
       unrecognised},
      {"relative climbs", [](Json& j) { j["sources"][0]["relative"] = "../x"; }, unsafe},
      {"relative is absolute", [](Json& j) { j["sources"][0]["relative"] = "/x"; }, unsafe},
      {"relative empty", [](Json& j) { j["sources"][0]["relative"] = ""; }, ""},
      {"entry climbs", [](Json& j) { j["sources"][0]["entries"][1]["path"] = "a/../../b"; },
       unsafe},
      {"source not absolute", [](Json& j) { j["sources"][0]["from"] = "old"; }, unsafe},
      {"mapping outside the library",
       [&](Json& j) { j["status"]["mappings"][0]["to"] = (data / "elsewhere").string(); }, unsafe},
      {"mapping climbs out",
       [&](Json& j) { j["status"]["mappings"][0]["to"] = (data / "library/../x").string(); },
       unsafe},
      {"missing optionals",
       [](Json& j) {
         // Leaving out these keys reads as unset, whereas a missing had_database further down is
         // an error.
         j.erase("active");
         j.erase("base");
         j.erase("protected");
         j["sources"][0].erase("identity");
       },
       ""},
      {"unknown key", [](Json& j) { j["later"] = 1; }, ""},
      {"missing had_database", [](Json& j) { j.erase("had_database"); },
       unreadable + "missing field `had_database`"},
      {"unknown phase", [](Json& j) { j["status"]["migration"] = "Done"; }, unreadable},
  };
  for (const auto& c : cases) {
    // Built anew for each case so that changes do not add up, and written without save so that the
    // altered field reaches the reader.
    Json j = to_json(valid());
    c.change(j);
    write_file(data / kJournalFile, json::dump_pretty(j));
    auto s = status(env);
    if (c.expected.empty()) {
      EXPECT_TRUE(s) << c.name << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << c.name;
      EXPECT_EQ(s.error().message().substr(0, c.expected.size()), c.expected) << c.name;
      // No mapping covers /any, yet a refused journal must not be taken for one without mappings.
      EXPECT_FALSE(mapped_path(env, "/any")) << c.name;
    }
  }
  // An empty file is not the same as an absent one; text after the closing brace and a repeated
  // key are refused too, although trailing white space is accepted below.
  for (const std::string& text : {std::string(""), json::dump(to_json(valid())) + " x",
                                  std::string(R"({"version":1,"version":1})")}) {
    write_file(data / kJournalFile, text);
    auto s = status(env);
    ASSERT_FALSE(s) << text;
    EXPECT_EQ(s.error().message().substr(0, unreadable.size()), unreadable) << s.error().message();
  }
  write_file(data / kJournalFile, json::dump(to_json(valid())) + " \n");
  EXPECT_TRUE(status(env));
}

TEST_F(MigrationJournal, RecoveryFolderMayBeMissingButNeverALink) {
  const Journal j = valid();
  ASSERT_TRUE(save(data, j));
  EXPECT_TRUE(status(env));
  // The link leads to a real folder, so a check that followed it would accept it.
  fs::create_directory_symlink(top, j.recovery);
  EXPECT_EQ(status(env).error().message(),
            "Unsafe library recovery paths; originals were retained");
  fs::remove(j.recovery);
  fs::create_directory(j.recovery);
  EXPECT_TRUE(status(env));
}

TEST_F(MigrationJournal, SavingCreatesTheDataRootAndReadsAreStrict) {
  // The journal is the first file of a fresh data root: saving it creates the folders.
  Journal j;
  j.status.root = data / "library";
  j.recovery = data / "library-recovery-00000000000000000000";
  ASSERT_TRUE(save(data / "a" / "b", j));
  EXPECT_EQ(read_file(data / "a/b" / kJournalFile), json::dump_pretty(to_json(j)));
  // Absence is a success holding an empty optional, which keeps it apart from a failed read.
  EXPECT_FALSE(*read_optional(data / "absent"));
  // These two bytes are not valid UTF-8, and the read must report that instead of passing them on.
  write_file(data / "bad", std::string("\xff\xfe", 2));
  EXPECT_EQ(read_optional(data / "bad").error().message().substr(0, 5), "Read ");
}

}  // namespace
}  // namespace tep_core::library
