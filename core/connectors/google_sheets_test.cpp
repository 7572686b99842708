/*
 * Checks the steps from a Sheets answer to tabs, from tabs to text and from tabs to workbook
 * bytes. Small builders assemble one shared JSON answer that several tests pass through
 * sheet_tabs, while names, escapes, column letters and the field mask are checked on their own.
 * The workbook tests write the bytes to a temporary file and compare what a Python script reports
 * about it, so the writer is judged by an independent reader.
 */
#include "core/connectors/google_sheets.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/base/process.hpp"
#include "core/base/testing/temp_dir.hpp"
#include "core/connectors/google_drive.hpp"

namespace tep_core::google_sheets {
namespace {

// A null value gives a cell object without formattedValue, as for a cell that shows nothing. Other
// values go in unchanged, so a number can stand where a text is expected.
Json grid_row(const std::vector<Json>& values) {
  Json cells = Json::array();
  for (const auto& value : values)
    cells.push_back(value.is_null() ? Json::object() : Json{{"formattedValue", value}});
  return Json{{"values", cells}};
}

Json sheet(Json title, Json type, std::vector<Json> rows) {
  Json properties{{"title", std::move(title)}};
  // A null type leaves the key out; the tests expect such a sheet to be kept as a grid.
  if (!type.is_null()) properties["sheetType"] = std::move(type);
  Json row_data = Json::array();
  for (auto& row : rows) row_data.push_back(std::move(row));
  return Json{{"properties", properties}, {"data", Json::array({Json{{"rowData", row_data}}})}};
}

// The hand-made answer: trailing cells and rows trimmed, a chart sheet dropped, three names
// that need cleaning or a suffix, and cells that need quoting.
const Json& answer() {
  // Built on first use and const, so a test that needs other rows changes its own copy of the
  // tabs.
  static const Json value{
      {"properties", {{"title", "Budget"}}},
      {"sheets",
       Json::array({
           sheet("Q1/Q2: plan?", "GRID",
                 {grid_row({"", "x", ""}), Json::object(), grid_row({"a,\"b\"", "line\nbreak"}),
                  grid_row({nullptr, nullptr}), Json::object()}),
           sheet("Chart", "OBJECT", {grid_row({"no"})}),
           sheet("data", nullptr, {grid_row({"1", 2})}),
           sheet("DATA", "GRID", {}),
       })}};
  return value;
}

TEST(SheetTabs, TrimsRowsAndDropsOtherSheets) {
  const Spreadsheet got = sheet_tabs(answer());
  EXPECT_EQ(got.title, "Budget");
  // The first row loses only its last cell, since the empty one before "x" holds column A. The row
  // object without values stays as an empty row because a filled row follows; the row of two nulls
  // and the last row object go. In "data" the number 2 is no string, so it reads as empty and is
  // trimmed.
  const std::vector<Tab> expected = {
      {"Q1/Q2: plan?", {{"", "x"}, {}, {"a,\"b\"", "line\nbreak"}}},
      {"data", {{"1"}}},
      {"DATA", {}},
  };
  EXPECT_EQ(got.tabs, expected);
  const Spreadsheet none = sheet_tabs(Json{{"sheets", Json::array({sheet("C", "OBJECT", {})})}});
  EXPECT_EQ(none.tabs, (std::vector<Tab>{{"Sheet1", {}}}));
  // An answer that is not even an object gives the same single tab instead of an error.
  EXPECT_EQ(sheet_tabs(Json(5)).tabs, (std::vector<Tab>{{"Sheet1", {}}}));
}

TEST(SheetTabs, TextRendering) {
  // The empty first cell shows as the leading comma, the empty row as a blank line, and a tab
  // without rows still gets its heading.
  EXPECT_EQ(google_drive::tabs_to_text(sheet_tabs(answer()).tabs),
            "## Q1/Q2: plan?\n\n"
            ",x\n"
            "\n"
            "\"a,\"\"b\"\"\",\"line\nbreak\"\n"
            "\n"
            "## data\n\n"
            "1\n"
            "\n"
            "## DATA\n\n\n");
}

TEST(SheetNames, CleaningBlanksCutsAndClashes) {
  const auto names = [](std::vector<std::string> tab_names) {
    std::vector<Tab> tabs;
    for (auto& name : tab_names) tabs.push_back({std::move(name), {}});
    return sheet_names(tabs);
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // Suffixes are compared folded too: the third "data" cannot be "data (2)" because "DATA (2)" is
  // taken, so it gets 3. A blank name takes its 1-based place among the tabs and can then clash
  // itself, as "Sheet2 (2)" shows. Spaces around a name that is not blank stay. With a suffix the
  // name is cut to 27 characters, and 27 + 4 = 31.
  const std::vector<Case> cases = {
      {{"Q1/Q2: plan?", "a*b[c]\\d"}, {"Q1_Q2_ plan_", "a_b_c__d"}},
      {{"Data", "DATA", "data"}, {"Data", "DATA (2)", "data (3)"}},
      {{"x", "   ", ""}, {"x", "Sheet2", "Sheet3"}},
      {{" Budget "}, {" Budget "}},
      {{forty, forty}, {forty.substr(0, 31), forty.substr(0, 27) + " (2)"}},
      // Characters, not bytes: 31 two-byte letters fit.
      {{std::string(40, 'a'), "\xc3\xa9"}, {std::string(31, 'a'), "\xc3\xa9"}},
      // Non-ASCII letters are compared exactly.
      {{"\xc3\xa9", "\xc3\x89"}, {"\xc3\xa9", "\xc3\x89"}},
      {{"Sheet2", ""}, {"Sheet2", "Sheet2 (2)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.in), c.out) << c.in.front();
  std::string wide;
  for (int i = 0; i < 40; ++i) wide += "\xc3\xa9";
  // 31 letters of two bytes make 62 bytes; a cut counted in bytes would give 31.
  EXPECT_EQ(names({wide})[0].size(), 62u);
}

TEST(SheetNames, XmlTextAndColumnLetters) {
  EXPECT_EQ(xml_text("a\"&'<>b"), "a&quot;&amp;&apos;&lt;&gt;b");
  // The explicit length carries the text past the embedded zero byte, where a plain literal would
  // end. It also takes in the literal's own terminator, so two zero bytes have to be dropped.
  EXPECT_EQ(xml_text(std::string("t\tn\nr\rf\fz\0e", 12)), "t\tn\nr\rfze");
  // U+FFFE, U+FFFF and U+FFFD share their first two bytes, so a filter must look at the third to
  // keep only the last one.
  EXPECT_EQ(xml_text("x\xef\xbf\xbey\xef\xbf\xbfz\xef\xbf\xbd"), "xyz\xef\xbf\xbd");
  EXPECT_EQ(xml_text("\xc3\xa9"), "\xc3\xa9");
  // One letter covers 26 positions (0 to 25) and two letters 676 more (26 to 701), so 702 is the
  // first with three.
  const std::vector<std::pair<std::size_t, std::string>> columns = {
      {0, "A"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [position, letters] : columns) EXPECT_EQ(column_letters(position), letters);
}

TEST(SheetNames, FieldMask) {
  EXPECT_EQ(field_mask(),
            "properties.title%2Csheets%28properties%28title%2CsheetType%29%2Cdata%28rowData%"
            "28values%28formattedValue%29%29%29%29");
}

// The workbook as Python's zipfile and xml.etree read it.
class Workbook : public ::testing::Test {
 protected:
  // Gives null after recording a failure, so callers check for an object before they look up keys.
  Json inspect(const std::string& bytes) {
    const auto path = dir_.path() / "book.xlsx";
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the script opens it.
    std::ofstream(path, std::ios::binary) << bytes;
    process::Command command("python3");
    command.search_path(process::PathSearch::Yes)
        .add_args({CHECK_WORKBOOK_SCRIPT, path.string()})
        .set_stdout(process::Stdio::Pipe);
    auto output = process::run_capture(command, std::chrono::seconds(30));
    if (!output) {
      // ASSERT macros return without a value and cannot be used in a function that returns Json.
      ADD_FAILURE() << output.error().message();
      return nullptr;
    }
    auto value = json::parse(output->stdout_text);
    if (!value) ADD_FAILURE() << output->stdout_text << output->stderr_text;
    return value ? *value : Json(nullptr);
  }
  tep_core::testing::TempDir dir_{"xlsx"};
};

TEST_F(Workbook, EntriesCellsAndNamesAsAReaderSeesThem) {
  std::vector<Tab> tabs = sheet_tabs(answer()).tabs;
  // "data" has one row, so this becomes row 2, and its only filled cell, at position 26, is AA2.
  tabs[1].rows.push_back(std::vector<std::string>(27, ""));
  tabs[1].rows.back()[26] = "form\ffeed<&>";
  const Json seen = inspect(tabs_to_xlsx(tabs));
  ASSERT_TRUE(seen.is_object());
  std::vector<std::string> names;
  for (const auto& entry : seen["entries"]) {
    names.push_back(entry["name"]);
    EXPECT_TRUE(entry["deflate"]) << entry["name"];
    // 1980 is the earliest year a zip entry can hold; a fixed date keeps the clock out of the
    // bytes.
    EXPECT_EQ(entry["date_time"], Json::array({1980, 1, 1, 0, 0, 0})) << entry["name"];
    EXPECT_FALSE(entry["zip64"]) << entry["name"];
  }
  // The comparison covers the order of the entries as well as their names.
  EXPECT_EQ(names,
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                      "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml",
                                      "xl/worksheets/sheet2.xml", "xl/worksheets/sheet3.xml"}));
  EXPECT_EQ(seen["sheets"][0]["name"], "Q1_Q2_ plan_");
  EXPECT_EQ(seen["sheets"][2]["name"], "DATA (2)");
  EXPECT_EQ(seen["sheets"][2]["sheetId"], "3");
  const Json& first = seen["cells"]["xl/worksheets/sheet1.xml"];
  // Row 2 has no cells but is still written, while the empty A1 is missing from the cells below.
  EXPECT_EQ(first["rows"], Json::array({"1", "2", "3"}));
  EXPECT_EQ(first["cells"], (Json{{"B1", "x"}, {"A3", "a,\"b\""}, {"B3", "line\nbreak"}}));
  EXPECT_EQ(seen["cells"]["xl/worksheets/sheet2.xml"]["cells"]["AA2"], "formfeed<&>");
  EXPECT_EQ(seen["cells"]["xl/worksheets/sheet3.xml"]["rows"], Json::array());
}

TEST_F(Workbook, NoGridSheetGivesOneEmptySheet) {
  const Json seen = inspect(tabs_to_xlsx(sheet_tabs(Json::object()).tabs));
  ASSERT_TRUE(seen.is_object());
  ASSERT_EQ(seen["sheets"].size(), 1u);
  EXPECT_EQ(seen["sheets"][0]["name"], "Sheet1");
  EXPECT_EQ(seen["sheets"][0]["sheetId"], "1");
  EXPECT_EQ(seen["entries"].back()["name"], "xl/worksheets/sheet1.xml");
}

}  // namespace
}  // namespace tep_core::google_sheets
