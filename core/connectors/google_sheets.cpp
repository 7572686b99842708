/*
 * Fetches the displayed text of a Google spreadsheet and rebuilds it in memory as an .xlsx
 * workbook. `fetch_xlsx` gets the grid through `fetch_tabs`, whose JSON answer `sheet_tabs`
 * reduces to plain rows of strings, and `tabs_to_xlsx` writes those as XML parts and zips them.
 * Request failures are returned to the caller, while a libzip failure ends the process. The parts
 * refer to one another by the tab's position counted from 1, so their numbering has to stay in
 * step.
 */
#include "core/connectors/google_sheets.hpp"

#include <zip.h>
#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/json_path.hpp"

namespace tep_core::google_sheets {

namespace {

using connectors::member;
using connectors::replace_all;
using connectors::string_at;

constexpr char kDeclaration[] = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr char kContentTypesNs[] = "http://schemas.openxmlformats.org/package/2006/content-types";
constexpr char kRelationshipsNs[] = "http://schemas.openxmlformats.org/package/2006/relationships";
constexpr char kSpreadsheetNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
// Bound to the `r:` prefix in the workbook part. It differs from `kRelationshipsNs`, which is the
// namespace of the .rels parts themselves.
constexpr char kOfficeRelationshipsNs[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr char kDocumentType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
constexpr char kWorksheetType[] =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
// Excel's limit on the length of a sheet name, counted in characters and not bytes.
constexpr std::size_t kNameCharacters = 31;

// `tabs_to_xlsx` returns a bare string and has no way to report an error, so a failed zip call
// aborts. Being noreturn, it lets the code after each check rely on the call having succeeded.
[[noreturn]] void zip_failed() {
  std::fprintf(stderr, "in-memory zip\n");
  std::abort();
}

// The byte length of the UTF-8 sequence that starts with `lead`.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  // The bits above the first zero give the length: 0xC3 >> 5 is 6 (binary 110), so two bytes.
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  // A stray continuation byte or an invalid lead counts as one byte, so a caller that steps by
  // this length always moves forward.
  return 1;
}

// Ignores case for ASCII letters only: "Data" and "DATA" clash, while other letters must match
// byte for byte. Comparing sizes first is valid because this folding never changes a length.
bool clashes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// The mask is kept readable and then escaped by hand, because it is appended to the URL as it
// stands. It requests `formattedValue` alone, so cells arrive as the text shown on screen, not as
// formulas or raw numbers.
std::string field_mask() {
  std::string mask =
      "properties.title,sheets(properties(title,sheetType),data(rowData(values(formattedValue))))";
  replace_all(mask, "(", "%28");
  replace_all(mask, ")", "%29");
  replace_all(mask, ",", "%2C");
  return mask;
}

// Has no error result: parts of the answer that lack the expected type are passed over, and the
// result always holds at least one tab.
Spreadsheet sheet_tabs(const Json& answer) {
  Spreadsheet out;
  if (const std::string* title = string_at(member(answer, "properties"), "title"))
    out.title = *title;
  const Json& sheets = member(answer, "sheets");
  if (sheets.is_array()) {
    for (const Json& sheet : sheets) {
      const Json& properties = member(sheet, "properties");
      const Json& type = member(properties, "sheetType");
      // Only a stated type other than GRID skips the sheet. One with no type is kept.
      if (type.is_string() && type.get_ref<const std::string&>() != "GRID") continue;
      Tab tab;
      if (const std::string* name = string_at(properties, "title")) tab.name = *name;
      const Json& data = member(sheet, "data");
      if (data.is_array()) {
        for (const Json& block : data) {
          const Json& row_data = member(block, "rowData");
          if (!row_data.is_array()) continue;
          for (const Json& row_value : row_data) {
            std::vector<std::string> row;
            const Json& values = member(row_value, "values");
            if (values.is_array()) {
              for (const Json& value : values) {
                const std::string* text = string_at(value, "formattedValue");
                // A cell without text still takes its place as an empty string, so the cells to
                // its right keep their column.
                row.push_back(text != nullptr ? *text : std::string());
              }
            }
            while (!row.empty() && row.back().empty()) row.pop_back();
            // A row that has become empty is still stored, because its index is its row number.
            // Rows "a", blank, "b", blank end up as three rows, as only the trailing blanks are
            // removed afterwards.
            tab.rows.push_back(std::move(row));
          }
        }
      }
      while (!tab.rows.empty() && tab.rows.back().empty()) tab.rows.pop_back();
      out.tabs.push_back(std::move(tab));
    }
  }
  // A workbook must contain at least one sheet, so an answer without usable tabs yields an empty
  // one.
  if (out.tabs.empty()) out.tabs.push_back(Tab{"Sheet1", {}});
  return out;
}

// The id goes into the path unescaped, so the caller must pass one that needs no escaping.
cloud::CloudResult<Spreadsheet> fetch_tabs(std::string_view base, std::string_view token,
                                           std::string_view spreadsheet_id) {
  const std::string url = std::string(base) + "/v4/spreadsheets/" + std::string(spreadsheet_id) +
                          "?includeGridData=true&fields=" + field_mask();
  auto answer = google_api::get_json(url, token);
  if (!answer) return cloud::fail_cloud(std::move(answer).error());
  return sheet_tabs(*answer);
}

cloud::CloudResult<Workbook> fetch_xlsx(std::string_view base, std::string_view token,
                                        std::string_view spreadsheet_id) {
  auto spreadsheet = fetch_tabs(base, token, spreadsheet_id);
  if (!spreadsheet) return cloud::fail_cloud(std::move(spreadsheet).error());
  return Workbook{spreadsheet->title, tabs_to_xlsx(spreadsheet->tabs)};
}

// Returns one name per tab in the same order, which `tabs_to_xlsx` relies on when it indexes by
// position. Tabs "Data" and "data" become "Data" and "data (2)", since Excel compares names
// without regard to case.
std::vector<std::string> sheet_names(const std::vector<Tab>& tabs) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    std::string full = tabs[i].name;
    for (char& c : full) {
      // Excel does not allow these characters in a sheet name. Replacing single bytes cannot
      // damage UTF-8 text, where the bytes of multi-byte characters are all 0x80 or above.
      if (c == '*' || c == '/' || c == ':' || c == '?' || c == '[' || c == '\\' || c == ']')
        c = '_';
    }
    // The number is the tab's position, not a count of blank names: a blank third tab becomes
    // "Sheet3".
    if (is_blank(full)) full = "Sheet" + std::to_string(i + 1);
    std::string candidate = first_characters(full, kNameCharacters);
    // Ends because each `k` gives a different suffix and the earlier names are finite in number.
    for (int k = 2;; ++k) {
      bool taken = false;
      for (const auto& earlier : names) {
        if (clashes(candidate, earlier)) {
          taken = true;
          break;
        }
      }
      if (!taken) break;
      const std::string suffix = " (" + std::to_string(k) + ")";
      // Cut from `full`, not from the last candidate, so suffixes never pile up. " (2)" takes 4
      // characters and leaves 27 for the name; " (10)" leaves 26.
      candidate = first_characters(full, kNameCharacters - character_count(suffix)) + suffix;
    }
    names.push_back(std::move(candidate));
  }
  return names;
}

// Makes text fit for both element content and quoted attributes: markup characters are escaped,
// and certain characters that XML 1.0 forbids are dropped.
std::string xml_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // If the text ends inside a sequence, the length shrinks to what is left, so `i` lands exactly
    // on the end.
    const std::size_t length = std::min(sequence_length(byte), text.size() - i);
    const std::string_view character = text.substr(i, length);
    i += length;
    if (length == 1) {
      // Each `continue` here belongs to the outer loop and skips the plain append at the bottom.
      // Ordinary characters leave the switch and reach it.
      switch (byte) {
        case '"':
          out += "&quot;";
          continue;
        case '&':
          out += "&amp;";
          continue;
        case '\'':
          out += "&apos;";
          continue;
        case '<':
          out += "&lt;";
          continue;
        case '>':
          out += "&gt;";
          continue;
        case '\t':
        case '\n':
        case '\r':
          out += character;
          continue;
        default:
          // XML 1.0 does not permit the other control characters even as numeric references, so
          // they can only be left out.
          if (byte < 0x20) continue;
      }
    }
    // U+FFFE and U+FFFF can be encoded in UTF-8 but are not legal XML characters.
    if (character == "\xef\xbf\xbe" || character == "\xef\xbf\xbf") continue;
    out += character;
  }
  return out;
}

// Counts from 0 and has no zero digit, hence the minus one at each step: 25 is Z, and 26 gives A,
// then 26 / 26 - 1 = 0, another A, so AA. 701 is ZZ and 702 is AAA.
std::string column_letters(std::size_t position) {
  std::string letters(1, static_cast<char>('A' + position % 26));
  while (position >= 26) {
    position = position / 26 - 1;
    // Letters are found from the right, so each new one goes in front.
    letters.insert(letters.begin(), static_cast<char>('A' + position % 26));
  }
  return letters;
}

constexpr zip_uint32_t kDeflateLevel = 6;

// Builds every part as a string first and zips them afterwards. Expects at least one tab for a
// usable workbook, which `sheet_tabs` guarantees.
std::string tabs_to_xlsx(const std::vector<Tab>& tabs) {
  const std::vector<std::string> names = sheet_names(tabs);
  std::vector<std::pair<std::string, std::string>> parts;

  std::string types = std::string(kDeclaration) + "<Types xmlns=\"" + kContentTypesNs + "\">" +
                      "<Default Extension=\"rels\" ContentType=\"application/"
                      "vnd.openxmlformats-package.relationships+xml\"/>"
                      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
                      "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/"
                      "vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
  // Each sheet needs its own override, as the default for xml names only a generic type. The
  // number must match the part name written for that sheet further down.
  for (std::size_t n = 1; n <= tabs.size(); ++n)
    types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(n) +
             ".xml\" ContentType=\"application/"
             "vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
  types += "</Types>";
  parts.emplace_back("[Content_Types].xml", std::move(types));

  // The package's entry point: a reader starts here to find the workbook part.
  parts.emplace_back("_rels/.rels", std::string(kDeclaration) + "<Relationships xmlns=\"" +
                                        kRelationshipsNs + "\"><Relationship Id=\"rId1\" Type=\"" +
                                        kDocumentType +
                                        "\" Target=\"xl/workbook.xml\"/></Relationships>");

  std::string workbook = std::string(kDeclaration) + "<workbook xmlns=\"" + kSpreadsheetNs +
                         "\" xmlns:r=\"" + kOfficeRelationshipsNs + "\"><sheets>";
  for (std::size_t n = 1; n <= tabs.size(); ++n) {
    const std::string id = std::to_string(n);
    // The name is escaped because it sits inside a quoted attribute, where a quote or ampersand
    // would break the XML. The `rId` must equal the one given to the same sheet in the
    // relationships part.
    workbook += "<sheet name=\"" + xml_text(names[n - 1]) + "\" sheetId=\"" + id + "\" r:id=\"rId" +
                id + "\"/>";
  }
  workbook += "</sheets></workbook>";
  parts.emplace_back("xl/workbook.xml", std::move(workbook));

  std::string relationships =
      std::string(kDeclaration) + "<Relationships xmlns=\"" + kRelationshipsNs + "\">";
  for (std::size_t n = 1; n <= tabs.size(); ++n) {
    const std::string id = std::to_string(n);
    relationships += "<Relationship Id=\"rId" + id + "\" Type=\"" + kWorksheetType +
                     "\" Target=\"worksheets/sheet" + id + ".xml\"/>";
  }
  relationships += "</Relationships>";
  parts.emplace_back("xl/_rels/workbook.xml.rels", std::move(relationships));

  for (std::size_t n = 1; n <= tabs.size(); ++n) {
    std::string sheet =
        std::string(kDeclaration) + "<worksheet xmlns=\"" + kSpreadsheetNs + "\"><sheetData>";
    const auto& rows = tabs[n - 1].rows;
    // Appended piece by piece: a sheet of many cells is the workbook's bulk.
    for (std::size_t r = 0; r < rows.size(); ++r) {
      const std::string row_number = std::to_string(r + 1);
      sheet.append("<row r=\"").append(row_number).append("\">");
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        // Empty cells can be left out because each written cell carries its own reference: column
        // index 2 in the first row is "C1" whether or not A1 and B1 exist.
        if (rows[r][c].empty()) continue;
        // Inline strings keep the text in the sheet itself, so no shared-strings part is needed,
        // and a value such as 12 stays text. `xml:space` preserves leading and trailing blanks.
        sheet.append("<c r=\"")
            .append(column_letters(c))
            .append(row_number)
            .append("\" t=\"inlineStr\"><is><t xml:space=\"preserve\">")
            .append(xml_text(rows[r][c]))
            .append("</t></is></c>");
      }
      sheet.append("</row>");
    }
    sheet += "</sheetData></worksheet>";
    parts.emplace_back("xl/worksheets/sheet" + std::to_string(n) + ".xml", std::move(sheet));
  }

  zip_error_t error;
  zip_error_init(&error);
  // An empty source with no initial data, which libzip fills in memory when the archive is
  // written.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) zip_failed();
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) zip_failed();
  // The archive frees its source when it closes; the bytes are read from it afterwards.
  zip_source_keep(buffer);
  for (const auto& [name, content] : parts) {
    // libzip does not copy these bytes and reads them only in `zip_close`, so `parts` must stay
    // alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    if (source == nullptr) zip_failed();
    // A successful add hands the source over to the archive. After a failed one it still belongs
    // to the caller, hence the free below.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(source);
      zip_failed();
    }
    const auto entry = static_cast<zip_uint64_t>(index);
    // Deflate at zlib's own default level, 6. libzip reads 0 as its best compression (9),
    // which on a large sheet takes four times as long for a file a few percent smaller.
    if (zip_set_file_compression(archive, entry, ZIP_CM_DEFLATE, kDeflateLevel) != 0) zip_failed();
    // 1980-01-01 00:00:00 written as DOS fields: a time_t would pass through local time.
    if (zip_file_set_dostime(archive, entry, 0, 0x0021, 0) != 0) zip_failed();
  }
  // Compression and writing happen here, so the buffer holds no finished archive before this call
  // succeeds.
  if (zip_close(archive) != 0) zip_failed();

  std::string bytes;
  if (zip_source_open(buffer) != 0) zip_failed();
  // Seeking to the end and asking for the position gives the archive's size. The position must
  // then return to the start before reading.
  if (zip_source_seek(buffer, 0, SEEK_END) != 0) zip_failed();
  const zip_int64_t size = zip_source_tell(buffer);
  if (size < 0 || zip_source_seek(buffer, 0, SEEK_SET) != 0) zip_failed();
  bytes.resize(static_cast<std::size_t>(size));
  // A short read counts as a failure, since it would leave the workbook truncated.
  if (size > 0 && zip_source_read(buffer, bytes.data(), static_cast<zip_uint64_t>(size)) != size)
    zip_failed();
  zip_source_close(buffer);
  // Releases the extra reference taken by `zip_source_keep`; the archive's own went when it
  // closed.
  zip_source_free(buffer);
  return bytes;
}

}  // namespace tep_core::google_sheets
