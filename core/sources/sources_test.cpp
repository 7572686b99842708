// Linked sources on real folders: the reader of the record, cleaning per kind, the files
// the folder holds (names, content, duplicates, the limit of 20) and the entry checks.
#include "core/sources/sources.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/strict_reader.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/base/text.hpp"
#include "core/platform/credential_store.hpp"
#include "core/sources/elabftw.hpp"

namespace tep_core::biome_sources {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::read_file;
using tep_core::testing::write_file;

// Runs the strict parse and the record reader but not clean(), which is why a workspace as short
// as "w" is accepted in these tests.
Result<Source> parsed(std::string_view text) { return read_source(TRY(strict::parse(text))); }

Source drive(std::string id, std::string name) {
  return Source{Kind::GoogleDrive, std::move(id), std::move(name)};
}

std::vector<std::string> names_of(const std::vector<Source>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s.name);
  return out;
}

TEST(SourceRecord, ReadsWordsNumbersAndArraysAndRefusesTheRest) {
  const Source expected{Kind::Notion, "w", "N"};
  // One record in its accepted spellings: keys in another order, an unknown extra key, the kind as
  // a number, the array form with either kind, and white space after the end.
  for (const char* text :
       {R"({"kind":"notion-brain","workspace":"w","name":"N"})",
        R"({"name":"N","extra":1,"workspace":"w","kind":"notion-brain"})",
        R"({"kind":2,"workspace":"w","name":"N"})", R"(["notion-brain","w","N"])", R"([2,"w","N"])",
        "{\"kind\":\"notion-brain\",\"workspace\":\"w\",\"name\":\"N\"} \n"}) {
    auto got = parsed(text);
    ASSERT_TRUE(got) << text << ": " << got.error().message();
    EXPECT_EQ(*got, expected) << text;
  }
  // The writer always writes the word.
  EXPECT_EQ(json::dump(to_json(*parsed(R"([3,"gmail","Mail"])"))),
            R"({"kind":"service","service":"gmail","name":"Mail"})");
  // Refused: a repeated key, even with an equal value; an unknown kind word; a number past the
  // last kind; a missing or non-string field; an array that is too short or too long; and text
  // after the record.
  for (const char* text :
       {R"({"kind":"notion-brain","kind":"notion-brain","workspace":"w","name":"N"})",
        R"({"kind":"notion-brain","workspace":"w","workspace":"v","name":"N"})",
        R"({"kind":"notion","workspace":"w","name":"N"})",
        R"({"kind":4,"workspace":"w","name":"N"})", R"({"kind":"notion-brain","workspace":"w"})",
        R"({"kind":"notion-brain","workspace":1,"name":"N"})", R"(["notion-brain","w"])",
        R"(["notion-brain","w","N","x"])",
        R"({"kind":"notion-brain","workspace":"w","name":"N"} x)"})
    EXPECT_FALSE(parsed(text)) << text;
}

// A line break inside a name is dropped, not turned into a space, so "My\nfolder" becomes
// "Myfolder". A blank name falls back to a default for the kind, which for eLabFTW is the host.
// Drive ids may have 200 characters and not 201, whereas a name of 300 is cut to 200 and still
// accepted.
TEST(SourceRecord, CleanPerKind) {
  const struct {
    Source in;
    std::optional<Source> out;
  } cases[] = {
      {drive("abc_-1", "  My\nfolder "), drive("abc_-1", "Myfolder")},
      {drive("abc", "   "), drive("abc", "Google Drive")},
      {drive("a b", "x"), std::nullopt},
      {drive("a/b", "x"), std::nullopt},
      {drive(std::string(201, 'a'), "x"), std::nullopt},
      {drive(std::string(200, 'a'), std::string(300, 'n')),
       drive(std::string(200, 'a'), std::string(200, 'n'))},
      {{Kind::Notion, "0123ABCD456789EF0123456789ABCDEF", ""},
       Source{Kind::Notion, "0123abcd-4567-89ef-0123-456789abcdef", "Notion"}},
      {{Kind::Notion, "https://notion.so/x", "n"}, std::nullopt},
      {{Kind::Service, "gmail", " "}, Source{Kind::Service, "gmail", "gmail"}},
      {{Kind::Service, "-x", "n"}, std::nullopt},
      {{Kind::Service, "Gmail", "n"}, std::nullopt},
      {{Kind::Elabftw, " https://eln.example.org/lab// ", " "},
       Source{Kind::Elabftw, "https://eln.example.org/lab", "eln.example.org"}},
      {{Kind::Elabftw, "http://eln.example.org", "n"}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = clean(c.in);
    EXPECT_EQ(got, c.out) << c.in.identity;
  }
}

TEST(SourceRecord, Names) {
  const Source notion{Kind::Notion, "0123abcd-4567-89ef-0123-456789abcdef", "N"};
  const std::string page = "11111111-2222-3333-4444-555555555555";
  const Source elab{Kind::Elabftw, "https://eln.example.org", "E"};
  const Source service{Kind::Service, "gmail", "G"};
  // The table holds references to the sources above, so those must stay named locals that outlive
  // it.
  const struct {
    const Source& source;
    std::string entry;
    bool folder, expected;
  } cases[] = {
      {notion, notion.identity, true, true},
      {notion, page + "/", true, true},
      {notion, page, true, false},
      {notion, page, false, true},
      {notion, page + "/", false, false},
      {notion, "11111111222233334444555555555555", false, false},
      {notion, "11111111-2222-3333-4444-55555555555A", false, false},
      {elab, "items", true, true},
      {elab, "experiments", true, true},
      {elab, "items/1", true, false},
      {elab, "items/1", false, true},
      {elab, "items", false, false},
      {service, "any id at all", false, true},
      {service, "line\nbreak", true, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(names(c.source, c.entry, c.folder), c.expected) << c.entry << " " << c.folder;
  // For Drive the folder flag plays no part: an entry is judged by the form of its id alone, so a
  // slash is refused either way.
  EXPECT_TRUE(names(drive("root", "D"), "abc-_1", true));
  EXPECT_FALSE(names(drive("root", "D"), "a/b", false));
}

// Each test gets its own temporary directory holding an empty project. folder() only computes the
// path, in the canonical form that sources_dir() uses, so a test that places files by hand before
// any add() creates the folder first.
class SourceFolder : public ::testing::Test {
 protected:
  void SetUp() override { fs::create_directories(project()); }
  fs::path project() const { return dir_.path() / "project"; }
  fs::path folder() const { return fs::canonical(project()) / ".quamor" / "sources"; }
  tep_core::testing::TempDir dir_;
};

TEST_F(SourceFolder, AddWritesOnePrettyFileNamedByTheIdentity) {
  EXPECT_EQ(read(project()).value(), std::vector<Source>());
  EXPECT_FALSE(fs::exists(project() / ".quamor"));  // reading creates nothing
  EXPECT_EQ(remove(project(), drive("abc", "x")).value(), std::vector<Source>());
  EXPECT_FALSE(fs::exists(project() / ".quamor"));

  auto added = add(project(), drive("abc", "First"), std::nullopt);
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ(*added, std::vector<Source>{drive("abc", "First")});
  // The digits are the first 32 of the SHA-256 of "abc". A change to the hash input or the length
  // would leave existing files under names that add() no longer uses, so the name is spelled out
  // here.
  const fs::path file = folder() / "google-drive-ba7816bf8f01cfea414140de5dae2223.json";
  EXPECT_EQ(read_file(file),
            "{\n  \"kind\": \"google-drive\",\n  \"id\": \"abc\",\n  \"name\": \"First\"\n}\n");
  // The same source again, under another name: unchanged, the first name kept.
  EXPECT_EQ(add(project(), drive("abc", "Second"), std::nullopt).value(),
            std::vector<Source>{drive("abc", "First")});
  EXPECT_EQ(add(project(), drive("a b", "x"), std::nullopt).error().message(), kUnreadable);
  // Counts every entry of the folder, so a second file for the renamed source, or anything written
  // for the refused one, would fail here.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(SourceFolder, TwentySourcesAtMost) {
  for (int i = 0; i < 20; ++i)
    ASSERT_TRUE(
        add(project(), drive("d" + std::to_string(i), "n" + std::to_string(i)), std::nullopt));
  EXPECT_EQ(add(project(), drive("d20", "n20"), std::nullopt).error().message(), kTooMany);
  // "d3" is already linked, so the full list is returned instead of the limit error.
  EXPECT_EQ(add(project(), drive("d3", "again"), std::nullopt).value().size(), 20u);
}

TEST_F(SourceFolder, ReadsTheFirstTwentyByLowerCasedNameAndIgnoresOtherFiles) {
  fs::create_directories(folder());
  // 25 hand-made files whose names sort otherwise than their sources' names.
  for (int i = 0; i < 25; ++i) {
    // Letters run backwards against the file numbers: i = 0 gives "y-source", i = 1 "X-source" and
    // i = 24 "a-source". Even numbers are lower-cased, so a sort that minds case would give
    // another order.
    const std::string name = std::string(1, static_cast<char>('A' + (24 - i))) + "-source";
    write_file(folder() / ("file-" + std::to_string(100 + i) + ".json"),
               file_text(drive("id" + std::to_string(i), i % 2 ? name : to_lower_ascii(name))));
  }
  // The names starting with "0" sort before "a-source", so if one of these files were read by
  // mistake, the check of the first entry would fail.
  write_file(folder() / "ignored.JSON", file_text(drive("upper", "0 upper")));
  write_file(folder() / "broken.json", "{\"kind\":");
  write_file(folder() / ".json", file_text(drive("dot", "0 dot")));
  // A folder passes the extension test and can be opened for reading; the regular-file check is
  // what drops it.
  fs::create_directories(folder() / "folder.json");
  fs::create_symlink(folder() / "file-100.json", folder() / "link.json");
  // After 4090 spaces only the first 6 bytes of the record fall within the 4096 that are read, so
  // the parse fails and the file is skipped.
  write_file(folder() / "long.json", std::string(4090, ' ') + file_text(drive("late", "0 late")));
  auto listed = read(project());
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), 20u);
  EXPECT_EQ(listed->front().name, "a-source");
  // The 20th letter is T, which belongs to i = 5; an odd number, so the capital is kept.
  EXPECT_EQ(listed->back().name, "T-source");
  EXPECT_EQ(linked(project(), drive("id0", "")).value(), std::nullopt);  // "y-source", 25th
  // The lookup goes by kind and id; the name "other" is ignored and the stored one comes back.
  EXPECT_EQ(linked(project(), drive("id24", "other")).value(), drive("id24", "a-source"));
}

TEST_F(SourceFolder, SortsByFullLowerCaseKeepingFileOrderForTies) {
  fs::create_directories(folder());
  write_file(folder() / "1.json", file_text(drive("b", "beta")));
  write_file(folder() / "2.json", file_text(drive("a1", "alpha")));
  write_file(folder() / "3.json", file_text(drive("a2", "Alpha")));
  // Keys are compared byte by byte, and the first byte of the accented letter is above all ASCII
  // letters, so this name comes last and not beside "e".
  write_file(folder() / "4.json", file_text(drive("s", "\xc3\x89t\xc3\xa9")));  // Été
  EXPECT_EQ(names_of(read(project()).value()),
            (std::vector<std::string>{"alpha", "Alpha", "beta", "\xc3\x89t\xc3\xa9"}));
}

TEST_F(SourceFolder, DuplicateFilesListOnceAndAreRemovedTogether) {
  ASSERT_TRUE(add(project(), drive("abc", "Stored"), std::nullopt));
  // "0-copy.json" sorts before the "google-drive-" file that add() wrote, so its name wins over
  // "Stored".
  write_file(folder() / "0-copy.json", file_text(drive("abc", "Copy")));
  // The same identity value under another kind is a different source, so it must survive the
  // removal below.
  write_file(folder() / "other.json", file_text(Source{Kind::Service, "abc", "Service"}));
  EXPECT_EQ(names_of(read(project()).value()), (std::vector<std::string>{"Copy", "Service"}));
  EXPECT_EQ(remove(project(), drive("abc", "whatever")).value(),
            (std::vector<Source>{Source{Kind::Service, "abc", "Service"}}));
  EXPECT_FALSE(fs::exists(folder() / "0-copy.json"));
  EXPECT_TRUE(fs::exists(folder() / "other.json"));
}

TEST_F(SourceFolder, QuamorThatIsALinkIsRefused) {
  fs::create_directories(dir_.path() / "elsewhere" / "sources");
  fs::create_directory_symlink(dir_.path() / "elsewhere", project() / ".quamor");
  EXPECT_EQ(read(project()).error().message(), kNotAFolder);
  EXPECT_EQ(add(project(), drive("abc", "x"), std::nullopt).error().message(), kNotAFolder);
  EXPECT_EQ(remove(project(), drive("abc", "x")).error().message(), kNotAFolder);
  // The refused add() must not have written through the link into the folder it points to.
  EXPECT_TRUE(fs::is_empty(dir_.path() / "elsewhere" / "sources"));
  // This deletes the link itself and not its target. The next lines then make the second level
  // wrong: "sources" is a plain file, which gives the same sentence.
  fs::remove(project() / ".quamor");
  write_file(project() / ".quamor" / "sources", "a file");
  EXPECT_EQ(read(project()).error().message(), kNotAFolder);
}

TEST_F(SourceFolder, ElabftwSourcesTakeTheConnectionsInstance) {
  platform::MemoryCredentials keychain;
  // The replacement store outlasts this call, so the last line of the test clears it; otherwise
  // later tests could still reach the local keychain.
  platform::set_credential_store_for_tests(keychain.factory());
  const std::string id(32, 'a');
  keychain.put(elabftw::kService, id,
               R"({"instance":"https://eln.example.org","key":"k","python":"/p/bin/python"})");
  const Source sent{Kind::Elabftw, "https://other.example.org", "Lab"};
  // No reference and a well-formed but unknown one both give "elabMissing", while a malformed
  // reference gets its own sentence.
  EXPECT_EQ(add(project(), sent, std::nullopt).error().message(), "elabMissing");
  EXPECT_EQ(add(project(), sent, std::string(32, 'b')).error().message(), "elabMissing");
  EXPECT_EQ(add(project(), sent, std::string("short")).error().message(),
            "Invalid eLabFTW credential reference.");
  // The address that was sent is replaced by the connection's instance; only the name "Lab" is
  // kept from the request.
  EXPECT_EQ(add(project(), sent, id).value(),
            (std::vector<Source>{Source{Kind::Elabftw, "https://eln.example.org", "Lab"}}));
  platform::set_credential_store_for_tests({});
}

}  // namespace
}  // namespace tep_core::biome_sources
