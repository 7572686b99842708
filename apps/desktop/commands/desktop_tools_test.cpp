// Tool detection with fake programs on a fake PATH and with the real tools; the large-file
// probe's error table and the shipped script on small fixtures and a 4 GiB sparse file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "apps/desktop/commands/desktop.hpp"
#include "apps/desktop/commands/testing/fixture.hpp"
#include "apps/desktop/shell/testing/null_shell.hpp"
#include "core/base/json.hpp"
#include "core/base/testing/files.hpp"
#include "core/base/testing/sandbox.hpp"
#include "core/env/which.hpp"

#include <fstream>

namespace vexa_workbench::commands {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::write_file;

// Both parts are needed to run the file by its path: the first line names the interpreter, and
// mode 0755 makes it executable.
void write_program(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(DetectTools, FakeProgramsDecideEachEntry) {
  tep_core::testing::TempDir dir("tools");
  const fs::path bin = dir.path() / "bin";
  fs::create_directories(bin);
  // Builds new places on each call with the fake folder as the whole PATH, so tools installed on
  // the machine cannot slip in. The managed copies stay unset.
  auto places = [&] { return desktop::ToolPlaces{bin.string()}; };
  // A name that is not in the list gives an entry that is not found, so a typing error fails an
  // expectation and does not crash the test.
  auto by_name = [](const std::vector<desktop::ToolStatus>& tools, const std::string& name) {
    for (const auto& t : tools)
      if (t.name == name) return t;
    return desktop::ToolStatus{"missing"};
  };

  // Nothing installed: six entries, none found.
  auto none = desktop::detect_tools(places());
  // The size is asserted first because the loop below indexes six entries.
  ASSERT_EQ(none.size(), 6u);
  const char* order[] = {"Python", "R", "Node.js", "uv", "Jupyter", "Git"};
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(none[i].name, order[i]);
    EXPECT_FALSE(none[i].found);
    EXPECT_FALSE(none[i].version);
    EXPECT_FALSE(none[i].managed);
  }

  // Only "python", printing on standard error; Rscript also prints there; node prints
  // several lines; git prints nothing; jupyter-lab fails and jupyter answers.
  write_program(bin / "python", "echo 'Python 3.11.2' >&2\n");
  // The bodies in this test use only commands built into the shell, since the PATH they run with
  // holds nothing but the fake folder.
  write_program(bin / "Rscript", "echo 'Rscript (R) version 4.2.2 (2022-10-31)' >&2\n");
  // Covers three clean-ups at once: the spaces on both sides, the carriage return and the second
  // line must all be gone from the version.
  write_program(bin / "node", "printf '  v18.19.0  \\r\\nsecond\\n'\n");
  write_program(bin / "git", "exit 0\n");
  // This name is found first but fails, so the answer has to come from jupyter.
  write_program(bin / "jupyter-lab", "exit 3\n");
  write_program(bin / "jupyter", "echo 'Selected Jupyter core packages...'\n");
  auto tools = desktop::detect_tools(places());
  EXPECT_EQ(by_name(tools, "Python").version, "Python 3.11.2");
  EXPECT_EQ(by_name(tools, "R").version, "Rscript (R) version 4.2.2 (2022-10-31)");
  EXPECT_EQ(by_name(tools, "Node.js").version, "v18.19.0");
  // A successful exit is enough to count as found, even though nothing was printed.
  EXPECT_TRUE(by_name(tools, "Git").found);
  EXPECT_FALSE(by_name(tools, "Git").version);
  EXPECT_EQ(by_name(tools, "Jupyter").version, "Selected Jupyter core packages...");

  // A failing python3 lets python decide; managed copies count only for missing tools.
  write_program(bin / "python3", "exit 1\n");
  const fs::path managed_python = dir.path() / "env/bin/python";
  const fs::path managed_uv = dir.path() / "uv";
  write_program(managed_python, "echo 'Python 3.12.0'\n");
  write_program(managed_uv, "exit 9\n");
  // A copy with the managed paths added; later calls of places() still give none.
  auto p = places();
  p.managed_python = managed_python;
  p.managed_uv = managed_uv;
  tools = desktop::detect_tools(p);
  // The managed copy would have said 3.12.0, so this version shows that a working tool on the PATH
  // is preferred.
  EXPECT_EQ(by_name(tools, "Python").version, "Python 3.11.2");
  EXPECT_FALSE(by_name(tools, "Python").managed);
  auto uv = by_name(tools, "uv");
  EXPECT_TRUE(uv.found && uv.managed);
  EXPECT_FALSE(uv.version);  // exists but does not run
  // Both names have to go: as long as either one answers from the PATH, the managed copy is not
  // asked.
  fs::remove(bin / "python");
  fs::remove(bin / "python3");
  auto python = by_name(desktop::detect_tools(p), "Python");
  EXPECT_TRUE(python.found && python.managed);
  EXPECT_EQ(python.version, "Python 3.12.0");
}

TEST(DetectTools, AToolThatNeverAnswersReadsAsNotFound) {
  tep_core::testing::TempDir dir("tools");
  write_program(dir.path() / "git", "exec sleep 600\n");
  auto status = desktop::probe("Git", "git", dir.path().string());
  EXPECT_FALSE(status.found);
}

// Needs Python and Git on the machine that runs it; the other tools may be missing and are passed
// over.
TEST(DetectTools, TheRealToolsOfThisMachineAnswer) {
  auto tools = desktop::detect_tools({tep_core::env::enriched_path()});
  for (const auto& tool : tools) {
    if (tool.name != "Python" && tool.name != "Git") continue;
    EXPECT_TRUE(tool.found) << tool.name;
    // ASSERT, because the versions are dereferenced after the loop.
    ASSERT_TRUE(tool.version) << tool.name;
  }
  // Index 0 is Python and index 5 is Git, which ties this test to the fixed order of the entries.
  EXPECT_THAT(*tools[0].version, ::testing::StartsWith("Python 3"));
  EXPECT_THAT(*tools[5].version, ::testing::StartsWith("git version"));
}

class ProbeTest : public testing::CommandTest {
 protected:
  ProbeTest() : CommandTest(&shell_) {
    fs::create_directories(data());
    fs::create_directories(resources());
    manage_env(data(), resources(), std::nullopt, "1.0.0");
    desktop::manage_states(app_);
    fs::create_directories(workspace());
    // Names the folder against which a path is resolved when the request gives no root.
    write_file(data() / "runtime" / "active-workspace.txt", workspace().string());
  }
  fs::path data() { return root_.path() / "data"; }
  fs::path resources() { return root_.path() / "res"; }
  fs::path workspace() { return root_.path() / "ws"; }
  // Tests call this themselves, so that they can also take the script away again. copy_file throws
  // when the target exists, so a second call in the same test would fail.
  void ship_script() {
    fs::create_directories(resources() / "skills-core/large-file");
    fs::copy_file(fs::path(VEXA_SOURCE_RESOURCES) / "skills-core/large-file/large_file_probe.py",
                  resources() / "skills-core/large-file/large_file_probe.py");
  }
  // Returns a reference, so assigning to a member replaces the link that the next command uses.
  desktop::DesktopLinks& links() { return app_.states().get<desktop::DesktopLinksState>()->links; }
  // An error starts with "!" and is returned as it is. A success is a string of JSON and is parsed
  // here; text that does not parse comes back marked "unparsed: ", so a failed comparison shows
  // what the script really said.
  Json probe(const std::string& path, std::optional<std::string> root = std::nullopt) {
    Json args{{"path", path}};
    if (root) args["root"] = *root;
    // The longer wait leaves room for starting a real Python interpreter.
    auto answer = value_or_error("probe_large_file", args, std::chrono::seconds(60));
    if (answer.is_string() && answer.get<std::string>().rfind("!", 0) == 0) return answer;
    auto parsed = tep_core::json::parse(answer.get<std::string>());
    return parsed ? *parsed : Json("unparsed: " + answer.get<std::string>());
  }
  shell::testing::NullShell shell_;
};

TEST_F(ProbeTest, RefusalsComeInTheirOrder) {
  ship_script();
  fs::create_directories(workspace() / "folder");
  write_file(root_.path() / "outside.csv", "a\n1\n");
  // The link lies inside the workspace and its target outside, so the check has to follow links
  // and not just look at the spelling of the path.
  fs::create_symlink(root_.path() / "outside.csv", workspace() / "link.csv");
  write_file(workspace() / "ok.csv", "a\n1\n");
  // The file itself is fine, which leaves the unknown root as the only reason to refuse.
  EXPECT_EQ(probe("ok.csv", "nowhere"), "!unknown root scope: nowhere");
  EXPECT_EQ(probe("folder"), "!no such file");
  // A missing file is refused while the path is resolved, a folder only by the later check of its
  // kind, hence the two different texts.
  EXPECT_EQ(probe("missing.csv"), "!file not found");
  EXPECT_EQ(probe("../outside.csv"), "!path escapes the workspace");
  EXPECT_EQ(probe("link.csv"), "!path escapes the workspace");

  links().python_bin = [](app::AppHandle&) -> tep_core::Result<std::string> {
    return tep_core::fail("no Python found");
  };
  fs::remove_all(resources() / "skills-core");
  EXPECT_EQ(probe("ok.csv"), "!no Python found");  // before the missing script
  links().python_bin = &desktop::default_python_bin;
}

TEST_F(ProbeTest, TheScriptAnswersPassThroughTrimmedAndItsFailuresAreReported) {
  // A stand-in interpreter shows the contract: output trimmed, failures with their text.
  ship_script();
  write_file(workspace() / "ok.csv", "a\n1\n");
  write_program(root_.path() / "py-blank", "printf '{\"x\": 1}\\n\\n\\n'\n");
  write_program(root_.path() / "py-fail", "exit 2\n");
  write_program(root_.path() / "py-said", "echo ' broken ' >&2; exit 1\n");
  // The first program ends with three newlines, which must be gone before parsing. The third keeps
  // its spaces, and the final newline is the one echo adds.
  const std::pair<const char*, Json> cases[] = {
      {"py-blank", Json{{"x", 1}}},
      {"py-fail", "!probe error: "},
      {"py-said", "!probe error:  broken \n"},
  };
  for (const auto& [name, want] : cases) {
    const std::string program = (root_.path() / name).string();
    // Captured by value, because the link stays in place after this turn of the loop has destroyed
    // its string.
    links().python_bin = [program](app::AppHandle&) -> tep_core::Result<std::string> {
      return program;
    };
    EXPECT_EQ(probe("ok.csv"), want) << name;
  }
}

TEST_F(ProbeTest, TheShippedScriptDescribesEachFormatFromAPrefix) {
  ship_script();
  write_file(workspace() / "t.csv", "id,score,name\n1,2.5,a\n2,3,b\n");
  // Two reads of four and two letters, which gives the expected minimum 2, maximum 4 and mean 3.0.
  write_file(workspace() / "r.fastq", "@r1\nACGT\n+\nIIII\n@r2\nAC\n+\nII\n");
  write_file(workspace() / "s.fa", ">a\nACGT\nAC\n>b\nA\n");
  write_file(workspace() / "v.vcf",
             "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\tS2\n"
             "1\t5\t.\tA\tT\t.\t.\t.\tGT\t0/1\t1/1\n");
  // Four bytes in all: the hex escape ends before H, which is not a hex digit. The file cannot be
  // opened as real data, yet the answer must still carry a hint.
  write_file(workspace() / "x.h5", "\x89HDF");
  // Makes r.fastq.gz beside the original, which -k keeps. The quotes hold a path with spaces
  // together, and the test needs gzip on the machine.
  ASSERT_EQ(std::system(("gzip -k '" + (workspace() / "r.fastq").string() + "'").c_str()), 0);

  auto csv = probe("t.csv");
  EXPECT_EQ(csv["format"], "csv");
  EXPECT_EQ(csv["num_rows"], 2);
  // The values 2.5 and 3 together make score a float, while 1 and 2 leave id an int.
  EXPECT_EQ(csv["columns"], Json::parse(R"([{"name":"id","dtype":"int"},)"
                                        R"({"name":"score","dtype":"float"},)"
                                        R"({"name":"name","dtype":"string"}])"));
  auto fastq = probe("r.fastq.gz");
  EXPECT_EQ(fastq["format"], "fastq");
  EXPECT_EQ(fastq["gzipped"], true);
  EXPECT_EQ(fastq["approx_reads"], 2);
  EXPECT_EQ(fastq["read_length"], Json::parse(R"({"min":2,"max":4,"mean":3.0})"));
  EXPECT_EQ(probe("s.fa")["approx_sequences"], 2);
  auto vcf = probe("v.vcf");
  // The two column names after FORMAT are the samples; the single line under the header is the one
  // variant counted next.
  EXPECT_EQ(vcf["samples"], Json::parse(R"(["S1","S2"])"));
  EXPECT_EQ(vcf["approx_variants"], 1);
  EXPECT_TRUE(probe("x.h5").contains("hint"));

  // A 4 GiB sparse file is described from its first part only.
  {
    // resize_file works only on an existing file, so an empty one is created and closed first.
    std::ofstream(workspace() / "huge.csv").close();
    // 4 shifted by 30 is 4,294,967,296 bytes. The ull suffix matters, because the shift would not
    // fit a 32-bit int.
    fs::resize_file(workspace() / "huge.csv", 4ull << 30);
  }
  auto huge = probe("huge.csv");
  EXPECT_EQ(huge["size"], 4ull << 30);
  // The file holds nothing but zero bytes, so the format can only come from its name.
  EXPECT_EQ(huge["format"], "csv");
}

}  // namespace
}  // namespace vexa_workbench::commands
