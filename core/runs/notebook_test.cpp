/*
 * Runs from_notebook against real files in a test environment and checks the saved definition or
 * the exact refusal text. Well-formed notebooks are produced by Python's nbformat through
 * write_notebook, while malformed ones are written as raw JSON, because nbformat's validation
 * would reject them. The first test follows one notebook through import, repeated import and a
 * clash with a foreign definition. The second goes through tables of kernels, paths and broken
 * cells. Since an import that succeeds is remembered by path, the cases depend on which paths are
 * reused and which are fresh.
 */
#include "core/runs/notebook.hpp"

#include <gtest/gtest.h>

#include "core/base/json.hpp"
#include "core/base/process.hpp"
#include "core/base/testing/files.hpp"
#include "core/runs/testing/index_fixture.hpp"
#include "core/runs/workflows.hpp"

namespace tep_core::runs::workflows {
namespace {

namespace fs = std::filesystem;
using tep_core::testing::write_file;

// Writes a notebook with Debian's nbformat (a real producer of notebook files): cells as
// (type, source) pairs and the given metadata.
void write_notebook(const fs::path& file, const Json& cells, const Json& metadata) {
  fs::create_directories(file.parent_path());
  // With -c, sys.argv[1] is the target file and sys.argv[2] the JSON holding cells and metadata.
  // The notebook schema requires a display_name in a kernelspec, so one is filled in to let the
  // callers leave it out. A validation failure raises, which ends Python with a nonzero status.
  const std::string script =
      "import json, sys, nbformat\n"
      "given = json.loads(sys.argv[2])\n"
      "if 'kernelspec' in given['metadata']:\n"
      "    given['metadata']['kernelspec'].setdefault('display_name', 'Kernel')\n"
      "nb = nbformat.v4.new_notebook(metadata=given['metadata'])\n"
      "make = {'code': nbformat.v4.new_code_cell, 'markdown': nbformat.v4.new_markdown_cell,\n"
      "        'raw': nbformat.v4.new_raw_cell}\n"
      "nb.cells = [make[kind](source) for kind, source in given['cells']]\n"
      "nbformat.validate(nb)\n"
      "nbformat.write(nb, sys.argv[1])\n";
  process::Command command("/usr/bin/python3");
  command.arg("-c")
      .arg(script)
      .arg(file.string())
      .arg(json::dump(Json{{"cells", cells}, {"metadata", metadata}}));
  // Both streams are piped so that a failing script's traceback can be shown in the assertion
  // below.
  command.stdout_mode = process::Stdio::Pipe;
  command.stderr_mode = process::Stdio::Pipe;
  auto out = process::run_capture(command, std::chrono::seconds(60));
  // ASSERT macros need a function returning void, and a failure here leaves this helper only, not
  // the test that called it.
  ASSERT_TRUE(out) << out.error().message();
  ASSERT_TRUE(out->status.success()) << out->stderr_text;
}

// GoogleTest builds a new object of this class for each test, so workflows saved by one test are
// not found through the other's fixture member.
class NotebookImport : public ::testing::Test {
 protected:
  void SetUp() override { base = fixture.base(); }
  // Success gives the empty text, so a comparison with an expected message also fails when an
  // import unexpectedly succeeds.
  std::string error_of(const Result<std::string>& result) {
    return result ? "" : result.error().message();
  }
  testing::IndexEnv fixture;
  fs::path base;
};

TEST_F(NotebookImport, SixCellsBecomeTwoStepsWithNotes) {
  // Code stands second and fifth, with one note before the first step, two before the second and
  // one after the last, so single, joined and trailing notes are all met.
  const Json cells =
      Json::array({Json::array({"markdown", "Intro"}), Json::array({"code", "x = 1"}),
                   Json::array({"markdown", "Then"}), Json::array({"markdown", "More"}),
                   Json::array({"code", "print(x)"}), Json::array({"markdown", "End"})});
  write_notebook(base / "nb" / "Analysis.ipynb", cells,
                 {{"kernelspec", {{"name", "python3"}, {"language", "python"}}}});
  auto id = from_notebook(fixture.env, "nb/Analysis.ipynb");
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(*id, notebook_workflow_id("nb/Analysis.ipynb"));
  // Three characters of "nb-" and 32 hexadecimal digits.
  EXPECT_EQ(id->size(), 35u);
  auto text = read(fixture.env, *id);
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("{\n  \"id\": \"nb-")) << "pretty-printed, keys in order";
  Json workflow = json::parse(*text).value();
  EXPECT_EQ(workflow["name"], "Analysis");
  EXPECT_EQ(workflow["kernel"], "python");
  EXPECT_EQ(workflow["trigger"], Json({{"type", "manual"}}));
  EXPECT_EQ(workflow["sourceNotebook"], "nb/Analysis.ipynb");
  ASSERT_EQ(workflow["nodes"].size(), 3u);
  EXPECT_EQ(workflow["nodes"][1]["id"], "cell-2");
  EXPECT_EQ(workflow["nodes"][1]["note"], "Intro");
  // Node 0 is the trigger, so this first code step stands at 20 + 230 * 1.
  EXPECT_EQ(workflow["nodes"][1]["x"], 250);
  EXPECT_EQ(workflow["nodes"][2]["id"], "cell-5");
  EXPECT_EQ(workflow["nodes"][2]["prompt"], "print(x)");
  EXPECT_EQ(workflow["nodes"][2]["note"], "Then\n\nMore");
  EXPECT_EQ(workflow["nodes"][2]["x"], 480);
  EXPECT_EQ(workflow["edges"], Json::array({Json{{"from", "trigger"}, {"to", "cell-2"}},
                                            Json{{"from", "cell-2"}, {"to", "cell-5"}}}));
  EXPECT_EQ(workflow["endNote"], "End");

  // The same path again: the same id, the notebook not even read.
  fs::remove(base / "nb" / "Analysis.ipynb");
  EXPECT_EQ(from_notebook(fixture.env, "nb/Analysis.ipynb"), *id);
  // Equal text shows that the repeated import left the stored definition as it was.
  EXPECT_EQ(read(fixture.env, *id), *text);
  // A definition from elsewhere under that id.
  ASSERT_TRUE(save(fixture.env, notebook_workflow_id("nb/Other.ipynb"),
                   "{\"id\":\"" + notebook_workflow_id("nb/Other.ipynb") + "\"}"));
  // The saved definition has the right id but no sourceNotebook, so it is not taken for an earlier
  // import. No Other.ipynb was written either: this message shows that the clash is found before
  // the notebook is read.
  EXPECT_EQ(error_of(from_notebook(fixture.env, "nb/Other.ipynb")),
            "An existing workflow occupies this folder");
}

TEST_F(NotebookImport, KernelsPathsAndCellErrors) {
  struct Kernel {
    Json metadata;
    std::string answer;  // the kernel, or the refusal
  };
  // In order: no metadata falls back to python; the kernelspec's language outranks its name; the
  // name serves when no language is given; language_info alone is enough, and its value appears in
  // lower case in the refusal. A leading "!" marks an expected error.
  const Kernel kernels[] = {
      {Json::object(), "python"},
      {{{"kernelspec", {{"name", "x"}, {"language", "R"}}}}, "r"},
      {{{"kernelspec", {{"name", "ir"}}}}, "r"},
      {{{"language_info", {{"name", "Julia"}}}}, "!Unsupported notebook kernel: julia"},
  };
  int i = 0;
  for (const auto& k : kernels) {
    // The counter gives each row its own path and so its own workflow id; with a shared path, a
    // later row would be answered from an earlier row's workflow. The upper-case extension checks
    // that case is ignored.
    const std::string path = "k" + std::to_string(i++) + ".IPYNB";
    write_notebook(base / path, Json::array({Json::array({"code", "1"})}), k.metadata);
    auto id = from_notebook(fixture.env, path);
    if (k.answer.starts_with("!")) {
      EXPECT_EQ(error_of(id), k.answer.substr(1));
    } else {
      ASSERT_TRUE(id) << id.error().message();
      EXPECT_EQ(json::parse(read(fixture.env, *id).value()).value()["kernel"], k.answer);
    }
  }
  // A trailing separator is a fault of the path's form, not a missing name.
  for (const char* bad : {"/a.ipynb", "a//b.ipynb", "a/./b.ipynb", "../b.ipynb", "a\\b.ipynb",
                          "c:b.ipynb", "a.txt", "a/b.ipynb/", "b.ipynb//"}) {
    // None of these files is created: the form of the path is refused before any read.
    EXPECT_EQ(error_of(from_notebook(fixture.env, bad)), "Invalid notebook path") << bad;
  }
  // An empty path has no stem, so the name check answers before the form check is reached.
  EXPECT_EQ(error_of(from_notebook(fixture.env, "")), "Missing notebook name");

  // Hand-made odd notebooks.
  struct Odd {
    const char* text;
    const char* error;
  };
  // The second row has two faults and expects the source error, because the source is examined
  // before the type. In the third, an empty string is a valid source, so the unknown type is what
  // fails, at cell 2.
  const Odd odd[] = {
      {R"({"metadata":{}})", "Invalid notebook: missing cells"},
      {R"({"cells":[{"cell_type":"zzz","source":5}]})", "Invalid source in cell 1"},
      {R"({"cells":[{"cell_type":"code","source":"a"},{"cell_type":"zzz","source":""}]})",
       "Unknown type in cell 2"},
      {R"({"cells":[{"cell_type":"code","source":["a",1]}]})", "Invalid cell source"},
  };
  for (const auto& o : odd) {
    // One path can serve all rows because a refused import saves nothing, so the next content is
    // read afresh. The successful import further down relies on this too.
    write_file(base / "odd.ipynb", o.text);
    EXPECT_EQ(error_of(from_notebook(fixture.env, "odd.ipynb")), o.error) << o.text;
  }
  write_file(base / "odd.ipynb",
             R"({"cells":[{"cell_type":"markdown","source":"  \n"},)"
             R"({"cell_type":"code","source":["a","b"]},{"cell_type":"raw","source":"r"}]})");
  auto id = from_notebook(fixture.env, "odd.ipynb");
  ASSERT_TRUE(id) << id.error().message();
  Json workflow = json::parse(read(fixture.env, *id).value()).value();
  // The array's pieces "a" and "b" join without a separator.
  EXPECT_EQ(workflow["nodes"][1]["prompt"], "ab");
  EXPECT_FALSE(workflow["nodes"][1].contains("note")) << "a blank markdown cell adds no note";
  EXPECT_EQ(workflow["endNote"], "r");
}

}  // namespace
}  // namespace tep_core::runs::workflows
