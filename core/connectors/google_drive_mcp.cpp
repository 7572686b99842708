/*
 * Offers search, list and read tools for Drive to a client that talks over a pair of file
 * descriptors. serve() receives a method, call_tool() turns its arguments into a small JSON body,
 * and relay() posts that to the local relay with a capability read from the device file. Lists
 * come back through listing() and text through page_of(), one page at a time. For a file that is
 * not text, read_tool() calls copy(), which streams the bytes through a BodySink into the
 * workspace. Config is passed along throughout and keeps the last text read, so that its later
 * pages need no new request.
 */
#include "core/connectors/google_drive_mcp.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "core/base/files.hpp"
#include "core/base/http_client.hpp"
#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/connectors/json_path.hpp"
#include "core/connectors/line_server.hpp"
#include "core/connectors/relay_address.hpp"

namespace tep_core::google_drive_mcp {

namespace {

namespace fs = std::filesystem;
using connectors::member;
using connectors::string_at;

constexpr char kDrivePath[] = "/api/google/drive";
constexpr char kGoogleDomain[] = "google.com";
constexpr char kDriveWeb[] = "https://drive.google.com";
constexpr std::chrono::seconds kCallTimeout{120};
// Longer than the 540 seconds google_drive.cpp allows for the fetch from Google, so a timeout
// there can still come back as an answer.
constexpr std::chrono::seconds kDownloadTimeout{600};
constexpr std::size_t kExtensionBytes = 20;
// A name is at most 151 bytes: 130 of base, 20 of extension and the "_" put before a device name.
// The longest suffix copy() adds, such as " (abcdefghijkl) 20", brings 18 more for an ASCII id,
// which stays below the usual 255-byte limit.
constexpr std::size_t kBaseBytes = 130;
constexpr std::size_t kIdChars = 12;

std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  // An empty value or one that is not UTF-8 counts as unset.
  if (value == nullptr || *value == '\0' || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

// Reads the length from the top bits of the first byte: 0xE2 shifted right by 4 is 0xE, so 3
// bytes. A stray continuation byte counts as 1, which keeps the loops built on this moving
// forward.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xe) return 3;
  if ((lead >> 3) == 0x1e) return 4;
  return 1;
}

// Gives the byte offset of each character, so page_of() can cut by characters without scanning the
// text again. "aéb" gives 0, 1, 3, because é takes two bytes.
std::vector<std::size_t> character_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size();
       i += sequence_length(static_cast<unsigned char>(text[i])))
    starts.push_back(i);
  return starts;
}

// Guards the ids that source() builds into a link. Ids given to the tools are sent on as they are
// and checked by google_drive::handle().
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool has_white_space(std::string_view text) {
  for (const char32_t c : code_points(text))
    if (is_white_space(c)) return true;
  return false;
}

// A missing, non-string or blank argument comes out as an empty string, so callers need one test
// for all three.
std::string text_argument(const Json& arguments, std::string_view key) {
  const std::string* value = string_at(arguments, key);
  return value != nullptr ? trim_white_space(*value) : std::string();
}

std::uint64_t offset_argument(const Json& arguments) {
  const Json& value = member(arguments, "offset");
  // Unsigned is tested first because an unsigned value also counts as an integer: one above the
  // int64 range would turn negative in the next branch.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    return number < 0 ? 0 : static_cast<std::uint64_t>(number);
  }
  if (value.is_number_float()) {
    const double number = value.get<double>();
    // Written as a negation so that NaN also gives 0.
    if (!(number > 0)) return 0;
    // The constant rounds to 2 to the power 64 as a double. Converting a value that large to
    // uint64 is undefined, so it is capped here; smaller values lose their fraction, 2999.7
    // becoming 2999.
    if (number >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
  }
  return 0;
}

ToolResult failure(std::string text) { return ToolResult{true, std::move(text)}; }

std::string relay_refusal(long status, const std::string& body) {
  auto parsed = json::parse(body);
  // A body that is not JSON becomes null, so an error page in HTML ends up as "error 502" or the
  // like. The value is held in a local because `error` and the strings below refer into it.
  const Json value = parsed ? *parsed : Json(nullptr);
  const Json& error = member(value, "error");
  if (const std::string* code = string_at(error, "code")) {
    // These four codes share one remedy, connecting Google, so the fixed instruction replaces the
    // relay's own message.
    if (*code == "google_denied" || *code == "google_not_configured" ||
        *code == "google_not_connected" || *code == "google_scope_missing")
      return kConnectGoogle;
  }
  const std::string* message = string_at(error, "message");
  const std::string detail = message != nullptr ? *message : "error " + std::to_string(status);
  return "Google Drive answered: " + detail + ". Say so; do not guess.";
}

Result<Json> relay_json(const Config& config, const Json& body) {
  auto text = relay(config, body, kCallTimeout);
  if (!text) return fail(text.error().message());
  auto value = json::parse(*text);
  if (!value) return fail(kUnreadable);
  return std::move(*value);
}

// `folder` is written on each call, and listing() passes it to source() to choose the form of the
// link. A type without a friendly name is shown as it is, for example "image/png".
std::string kind_of(const Json& file, bool& folder) {
  folder = false;
  const std::string* type = string_at(file, "mimeType");
  if (type == nullptr || type->empty()) return "file";
  if (*type == "application/pdf") return "PDF";
  if (*type == "application/vnd.google-apps.folder") {
    folder = true;
    return "folder";
  }
  if (*type == "application/vnd.google-apps.document") return "Google Doc";
  if (*type == "application/vnd.google-apps.shortcut") return "shortcut";
  if (*type == "application/vnd.google-apps.spreadsheet") return "Google Sheet";
  if (*type == "application/vnd.google-apps.presentation") return "Google Slides";
  return *type;
}

std::string name_or_untitled(const Json& entry) {
  const std::string* name = string_at(entry, "name");
  return name != nullptr && !name->empty() ? *name : "Untitled";
}

ToolResult page_of(const Document& document, const std::string& id, std::uint64_t offset) {
  const std::size_t total = document.starts.size();
  // Clamping comes before the narrowing to size_t, and it keeps start + kPageChars from
  // overflowing on a huge offset. An offset past the end gives the heading with no text under it.
  const std::size_t start = static_cast<std::size_t>(std::min<std::uint64_t>(offset, total));
  const std::size_t end = std::min(start + kPageChars, total);
  // `starts` has no entry for the end of the text, so the position one past the last character
  // maps to the byte size.
  const auto byte_at = [&](std::size_t character) {
    return character < total ? document.starts[character] : document.text.size();
  };
  std::string out = "# " + document.name + " (Google Drive, id " + id + ")" + document.source +
                    "\n\n" + document.text.substr(byte_at(start), byte_at(end) - byte_at(start));
  // `end` is exclusive and is also the next offset. If pages were 10 characters, a text of 25
  // would show 0-10, then 10-20, and then 20-25 without this note.
  if (end < total) {
    out += "\n\n[Characters " + std::to_string(start) + "-" + std::to_string(end) + " of " +
           std::to_string(total) + ". Call read again with offset=" + std::to_string(end) +
           " to continue.]";
  }
  return ToolResult{false, std::move(out)};
}

ToolResult read_tool(Config& config, const Json& arguments) {
  const std::string id = text_argument(arguments, "id");
  const std::uint64_t offset = offset_argument(arguments);
  if (id.empty()) return failure("Give the file id in `id`.");
  // Offset 0 skips the stored text, so reading from the start fetches a fresh copy, while the
  // pages after it come from the same one. Once that copy is too old the text is fetched again and
  // the offset applies to the new version.
  if (offset != 0 && config.document && config.document->id == id) {
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(config.now() -
                                                                      config.document->fetched_at);
    if (age.count() < kCacheSeconds) return page_of(*config.document, id, offset);
  }
  Json body = Json::object();
  body["action"] = "read";
  body["id"] = id;
  auto answer = relay_json(config, body);
  if (!answer) return failure(answer.error().message());
  // A missing "kind" also takes this path, so what is not clearly text is treated as a file to
  // copy.
  if (member(*answer, "kind") != "text") return copy(config, *answer, id);
  Document document;
  // Stores the id as requested, even for a shortcut, because the next page will be asked for with
  // that same id. The source link uses the target's id.
  document.id = id;
  document.name = name_or_untitled(*answer);
  const std::string* target = string_at(*answer, "id");
  document.source = source(*answer, target != nullptr ? *target : id, false);
  const std::string* text = string_at(*answer, "text");
  document.text = text != nullptr ? *text : std::string();
  document.starts = character_starts(document.text);
  document.fetched_at = config.now();
  // One document is kept at a time, replacing the one before. The local has been moved from after
  // this line, so the page is built from the stored copy.
  config.document = std::move(document);
  return page_of(*config.document, id, offset);
}

// Returns nullptr for a type not in the table, and final_name() then leaves the name without an
// added extension.
const char* extension_for(std::string_view type) {
  static constexpr std::array<std::pair<std::string_view, const char*>, 8> kTable = {{
      {"text/csv", ".csv"},
      {"image/png", ".png"},
      {"text/plain", ".txt"},
      {"image/jpeg", ".jpg"},
      {"application/pdf", ".pdf"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
  }};
  for (const auto& [mime, extension] : kTable)
    if (mime == type) return extension;
  return nullptr;
}

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Spaces, full stops and white space off both ends.
std::string trim_name(std::string_view text) {
  std::string out(text);
  // Repeats until nothing changes, because removing a full stop can uncover white space and the
  // other way round. A full stop, a tab and ".a" take two rounds to become "a", and a third
  // confirms it.
  for (;;) {
    const std::string before = out;
    out = trim_white_space(out);
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(0, 1);
    while (!out.empty() && (out.back() == '.' || out.back() == ' ')) out.pop_back();
    if (out == before) return out;
  }
}

// Splits at the last full stop that is not the first character.
std::pair<std::string, std::string> split_extension(const std::string& name) {
  // "a.tar.gz" splits into "a.tar" and ".gz", while ".profile" stays whole with an empty
  // extension.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

bool is_device(const std::string& base) {
  // Windows reserves these names whatever follows the first full stop, so the stem ends there: the
  // base "con.tar" is caught as "con".
  const std::string stem = to_lower_ascii(base.substr(0, base.find('.')));
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
  return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The order of steps matters: the extension is added, forbidden characters are replaced, the ends
// are trimmed, and then both parts are cut. Cutting last lets a long base shrink without losing
// the extension. "report" with type application/pdf becomes "report.pdf".
std::string final_name(const Json& answer, const std::string& cid) {
  const std::string* raw = string_at(answer, "name");
  const std::string name = raw != nullptr ? *raw : std::string();
  const std::string trimmed = trim_white_space(name);
  const std::string lower = lower_full(trimmed);
  const std::string* type = string_at(answer, "mimeType");
  const char* extension = type != nullptr ? extension_for(*type) : nullptr;
  std::string working = name;
  // Compares in lower case, so "Scan.PDF" gains no second extension, and ".jpeg" is accepted where
  // the table says ".jpg".
  if (extension != nullptr && !ends_with(lower, extension) &&
      !(std::string_view(extension) == ".jpg" && ends_with(lower, ".jpeg")))
    working = trimmed + extension;
  std::string cleaned = trim_name(clean(working));
  if (cleaned.empty()) cleaned = cid;
  auto [base, ext] = split_extension(cleaned);
  ext = cut_bytes(ext, kExtensionBytes);
  // The cut can land just after a space, so the end is trimmed again.
  base = trim_white_space_end(cut_bytes(base, kBaseBytes));
  if (base.empty()) base = cid;
  // The device test comes last because the steps before it can produce such a name: " nul.txt" is
  // trimmed to "nul.txt" and saved as "_nul.txt".
  return is_device(base) ? "_" + base + ext : base + ext;
}

// A slash would lead openat() out of the opened folder, and a zero byte would end the C string
// early. clean() already replaces both; this check holds even if that changes.
bool single_component(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

Config config_from_env() {
  Config config;
  config.server_url = env_text("QUAMOR_SERVER_URL");
  config.device_file = env_text("QUAMOR_DEVICE_FILE");
  const auto dir = env_text("QUAMOR_DRIVE_DIR");
  // A relative path is ignored in favour of the current directory. The error_code form of
  // current_path() does not throw for a failed lookup, which leaves the directory empty.
  if (dir && fs::path(*dir).is_absolute()) {
    config.drive_dir = *dir;
  } else {
    std::error_code error;
    config.drive_dir = fs::current_path(error);
    if (error) config.drive_dir.clear();
  }
  return config;
}

// Without a sink the answer's body is returned. With one, a 2xx body goes to the sink and the
// returned string is empty, while an error body is still collected for its message. An error text
// starting with "!" tells copy() that the transfer broke off after the sink had started.
Result<std::string> relay(const Config& config, const Json& body, std::chrono::seconds timeout,
                          const BodySink* sink) {
  if (!config.server_url || !config.device_file) return fail(kSignIn);
  // The capability goes to the application's own loopback relay or nowhere: the file is not
  // even read for another address.
  if (!connectors::is_relay_address(*config.server_url)) return fail(kUnreachable);
  std::string capability;
  {
    // Read again on every call, so that a capability the relay replaced is used at once.
    auto text = read_whole_file(*config.device_file);
    if (!text || !*text) return fail(kNoCapability);
    auto value = json::parse(**text);
    // `token` points into `value`, which ends with this block, so the text is copied out to
    // `capability`.
    const std::string* token = value ? string_at(*value, "access_token") : nullptr;
    if (token == nullptr || token->empty()) return fail(kNoCapability);
    capability = *token;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = *config.server_url + kDrivePath;
  request.headers = {{"authorization", "Bearer " + capability},
                     {"content-type", "application/json"}};
  request.body = json::dump(body);
  request.timeout_ms = static_cast<long>(timeout.count()) * 1000;
  request.connect_timeout_ms = request.timeout_ms;
  // With no proxy and no redirects, the bearer capability in the headers reaches the checked
  // loopback address and no other host.
  request.use_system_proxy = false;
  request.follow_redirects = false;

  long status = 0;
  bool success = false;
  std::optional<std::string> refused_by_sink;
  std::string kept;
  const auto on_head = [&](long answer_status, const HttpHeaders&) {
    status = answer_status;
    success = status >= 200 && status <= 299;
    if (success && sink != nullptr) {
      // The sink starts after a 2xx status is known, so a refused download creates no file.
      // Returning false stops the transfer.
      refused_by_sink = sink->start();
      if (refused_by_sink) return false;
    }
    return true;
  };
  bool sink_failed = false;
  const auto on_body = [&](std::string_view chunk) {
    if (success && sink != nullptr) {
      if (!sink->write(chunk)) {
        sink_failed = true;
        return false;
      }
      return true;
    }
    // Without a sink this collects the answer; on an error status it collects what relay_refusal()
    // reads the code and message from.
    kept.append(chunk);
    return true;
  };
  auto sent = http_send(request, on_body, on_head);
  // Checked before `sent`, because a transfer stopped by the sink may also look like a failed one,
  // and the sink's own reason would be lost behind kUnreachable.
  if (refused_by_sink) return fail(*refused_by_sink);
  if (!sent) {
    // A failure once a download has begun is the copy's to report.
    if (success && sink != nullptr)
      return fail("!" + (sink_failed ? std::string("the file could not be written")
                                     : sent.error().message()));
    return fail(kUnreachable);
  }
  status = sent->status;
  if (status >= 200 && status <= 299) {
    if (sink != nullptr && !success) {
      // An empty body: the head was delivered after the transfer.
      if (auto refused = sink->start()) return fail(*refused);
    }
    return kept;
  }
  return fail(relay_refusal(status, kept));
}

Json tools() {
  const auto tool = [](const char* name, std::string description, Json schema) {
    Json out = Json::object();
    out["name"] = name;
    out["description"] = std::move(description);
    out["inputSchema"] = std::move(schema);
    Json annotations = Json::object();
    annotations["readOnlyHint"] = true;
    annotations["openWorldHint"] = true;
    out["annotations"] = std::move(annotations);
    return out;
  };
  const auto property = [](const char* type, const char* description) {
    Json out = Json::object();
    out["type"] = type;
    out["description"] = description;
    return out;
  };
  // The property names in these schemas are the keys call_tool() and read_tool() look up, and the
  // tool names below are the ones call_tool() compares, so a rename has to be made in both places.
  Json search_schema = Json::object();
  search_schema["type"] = "object";
  search_schema["properties"] = Json::object();
  search_schema["properties"]["query"] =
      property("string", "Words to look for, e.g. Benchling call notes.");
  search_schema["required"] = Json::array({"query"});
  Json list_schema = Json::object();
  list_schema["type"] = "object";
  list_schema["properties"] = Json::object();
  list_schema["properties"]["folder"] = property(
      "string", "A folder or shared drive id from list or search. Leave it out for the top level.");
  Json read_schema = Json::object();
  read_schema["type"] = "object";
  read_schema["properties"] = Json::object();
  read_schema["properties"]["id"] = property("string", "The file id from search or list.");
  read_schema["properties"]["offset"] =
      property("number", "The character to start from, for a long document.");
  read_schema["required"] = Json::array({"id"});
  return Json::array(
      {tool("search",
            "Search the user's Google Drive (My Drive and shared drives) by file name and "
            "content, read-only. Returns matching files with their kind, date, id and source "
            "URL; open one with this server's read tool.",
            std::move(search_schema)),
       tool("list",
            "List a Google Drive folder, read-only. Without `folder`: the shared drives and the "
            "top of My Drive. With a folder or shared drive id: what it holds.",
            std::move(list_schema)),
       tool("read",
            "Read a Google Drive file by id, read-only. A Google Doc or Slides deck comes back "
            "as Markdown and a Google Sheet as CSV per tab, " +
                std::to_string(kPageChars) +
                " characters at a time (continue with `offset`). Any other file (PDF, Word, "
                "Excel, images...) is copied into the workspace under " +
                std::string(kDownloadFolder) +
                "/ and its path returned: open it with your usual tools.",
            std::move(read_schema))});
}

// Wrong input and unknown names come back as a ToolResult marked as an error, with text the client
// can show, instead of ending the session.
ToolResult call_tool(Config& config, std::string_view name, const Json& arguments) {
  if (name == "search") {
    const std::string query = text_argument(arguments, "query");
    if (query.empty()) return failure("Give the words to search for in `query`.");
    Json body = Json::object();
    body["action"] = "search";
    body["query"] = query;
    auto answer = relay_json(config, body);
    if (!answer) return failure(answer.error().message());
    return ToolResult{false, listing(*answer, "No file matches.")};
  }
  if (name == "list") {
    const std::string folder = text_argument(arguments, "folder");
    Json body = Json::object();
    body["action"] = "list";
    // A blank folder is left out of the body, and the relay then lists the root along with the
    // shared drives.
    if (!folder.empty()) body["folder"] = folder;
    auto answer = relay_json(config, body);
    if (!answer) return failure(answer.error().message());
    return ToolResult{false, listing(*answer, "This folder is empty.")};
  }
  if (name == "read") return read_tool(config, arguments);
  return failure("Unknown tool " + std::string(name) + ".");
}

std::string listing(const Json& answer, std::string_view empty) {
  std::vector<std::string> lines;
  const Json& drives = member(answer, "sharedDrives");
  // Both headings appear together: when there are no shared drives to tell apart from My Drive,
  // the files are listed without a title.
  if (drives.is_array() && !drives.empty()) {
    lines.emplace_back("Shared drives (open one with list and its id):");
    for (const Json& drive : drives) {
      const std::string* id = string_at(drive, "id");
      const std::string drive_id = id != nullptr ? *id : std::string();
      // Passing true gives a shared drive the folder form of the link if Google sent no usable
      // one.
      lines.push_back("- " + name_or_untitled(drive) + " id: " + drive_id +
                      source(drive, drive_id, true));
    }
    lines.emplace_back("");
    lines.emplace_back("My Drive:");
  }
  const Json& list = member(answer, "files");
  if (!list.is_array() || list.empty()) {
    lines.emplace_back(empty);
  } else {
    for (const Json& file : list) {
      bool folder = false;
      const std::string kind = kind_of(file, folder);
      std::string modified;
      if (const std::string* time = string_at(file, "modifiedTime")) {
        // Keeps the first ten bytes, the day part of a timestamp. The test on the eleventh byte
        // makes sure it does not continue a multi-byte character, since cutting there would leave
        // invalid UTF-8.
        if (time->size() == 10 ||
            (time->size() > 10 && (static_cast<unsigned char>((*time)[10]) & 0xc0) != 0x80))
          modified = ", modified " + time->substr(0, 10);
      }
      const std::string* id = string_at(file, "id");
      const std::string file_id = id != nullptr ? *id : std::string();
      lines.push_back("- " + name_or_untitled(file) + " (" + kind + modified + ") id: " + file_id +
                      source(file, file_id, folder));
    }
  }
  if (member(answer, "more") == true)
    lines.emplace_back("(More items exist: narrow the search or open a subfolder.)");
  std::string out;
  // Line feeds go between entries, with none at the end. An entry can itself span two lines,
  // because source() starts its text with a line feed.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

// Works byte by byte without harming UTF-8, since the bytes replaced are ASCII and do not occur
// inside longer sequences. The length stays the same: "a/b:c" becomes "a_b_c".
std::string clean(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '/' || c == '\\' ||
        c == '|' || c == '?' || c == '*')
      c = '_';
  }
  return out;
}

std::string cut_bytes(std::string_view text, std::size_t max_bytes) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t next = at + sequence_length(static_cast<unsigned char>(text[at]));
    // Stops before a character that would cross the limit or run past the end of the text. "aé"
    // with a limit of 2 gives "a", because é would end at byte 3.
    if (next > max_bytes || next > text.size()) break;
    at = next;
  }
  return std::string(text.substr(0, at));
}

std::string source(const Json& entry, std::string_view id, bool folder) {
  if (const std::string* link = string_at(entry, "webViewLink")) {
    auto parsed = boost::urls::parse_absolute_uri(*link);
    // User information before the host could make a link look as if it led elsewhere, and white
    // space could break the single output line, so such links are passed over for the one built
    // from the id.
    if (parsed && parsed->scheme() == "https" && !parsed->has_userinfo() &&
        !has_white_space(*link)) {
      const std::string host = to_lower_ascii(std::string(parsed->encoded_host()));
      // The leading dot in the suffix requires a true subdomain: a host that merely ends in the
      // same letters does not match, and neither does the bare domain.
      if (ends_with(host, std::string(".") + kGoogleDomain)) return "\nSource URL: " + *link;
    }
  }
  // With no usable link and no valid id the result is empty, and the caller's line simply has no
  // source.
  if (!valid_id(id)) return {};
  return "\nSource URL: " + std::string(kDriveWeb) +
         (folder ? "/drive/folders/" + std::string(id) : "/open?id=" + std::string(id));
}

ToolResult copy(const Config& config, const Json& answer, const std::string& requested_id) {
  const std::string* target = string_at(answer, "id");
  // The target's id is preferred because the relay's "download" does not follow shortcuts.
  const std::string download_id = target != nullptr && !target->empty() ? *target : requested_id;
  const std::string cid = clean(download_id);
  const std::string name = final_name(answer, cid);
  const auto [stem, extension] = split_extension(name);
  const std::string id12 = first_characters(cid, kIdChars);
  // Names are tried in this order, 21 in all. For "report.pdf" they are the plain name, "report
  // (abcdefghijkl).pdf" with the first 12 characters of the id, and then the same with 2 to 20
  // after the bracket.
  std::vector<std::string> candidates = {name, stem + " (" + id12 + ")" + extension};
  for (int n = 2; n <= 20; ++n)
    candidates.push_back(stem + " (" + id12 + ") " + std::to_string(n) + extension);

  // -1 means not opened. relay() may fail before the sink starts, so the clean-up below tests
  // these before closing.
  int folder_fd = -1;
  int file_fd = -1;
  std::string chosen;
  std::optional<ToolResult> settled;
  // The folder is opened once, without following a link, and every candidate is made
  // inside that descriptor: swapping google-drive for a link after the check cannot send
  // the copy elsewhere.
  const auto start = [&]() -> std::optional<std::string> {
    const fs::path folder = config.drive_dir / kDownloadFolder;
    struct stat seen {};
    // lstat() sees a link itself, so an existing link gets past this line and is refused by the
    // open below. EEXIST covers a folder that appears between the two calls.
    if (::lstat(folder.c_str(), &seen) != 0 && ::mkdir(folder.c_str(), 0777) != 0 &&
        errno != EEXIST)
      return "Could not create google-drive/ in the workspace: " +
             std::string(std::strerror(errno));
    folder_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) {
      // Depending on the system, a link opened with these flags gives ELOOP or ENOTDIR; a regular
      // file gives ENOTDIR.
      if (errno == ELOOP || errno == ENOTDIR)
        return std::string(
            "google-drive in the workspace is not a plain folder, so Quamor does not copy into "
            "it. Say so.");
      return "Could not create google-drive/ in the workspace: " +
             std::string(std::strerror(errno));
    }
    for (const auto& candidate : candidates) {
      if (!single_component(candidate))
        return std::string("This file's name cannot be saved safely.");
      // O_EXCL makes the check for an existing file and the creation one step, so a file already
      // there is not overwritten, even if it appears at that moment.
      file_fd = ::openat(folder_fd, candidate.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (file_fd >= 0) {
        chosen = candidate;
        return std::nullopt;
      }
      // A taken name leads to the next candidate; a different error ends the search, and its
      // reason is reported.
      if (errno == EEXIST) continue;
      return "Could not copy the file from Google Drive: " + std::string(std::strerror(errno)) +
             ". Say so; do not guess.";
    }
    return std::string("google-drive/ already holds many copies of this file: use one of them.");
  };
  std::string write_error;
  const auto write = [&](std::string_view chunk) {
    // write() may take less than it was given, so the loop goes on with the rest and retries after
    // an interrupting signal. A result of 0 counts as failure, since looping on it would make no
    // progress.
    while (!chunk.empty()) {
      const ssize_t n = ::write(file_fd, chunk.data(), chunk.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        // The reason is saved at once because later system calls can overwrite errno.
        write_error = std::strerror(errno);
        return false;
      }
      chunk.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  // Both lambdas refer to locals of this function, so the sink must not outlive the call to
  // relay().
  const BodySink sink{start, write};
  Json body = Json::object();
  body["action"] = "download";
  body["id"] = download_id;
  auto done = relay(config, body, kDownloadTimeout, &sink);
  // Closes the file alone, despite the name: the folder descriptor has to stay open until
  // unlinkat() has removed the partial copy.
  const auto close_all = [&] {
    if (file_fd >= 0) ::close(file_fd);
    file_fd = -1;
  };
  if (!done) {
    const std::string& text = done.error().message();
    if (!text.empty() && text.front() == '!') {
      // The stream broke off: the partial copy goes.
      close_all();
      // An empty `chosen` means no file was created, so there is nothing to remove.
      if (!chosen.empty()) (void)::unlinkat(folder_fd, chosen.c_str(), 0);
      if (folder_fd >= 0) ::close(folder_fd);
      return failure("Could not copy the file from Google Drive: " +
                     (write_error.empty() ? text.substr(1) : write_error) +
                     ". Say so; do not guess.");
    }
    // Reached when the relay refused the request or the sink could not start. No file was created
    // then, though the folder may already be open.
    close_all();
    if (folder_fd >= 0) ::close(folder_fd);
    return failure(text);
  }
  // Some file systems report a failed write at close, so its result decides whether the copy is
  // kept.
  const bool closed = file_fd < 0 || ::close(file_fd) == 0;
  file_fd = -1;
  if (!closed) {
    // Read before unlinkat() and close(), either of which could replace errno.
    const std::string reason = std::strerror(errno);
    (void)::unlinkat(folder_fd, chosen.c_str(), 0);
    ::close(folder_fd);
    return failure("Could not copy the file from Google Drive: " + reason +
                   ". Say so; do not guess.");
  }
  if (folder_fd >= 0) ::close(folder_fd);
  // The message quotes the name as Drive has it, while the path shows the cleaned name actually
  // used, so the two can differ.
  const std::string* raw = string_at(answer, "name");
  return ToolResult{false, "Copied \"" + (raw != nullptr ? *raw : std::string()) +
                               "\" from Google Drive to google-drive/" + chosen +
                               " in the workspace. Open it with your usual tools." +
                               source(answer, download_id, false)};
}

std::int32_t serve(int in_fd, int out_fd, Config& config) {
  return connectors::serve_lines(
      in_fd, out_fd,
      [&config](const std::string& method, const Json& params) -> std::optional<Json> {
        if (method == "ping") return Json::object();
        if (method == "initialize") {
          Json result = Json::object();
          const std::string* version = string_at(params, "protocolVersion");
          // Repeats the version the client asked for, and uses the fixed one if the client sent
          // none.
          result["protocolVersion"] = version != nullptr ? *version : "2025-06-18";
          result["capabilities"] = Json{{"tools", Json::object()}};
          Json info = Json::object();
          info["name"] = "google-drive";
          info["version"] = "0.10.10";
          result["serverInfo"] = std::move(info);
          return result;
        }
        if (method == "tools/list") return Json{{"tools", tools()}};
        if (method == "tools/call") {
          const std::string* name = string_at(params, "name");
          const Json& arguments = member(params, "arguments");
          // A missing name is passed as an empty string and ends in call_tool()'s "Unknown tool"
          // failure.
          ToolResult done = call_tool(config, name != nullptr ? *name : "", arguments);
          // A document's text can be large: it is moved into place, never copied.
          return json::text_tool_result(std::move(done.text), done.is_error);
        }
        // An empty optional marks a method that is not handled here and leaves the reply to
        // serve_lines().
        return std::nullopt;
      });
}

std::int32_t run() {
  Config config = config_from_env();
  return serve(STDIN_FILENO, STDOUT_FILENO, config);
}

}  // namespace tep_core::google_drive_mcp
