#include "core/lab/lab_projects.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/lock_file.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"
#include "core/cloud/ids.hpp"
#include "core/env/layout.hpp"
#include "core/lab/plain_call.hpp"
#include "core/lab/texts.hpp"

namespace tep_core::lab {

namespace fs = std::filesystem;

const RecordRules kLabProject{
    "LabProject",
    {
        {"desktopBiome", Type::Bool, Input::Optional, Null::Refused, Output::Always, false},
        {"id", Type::Text, Input::Required, Null::Refused, Output::Always},
        {"name", Type::Text, Input::Required, Null::Refused, Output::Always},
    }};

const RecordRules kLabProjects{
    "LabProjects",
    {
        {"projects", Type::RecordList, Input::Required, Null::Refused, Output::Always, nullptr,
         &kLabProject},
        {"activeProjectId", Type::Text, Input::Optional, Null::Absent, Output::NullWhenAbsent},
    }};

Result<Json> fetch_lab_projects(std::string_view token) {
  auto answer = TRY(plain_get(token, "/api/desktop/lab/projects"));
  return parse_lab_projects(static_cast<std::uint16_t>(answer.status), answer.body);
}

Result<Json> parse_lab_projects(std::uint16_t status, std::string_view body) {
  // Only 200 carries the list; another 2xx status is refused like an error.
  if (status == 200) {
    auto read = read_record_text(kLabProjects, body);
    if (!read) return fail(unexpected_answer(read.error().message()));
    return std::move(*read);
  }
  if (status == 401) return fail(text::kSignedOut);
  return fail("Quamor refused the project list (HTTP " + std::to_string(status) + ")");
}

cloud::CloudResult<Json> set_active_project(std::string_view base_url, std::string_view token,
                                            std::string_view project_id) {
  if (!cloud::is_uuid(project_id))
    return cloud::fail_cloud(
        cloud::SweepError::make(400, "invalid_project_id", text::kInvalidProjectId));
  auto answer = cloud::device_call(base_url, token, "POST", "/api/projects/active",
                                   Json{{"projectId", std::string(project_id)}},
                                   cloud::Client::kDefaultTimeout);
  if (!answer) return answer;
  return Json(nullptr);
}

Result<fs::path> lab_projects_file(const env::Env& env) {
  return TRY(env::runtime_root(env)) / kLabProjectsFile;
}

std::string render_session_file(const Json& selections) { return json::dump_pretty(selections); }

namespace {

// One selection of the session file: a value read from the file, or a text set now.
struct Selection {
  const strict::Node* read = nullptr;
  std::string_view text;
};

bool selects(const Selection& selection, std::string_view project_id) {
  if (selection.read == nullptr) return selection.text == project_id;
  return selection.read->kind == strict::Kind::String && selection.read->text == project_id;
}

// The file as `render_session_file` writes the same members, put together from what was
// read, so that an update builds no JSON value: every value is a text but for what another
// writer may have left, which is written in the same form at its depth.
std::string render_selections(const std::vector<std::pair<std::string_view, Selection>>& members,
                              std::size_t size_hint) {
  if (members.empty()) return "{}";
  std::string out = "{";
  out.reserve(size_hint);
  bool first = true;
  for (const auto& [key, selection] : members) {
    out += first ? "\n  " : ",\n  ";
    first = false;
    json::append_string(out, key);
    out += ": ";
    if (selection.read == nullptr) {
      json::append_string(out, selection.text);
    } else if (selection.read->kind == strict::Kind::String) {
      json::append_string(out, selection.read->text);
    } else {
      // The pretty form one level down: two more spaces after each line feed (strings hold
      // none of their own; they are escaped).
      for (const char c : json::dump_pretty(strict::to_json(*selection.read))) {
        out += c;
        if (c == '\n') out += "  ";
      }
    }
  }
  out += "\n}";
  return out;
}

}  // namespace

Status set_session_lab_project(const env::Env& env, std::string_view session_id,
                               const std::optional<std::string>& project_id) {
  const fs::path data = TRY(lab_projects_file(env));
  fs::path lock_path = data;
  lock_path.replace_extension("lock");
  // The lock is released when `lock` closes, on every road out of this function.
  auto lock = TRY(LockFile::open(lock_path));
  TRY_STATUS(lock.lock_exclusive_blocking());

  auto text = TRY(read_whole_file(data));
  strict::Node parsed;
  std::vector<std::pair<std::string_view, Selection>> members;
  if (text) {
    // The strict reader keeps the members as a list, so reading stays linear in their
    // number (the JSON value type searches its members on every insertion). A repeated
    // member keeps its first place and its last value, as the value type would.
    auto document = strict::parse(*text);
    if (!document || document->kind != strict::Kind::Object)
      return fail(text::kSelectionsUnreadable);
    parsed = std::move(*document);
    std::unordered_map<std::string_view, std::size_t> places;
    members.reserve(parsed.members.size() + 1);
    for (const auto& member : parsed.members) {
      auto [place, fresh] = places.try_emplace(member.key, members.size());
      if (fresh) {
        members.emplace_back(member.key, Selection{&member.value, {}});
      } else {
        members[place->second].second = Selection{&member.value, {}};
      }
    }
  }
  auto found = std::find_if(members.begin(), members.end(), [session_id](const auto& member) {
    return member.first == session_id;
  });
  if (project_id) {
    if (found != members.end()) {
      if (selects(found->second, *project_id)) return {};
      found->second = Selection{nullptr, *project_id};
    } else {
      members.emplace_back(session_id, Selection{nullptr, *project_id});
    }
  } else {
    if (found == members.end()) return {};
    // The last member moves into the removed one's place.
    if (found != members.end() - 1) *found = members.back();
    members.pop_back();
  }
  // The new file gets exactly 0600 through its own descriptor before it is synchronised and
  // renamed over the old one. A change of mode by path after the rename dirtied the new
  // file again, so every update paid for one more journal commit.
  UniqueFd folder(::open(data.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(os_error_text(errno));
  return write_atomic_at(folder.get(), data.filename().string(),
                         render_selections(members, (text ? text->size() : 0) + 256),
                         FileMode::Private, 0600);
}

}  // namespace tep_core::lab
