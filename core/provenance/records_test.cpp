// The stored forms: record and environment lines byte for byte, their readers, the copy
// naming rule and the history reader's tolerance of damaged lines.
#include "core/provenance/records.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/temp_dir.hpp"

namespace tep_core::provenance {
namespace {

using tep_core::testing::TempDir;
using tep_core::testing::write_file;

// Fixes the stored bytes, so a renamed key, a changed key order or a null written for an absent
// member fails here.
TEST(ProvenanceLines, GoldenLinesKeepKeyOrderAndLeaveAbsentKeysOut) {
  // Only the four required members are set; the optional ones stay empty and must leave no trace
  // in the line.
  ProvenanceRecord bare{.path = "a.txt", .version = 1, .ts = 5, .tool = "edit"};
  EXPECT_EQ(record_line(bare), "{\"path\":\"a.txt\",\"version\":1,\"ts\":5,\"tool\":\"edit\"}\n");

  ProvenanceRecord full = bare;
  full.session_id = "s";
  full.model = "m";
  // The line feed and the quotes must come out escaped: a raw line feed would split the record
  // over two lines of the history.
  full.content = "c\n\"q\"";
  full.diff = "d";
  full.log = "l";
  // A memory size of 0 is a set value and is expected as "memGb":0, unlike the unset members of
  // the empty description further down, which give no key.
  full.env =
      EnvInfo{.python = "3.11.2",
              .platform = "linux-x86_64",
              .app = "1.2.3",
              .packages = PackageSnapshot{3, "00ff"},
              .hardware = HardwareInfo{
                  .cpu = "C", .cores = 8, .mem_gb = 0, .gpu = {"G1"}, .accelerator = "cuda"}};
  full.run_id = "r";
  full.snapshot = VersionSnapshot{".tepwork/versions/a.v1.txt", 4, "sha256:ab"};
  EXPECT_EQ(record_line(full),
            "{\"path\":\"a.txt\",\"version\":1,\"ts\":5,\"tool\":\"edit\",\"sessionId\":\"s\","
            "\"model\":\"m\",\"content\":\"c\\n\\\"q\\\"\",\"diff\":\"d\",\"log\":\"l\","
            "\"env\":{\"python\":\"3.11.2\",\"platform\":\"linux-x86_64\",\"app\":\"1.2.3\","
            "\"packages\":{\"count\":3,\"hash\":\"00ff\"},\"hardware\":{\"cpu\":\"C\","
            "\"cores\":8,\"memGb\":0,\"gpu\":[\"G1\"],\"accelerator\":\"cuda\"}},"
            "\"runId\":\"r\",\"snapshot\":{\"path\":\".tepwork/versions/a.v1.txt\",\"size\":4,"
            "\"hash\":\"sha256:ab\"}}\n");
  // Both read back to the same values.
  EXPECT_EQ(read_record(record_line(full)).value(), full);
  // With no optional keys in the line, equality also shows that the reader leaves those members
  // empty instead of filling in defaults.
  EXPECT_EQ(read_record(record_line(bare)).value(), bare);

  // An empty hardware description and an agent's environment.
  EXPECT_EQ(json::dump(to_json(HardwareInfo{})), "{}");
  EXPECT_EQ(json::dump(to_json(EnvInfo{.platform = "p", .app = "a"})),
            "{\"platform\":\"p\",\"app\":\"a\"}");
}

TEST(ProvenanceLines, EnvironmentReadersNameTheirShapeAndKeys) {
  struct Case {
    const char* text;
    const char* error;  // part of the sentence, or "" when the text reads
  };
  // Each text is well-formed JSON, so the refusal has to come from read_env_info and not from the
  // parser; that includes the repeated `app` key. The count 4294967296 is one above the largest
  // 32-bit value.
  const Case cases[] = {
      {R"("x")", "struct EnvInfo"},
      {R"({"platform":"p"})", "missing field `app`"},
      {R"({"app":"a"})", "missing field `platform`"},
      {R"({"platform":"p","app":"a","hardware":"x"})", "struct HardwareInfo"},
      {R"({"platform":"p","app":"a","packages":[]})", "struct PackageSnapshot"},
      {R"({"platform":"p","app":"a","packages":{"count":4294967296,"hash":"h"}})", "u32"},
      {R"({"platform":"p","app":"a","packages":{"count":-1,"hash":"h"}})", "invalid"},
      {R"({"platform":"p","app":"a","app":"b"})", "duplicate field `app`"},
      {R"({"platform":"p","app":"a","packages":null,"other":1,"hardware":{}})", ""},
  };
  for (const auto& c : cases) {
    auto node = strict::parse(c.text).value();
    auto read = read_env_info(node);
    // The message streamed after each assertion is evaluated only when it fails, so error() is not
    // called here on a successful read.
    if (*c.error == '\0') {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
    } else {
      // Must be an ASSERT, because the next check calls error(), which needs a failed result.
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().message().find(c.error), std::string::npos)
          << c.text << ": " << read.error().message();
    }
  }
  // Index 8 is the last case, the one that reads; a case added before it shifts this index.
  auto read = read_env_info(strict::parse(cases[8].text).value()).value();
  // Null and an empty object differ: null packages are absent, while the empty hardware object is
  // present with no members set.
  EXPECT_FALSE(read.packages);
  ASSERT_TRUE(read.hardware);
  EXPECT_EQ(json::dump(to_json(*read.hardware)), "{}");
}

TEST(ProvenanceLines, SnapshotNames) {
  struct Case {
    const char* path;
    std::uint32_t version;
    const char* copy;
  };
  // The cases cover a dot in the file name, two dots (only the last one counts), no dot, a dot
  // only in a folder name, a final dot with an empty extension, and a leading dot that starts no
  // extension.
  const Case cases[] = {
      {"results/table.csv", 3, ".tepwork/versions/results/table.v3.csv"},
      {"archive.tar.gz", 4, ".tepwork/versions/archive.tar.v4.gz"},
      {"Makefile", 1, ".tepwork/versions/Makefile.v1"},
      {"data.d/run", 2, ".tepwork/versions/data.d/run.v2"},
      {"notes.", 1, ".tepwork/versions/notes.v1."},
      {".profile", 12, ".tepwork/versions/.profile.v12"},
  };
  for (const auto& c : cases) EXPECT_EQ(snapshot_rel(c.path, c.version), c.copy) << c.path;
}

TEST(ProvenanceLines, ReadAllSkipsDamagedLinesAndReadsTheRest) {
  TempDir dir;
  auto file = dir.path() / "provenance.jsonl";
  EXPECT_TRUE(read_all(file).empty());  // a missing file holds no history
  // Only the first and last lines are readable. The first has a null optional member and a CRLF
  // ending; the last has the largest 32-bit version, an unknown member and no line end. Between
  // them are an empty line, a snapshot without its hash, versions that are negative, too large or
  // fractional, a repeated key, a missing tool, text after the object and a cut-off object.
  write_file(file,
             "{\"path\":\"a\",\"version\":1,\"ts\":1,\"tool\":\"t\",\"sessionId\":null}\r\n"
             "\n"
             "{\"path\":\"b\",\"version\":1,\"ts\":1,\"tool\":\"t\",\"snapshot\":{\"path\":\"x\","
             "\"size\":1}}\n"
             "{\"path\":\"c\",\"version\":-1,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"c\",\"version\":4294967296,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"c\",\"version\":1.5,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"c\",\"path\":\"d\",\"version\":1,\"ts\":1,\"tool\":\"t\"}\n"
             "{\"path\":\"c\",\"version\":1,\"ts\":1}\n"
             "{\"path\":\"c\",\"version\":1,\"ts\":1,\"tool\":\"t\"} x\n"
             "{\"path\":\"c\",\"vers\n"
             "{\"path\":\"e\",\"version\":4294967295,\"ts\":1,\"tool\":\"t\",\"extra\":[1]}");
  auto records = read_all(file);
  // An ASSERT, since the checks below index both records.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].path, "a");
  EXPECT_FALSE(records[0].session_id);
  // The null sessionId was read as absent, so the line written back is shorter than the one that
  // was read.
  EXPECT_EQ(record_line(records[0]), "{\"path\":\"a\",\"version\":1,\"ts\":1,\"tool\":\"t\"}\n");
  EXPECT_EQ(records[1].path, "e");
  EXPECT_EQ(records[1].version, 4294967295u);

  // One byte that is not UTF-8 anywhere makes the whole history read as empty.
  write_file(file, "{\"path\":\"a\",\"version\":1,\"ts\":1,\"tool\":\"t\"}\n\xff\n");
  // The first line would read on its own, so this differs from the skipping of single damaged
  // lines above.
  EXPECT_TRUE(read_all(file).empty());
}

}  // namespace
}  // namespace tep_core::provenance
