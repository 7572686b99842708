/*
 * Turns Drive requests into Google API calls and shapes the replies as small JSON objects. A
 * relayed body enters at handle(), which gets a token, picks a branch by "action" and wraps the
 * outcome, good or bad, in an Answer. folder() and document() get a token themselves, while read()
 * and files() are handed one. Lists go through files_page() and single files through read_file(),
 * with url() building the addresses. Ids are put into paths and queries unescaped, so they have to
 * pass valid_id() first; read() and files() leave that check to their caller.
 */
#include "core/connectors/google_drive.hpp"

#include <algorithm>
#include <array>

#include "core/base/text.hpp"
#include "core/base/unicode.hpp"
#include "core/connectors/google_api.hpp"
#include "core/connectors/google_docs.hpp"
#include "core/connectors/google_slides.hpp"
#include "core/connectors/json_path.hpp"

namespace tep_core::google_drive {

namespace {

using cloud::CloudResult;
using cloud::fail_cloud;
using cloud::SweepError;
using connectors::member;
using connectors::replace_all;
using connectors::string_at;

// Drive sends back just the fields named here. file_page() works out "more" from nextPageToken and
// incompleteSearch, so dropping either one would silently change that flag.
constexpr char kListFields[] =
    "nextPageToken,incompleteSearch,files(id,name,mimeType,modifiedTime,size,webViewLink,"
    "shortcutDetails(targetId,targetMimeType))";
constexpr char kReadFields[] =
    "id,name,mimeType,size,modifiedTime,webViewLink,shortcutDetails/targetId";
constexpr char kGoogleTypes[] = "application/vnd.google-apps.";
constexpr std::chrono::seconds kDownloadTimeout{540};

// Compared byte for byte, so a type with a parameter such as "text/plain; charset=utf-8" does not
// match. document() and brain_reads() share this list, which keeps their answers in step.
constexpr std::array<std::string_view, 5> kTextTypes = {
    "text/csv", "text/plain", "text/markdown", "text/x-markdown", "text/tab-separated-values"};

SweepError bad_id() { return SweepError::make(400, "bad_request", kBadId); }

bool is_text_type(std::string_view type) {
  for (const auto text : kTextTypes)
    if (type == text) return true;
  return false;
}

// An unsigned decimal size with an optional "+"; anything else, and an overflow, is 0.
std::uint64_t parse_size(const Json& value) {
  // Drive writes sizes as JSON strings; a JSON number here counts as 0.
  if (!value.is_string()) return 0;
  std::string_view text = value.get_ref<const std::string&>();
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t size = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With size 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes, while for a digit 6 the bound falls to 1844674407370955160
    // and the result is 0.
    if (size > (UINT64_MAX - digit) / 10) return 0;
    size = size * 10 + digit;
  }
  return size;
}

Json file_page(const Json& answer) {
  Json out = Json::object();
  const Json& list = member(answer, "files");
  out["files"] = list.is_array() ? list : Json::array();
  // A next page or an incomplete search both mean that items are left out. The page token itself
  // is not passed on, so a caller of files() learns that more exists but cannot page to it;
  // folder() returns the token instead.
  if (string_at(answer, "nextPageToken") != nullptr) {
    out["more"] = true;
  } else {
    const Json& incomplete = member(answer, "incompleteSearch");
    out["more"] = incomplete.is_boolean() ? incomplete.get<bool>() : false;
  }
  return out;
}

CloudResult<std::string> converted_text(std::string_view type, std::string_view token,
                                        std::string_view id) {
  const auto at = google_api::endpoints();
  if (type == "application/vnd.google-apps.document") {
    auto done = google_docs::fetch_markdown(at.docs, token, id);
    if (!done) return fail_cloud(std::move(done).error());
    // The explicit move matters: returning a member of a local object would otherwise copy the
    // whole text.
    return std::move(done->markdown);
  }
  if (type == "application/vnd.google-apps.spreadsheet") {
    auto done = google_sheets::fetch_tabs(at.sheets, token, id);
    if (!done) return fail_cloud(std::move(done).error());
    return tabs_to_text(done->tabs);
  }
  // Slides is the branch without a test: read_file() calls this for three types, and the other two
  // have returned by now. A fourth type added there needs its own branch here.
  auto done = google_slides::fetch_markdown(at.slides, token, id);
  if (!done) return fail_cloud(std::move(done).error());
  return std::move(done->markdown);
}

// `follow_shortcut` is false for a shortcut's target: a target that is itself a shortcut
// is read as a file of its own type, so a ring of shortcuts cannot recurse without end.
CloudResult<Json> read_file(std::string_view token, std::string_view id, bool follow_shortcut) {
  auto metadata =
      google_api::get_json(url("/drive/v3/files/" + std::string(id),
                               {{"fields", kReadFields}, {"supportsAllDrives", "true"}}),
                           token);
  if (!metadata) return fail_cloud(std::move(metadata).error());
  const std::string* type = string_at(*metadata, "mimeType");
  if (follow_shortcut && type != nullptr && *type == "application/vnd.google-apps.shortcut") {
    const std::string* target = string_at(member(*metadata, "shortcutDetails"), "targetId");
    // The target id comes from Google's answer but goes into a URL path like a user's id, so it
    // gets the same check.
    if (target == nullptr || !valid_id(*target)) return fail_cloud(bad_id());
    // A shortcut that names itself falls through. Its type starts with kGoogleTypes and matches
    // none of the readable ones, so it ends as the 415 below, as does a shortcut whose target is
    // another shortcut.
    if (*target != id) {
      auto result = read_file(token, *target, false);
      if (!result) return result;
      (*result)["id"] = *target;
      // "id" is set on this path alone. document() here and copy() on the tool side rely on it to
      // download the target instead of the shortcut.
      return result;
    }
  }
  const std::string* name_value = string_at(*metadata, "name");
  const std::string name = name_value != nullptr ? *name_value : std::string();
  const Json& modified = member(*metadata, "modifiedTime");
  // Six is the most keys set below: five for a plain file, plus webViewLink.
  Json out = json::object_with_room(6);
  // Has to come before the prefix test: a folder's type also starts with kGoogleTypes and would
  // get the 415 instead of the hint to use the list tool.
  if (type != nullptr && *type == "application/vnd.google-apps.folder")
    return fail_cloud(SweepError::make(400, "bad_request", kFolderRead));
  if (type != nullptr && (*type == "application/vnd.google-apps.document" ||
                          *type == "application/vnd.google-apps.spreadsheet" ||
                          *type == "application/vnd.google-apps.presentation")) {
    auto text = converted_text(*type, token, id);
    if (!text) return fail_cloud(std::move(text).error());
    out["name"] = name;
    out["kind"] = "text";
    out["text"] = std::move(*text);
    out["modified"] = modified;
  } else if (type != nullptr && type->rfind(kGoogleTypes, 0) == 0) {
    return fail_cloud(SweepError::make(415, "unsupported", kGoogleTypeUnsupported));
  } else {
    const std::uint64_t size = parse_size(member(*metadata, "size"));
    // Works from the size in the metadata, before any content is fetched. A plain file comes back
    // as a description; its bytes need document() or the "download" action.
    if (size > kReadLimit) return fail_cloud(SweepError::make(413, "too_large", kFileTooLarge));
    out["name"] = name;
    out["kind"] = "file";
    out["mimeType"] = type != nullptr ? *type : std::string();
    out["size"] = size;
    out["modified"] = modified;
  }
  if (const std::string* link = string_at(*metadata, "webViewLink")) out["webViewLink"] = *link;
  return out;
}

Answer json_answer(const Json& value) { return Answer{200, "application/json", json::dump(value)}; }

// Keeps an error body from travelling with a success or redirect status: 404 stays 404, while 0 or
// 302 is sent as 502.
Answer error_answer(const SweepError& error) {
  Json body{{"error", {{"code", error.code}, {"message", error.message}}}};
  return Answer{error.status >= 400 ? error.status : std::uint16_t{502}, "application/json",
                json::dump(body)};
}

// A key without a string gives nullopt, but a blank value gives an empty string, so callers have
// to handle both. "list" takes either as the root, and "search" refuses either.
std::optional<std::string> trimmed_member(const Json& request, std::string_view key) {
  const std::string* value = string_at(request, key);
  if (value == nullptr) return std::nullopt;
  return trim_white_space(*value);
}

}  // namespace

// The allowed set has no quote, slash or percent sign. That is what lets an id stand inside a
// quoted query term or a URL path without escaping.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 200) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The path is appended as it stands; just the pairs are encoded. A path "/x" with fields=id and
// alt=media ends in "/x?fields=id&alt=media", and an empty list adds no question mark.
std::string url(std::string_view path, const Pairs& pairs) {
  std::string out = google_api::endpoints().drive + std::string(path);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += form_encode(pairs[i].first) + "=" + form_encode(pairs[i].second);
  }
  return out;
}

CloudResult<Json> files_page(std::string_view token, std::string_view query,
                             std::string_view page_size, const std::optional<std::string>& order,
                             bool all_drives, const std::optional<std::string>& page_token) {
  Pairs pairs = {{"q", std::string(query)},
                 {"fields", kListFields},
                 {"pageSize", std::string(page_size)},
                 {"supportsAllDrives", "true"}};
  if (all_drives) {
    pairs.emplace_back("corpora", "allDrives");
    pairs.emplace_back("includeItemsFromAllDrives", "true");
  }
  if (order) pairs.emplace_back("orderBy", *order);
  if (page_token) pairs.emplace_back("pageToken", *page_token);
  return google_api::get_json(url("/drive/v3/files", pairs), token);
}

CloudResult<Json> files(std::string_view token, std::string_view query, std::string_view page_size,
                        const std::optional<std::string>& order) {
  auto answer = files_page(token, query, page_size, order, true, std::nullopt);
  if (!answer) return answer;
  return file_page(*answer);
}

CloudResult<Json> shared_drives(std::string_view token) {
  auto answer = google_api::get_json(
      url("/drive/v3/drives", {{"pageSize", "100"}, {"fields", "drives(id,name)"}}), token);
  if (!answer) return answer;
  return member(*answer, "drives");
}

CloudResult<Json> folder(const std::optional<std::string>& folder_id,
                         const std::optional<std::string>& page_token,
                         const TokenSource& token_source) {
  auto google = token_source();
  if (!google) return fail_cloud(std::move(google).error());
  const std::string& token = google->token;
  // The "~" in kSharedFolder is a character valid_id() refuses, so this marker cannot clash with a
  // real id, and it has to be recognised before the check on the next line.
  const bool shared = folder_id && *folder_id == kSharedFolder;
  if (folder_id && !shared && !valid_id(*folder_id)) return fail_cloud(bad_id());
  const std::string id = folder_id ? *folder_id : "root";
  auto answer = shared ? files_page(token,
                                    "sharedWithMe = true and mimeType = "
                                    "'application/vnd.google-apps.folder' and trashed = false",
                                    "100", std::string("name"), false, page_token)
                       : files_page(token, "'" + id + "' in parents and trashed = false", "100",
                                    std::string("folder,name"), true, page_token);
  if (!answer) return answer;
  Json out = Json::object();
  const Json& list = member(*answer, "files");
  out["files"] = list.is_array() ? list : Json::array();
  const std::string* next = string_at(*answer, "nextPageToken");
  // The key is present on the last page too, as null.
  out["next"] = next != nullptr ? Json(*next) : Json(nullptr);
  // Later pages skip both extra requests. On the root's first page a failure to list the shared
  // drives fails the whole answer.
  if (!shared && !page_token) {
    if (!folder_id) {
      auto drives = shared_drives(token);
      if (!drives) return drives;
      out["sharedDrives"] = std::move(*drives);
    } else if (out["files"].empty()) {
      // An empty first page may mean a folder that does not exist: Google says which.
      auto exists = google_api::get_json(
          url("/drive/v3/files/" + id, {{"fields", "id"}, {"supportsAllDrives", "true"}}), token);
      if (!exists) return fail_cloud(std::move(exists).error());
    }
  }
  return out;
}

CloudResult<Json> read(std::string_view token, std::string_view id) {
  return read_file(token, id, true);
}

CloudResult<Json> document(std::string_view id, const TokenSource& token_source) {
  auto google = token_source();
  if (!google) return fail_cloud(std::move(google).error());
  if (!valid_id(id)) return fail_cloud(bad_id());
  auto result = read(google->token, id);
  if (!result) return result;
  // This return must stay above the mimeType lookup: a "text" result has no such key, and reading
  // a string from the null value would throw.
  if ((*result)["kind"] == "text") return result;
  const std::string type = (*result)["mimeType"].get<std::string>();
  if (!is_text_type(type))
    return fail_cloud(SweepError::make(415, "unsupported", kBrainUnsupported));
  const std::string* target = string_at(*result, "id");
  // For a shortcut the bytes have to be asked for under the target's id, which read_file() added.
  const std::string download_id = target != nullptr ? *target : std::string(id);
  // The limit here is 4194304 bytes, far below the 52428800 read_file() lets through, so a 10 MB
  // text file passes read() and meets its limit at this call.
  auto bytes = google_api::get_bytes(
      url("/drive/v3/files/" + download_id, {{"alt", "media"}, {"supportsAllDrives", "true"}}),
      google->token, kBrainTextLimit, kDownloadTimeout);
  if (!bytes) return fail_cloud(std::move(bytes).error());
  (*result)["text"] = to_valid_utf8(*bytes);
  return result;
}

// Has to name the same three Google types that read_file() converts, or this answer and what
// document() can deliver would drift apart.
bool brain_reads(std::string_view mime_type) {
  return is_text_type(mime_type) || mime_type == "application/vnd.google-apps.document" ||
         mime_type == "application/vnd.google-apps.spreadsheet" ||
         mime_type == "application/vnd.google-apps.presentation";
}

// A tab "A" with the row 1 and x,y becomes "## A", a blank line, then 1,"x,y" and a line feed. The
// feed added before each later tab then leaves a blank line between tabs.
std::string tabs_to_text(const std::vector<google_sheets::Tab>& tabs) {
  std::string out;
  for (std::size_t t = 0; t < tabs.size(); ++t) {
    if (t > 0) out += '\n';
    out += "## " + tabs[t].name + "\n\n";
    for (std::size_t r = 0; r < tabs[t].rows.size(); ++r) {
      if (r > 0) out += '\n';
      const auto& row = tabs[t].rows[r];
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) out += ',';
        const std::string& cell = row[c];
        if (cell.find_first_of("\n\r\",") == std::string::npos) {
          out += cell;
        } else {
          std::string quoted = cell;
          // Inner quotes are doubled before the outer pair is added, so a cell holding a"b comes
          // out as "a""b".
          replace_all(quoted, "\"", "\"\"");
          out += "\"" + quoted + "\"";
        }
      }
    }
    out += '\n';
  }
  return out;
}

Answer handle(std::string_view body, const TokenSource& token_source) {
  auto request = json::parse(body);
  if (!request) return error_answer(SweepError::make(400, "bad_request", kNotJson));
  // The token is fetched before the action is looked at, so without a Google connection even an
  // unknown action gets the token's error.
  auto google = token_source();
  if (!google) return error_answer(google.error());
  const std::string& token = google->token;
  const std::string* action = string_at(*request, "action");
  if (action == nullptr) return error_answer(SweepError::make(400, "bad_request", kUnknownAction));

  if (*action == "list") {
    const auto folder_id = trimmed_member(*request, "folder");
    const bool root = !folder_id || folder_id->empty();
    // "~shared" is refused here because valid_id() does not accept "~"; that view exists in
    // folder() alone.
    if (!root && !valid_id(*folder_id)) return error_answer(bad_id());
    auto page = files(
        token, "'" + (root ? std::string("root") : *folder_id) + "' in parents and trashed = false",
        "200", std::string("folder,name"));
    if (!page) return error_answer(page.error());
    if (root) {
      auto drives = shared_drives(token);
      if (!drives) return error_answer(drives.error());
      (*page)["sharedDrives"] = std::move(*drives);
    }
    return json_answer(*page);
  }
  if (*action == "read" || *action == "download") {
    const auto id = trimmed_member(*request, "id");
    if (!id || !valid_id(*id)) return error_answer(bad_id());
    if (*action == "read") {
      auto result = read(token, *id);
      if (!result) return error_answer(result.error());
      return json_answer(*result);
    }
    // Shortcuts are not followed for a download: the id is used as given. A client first calls
    // "read" and passes on the "id" it returns.
    auto bytes = google_api::get_bytes(
        url("/drive/v3/files/" + *id, {{"alt", "media"}, {"supportsAllDrives", "true"}}), token,
        kReadLimit, kDownloadTimeout);
    if (!bytes) return error_answer(bytes.error());
    return Answer{200, "application/octet-stream", std::move(*bytes)};
  }
  if (*action == "search") {
    const auto query = trimmed_member(*request, "query");
    if (!query || query->empty())
      return error_answer(SweepError::make(400, "bad_request", kNoWords));
    // Backslashes first, so the backslash given to a quote is not doubled again.
    std::string words = first_characters(*query, 200);
    // The cut to 200 characters comes before the escaping, so it cannot separate a backslash from
    // the quote it protects. The word it's is sent as it\'s and stays inside the quoted term.
    replace_all(words, "\\", "\\\\");
    replace_all(words, "'", "\\'");
    auto page = files(
        token,
        "(name contains '" + words + "' or fullText contains '" + words + "') and trashed = false",
        "30", std::nullopt);
    if (!page) return error_answer(page.error());
    return json_answer(*page);
  }
  return error_answer(SweepError::make(400, "bad_request", kUnknownAction));
}

}  // namespace tep_core::google_drive
