#pragma once
// Google Sheets spreadsheets, read with one request into their tabs (a name and rows of
// displayed cell texts), and the tabs as a minimal Office Open XML workbook built in
// memory. The text rendering for agents sits with the Drive reader.
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/cloud/http_core.hpp"

namespace tep_core::google_sheets {

// One sheet: no row ends with an empty cell text and the tab ends with no row without
// cells; empty cells and rows inside are kept, since their places give the workbook's
// column letters and row numbers.
struct Tab {
  std::string name;
  std::vector<std::vector<std::string>> rows;

  bool operator==(const Tab&) const = default;
};

// A spreadsheet: its title (empty when missing) and at least one tab.
struct Spreadsheet {
  std::string title;
  std::vector<Tab> tabs;
};

// A workbook: the spreadsheet's title and the bytes of the zip container.
struct Workbook {
  std::string title;
  std::string bytes;
};

// The field mask of the one request, its brackets and commas percent-encoded.
std::string field_mask();

// The Sheets API's answer as tabs: grid sheets only, "Sheet1" without rows when none.
Spreadsheet sheet_tabs(const Json& answer);

// GET `base`/v4/spreadsheets/{id}?includeGridData=true&fields=… and its tabs.
[[nodiscard]] cloud::CloudResult<Spreadsheet> fetch_tabs(std::string_view base,
                                                         std::string_view token,
                                                         std::string_view spreadsheet_id);

// `fetch_tabs`, then the workbook of the tabs.
[[nodiscard]] cloud::CloudResult<Workbook> fetch_xlsx(std::string_view base, std::string_view token,
                                                      std::string_view spreadsheet_id);

// The name each tab gets inside the workbook: `*/:?[\]` become "_", a blank name becomes
// "Sheet{n}", at most 31 characters, and a name that clashes (ASCII case folded) with an
// earlier one gets " (2)", " (3)", … within the 31 characters.
std::vector<std::string> sheet_names(const std::vector<Tab>& tabs);

// The text safe for XML character data and attribute values: the five entities, tab, line
// feed and carriage return kept, other control characters and U+FFFE, U+FFFF dropped.
std::string xml_text(std::string_view text);

// The letters of a 0-based column position: 0 "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
std::string column_letters(std::size_t position);

// The tabs as the bytes of an .xlsx workbook (inline strings, no styles). A zip writer
// that fails in memory is a programming error and aborts.
std::string tabs_to_xlsx(const std::vector<Tab>& tabs);

}  // namespace tep_core::google_sheets
