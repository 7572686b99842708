/*
 * Keeps the list of agent turn outcomes as one JSON file and guards its way in and out. Loading
 * runs in a fixed order: check the file itself, parse strictly, validate the values, then rewrite
 * interrupted states in memory. Each step refuses the whole store on the first problem instead of
 * dropping single entries. Changes go through with_turn, which returns a new list for the caller
 * to pass to save_turns, so a refused change leaves the caller's list as it was.
 */
#include "core/acp/turns.hpp"

#include <sys/stat.h>

#include <set>

#include "core/base/files.hpp"
#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::acp {

namespace {
constexpr const char* kUnreadable = "ACP recovery metadata is unreadable; keep it for recovery";
constexpr const char* kInvalid = "Invalid ACP recovery metadata; keep it for recovery";
constexpr const char* kStorage = "Invalid ACP recovery storage";
constexpr const char* kTooMany =
    "Too many retained agent outcomes; export and remove older conversations first";

// Counts bytes, not characters, so an id with non-ASCII text reaches 256 sooner.
bool id_length_ok(const std::string& text) { return !text.empty() && text.size() <= 256; }
}  // namespace

std::filesystem::path turns_path(const std::filesystem::path& data_dir) {
  return data_dir / "acp-turns.json";
}

Json turns_to_json(const std::vector<Turn>& turns) {
  Json array = Json::array();
  for (const auto& t : turns) {
    Json entry = Json::object();
    entry["agentId"] = t.agent_id;
    entry["sessionId"] = t.session_id;
    entry["generation"] = t.generation;
    entry["state"] = t.state;
    array.push_back(std::move(entry));
  }
  return array;
}

Result<std::vector<Turn>> parse_turns(std::string_view text) {
  // The strict reader keeps repeated members, so a turn that names a field twice is
  // refused instead of silently keeping one of the two values.
  auto document = strict::parse(text);
  // Syntax errors and a wrong top-level type give the same message.
  if (!document || document->kind != strict::Kind::Array) return fail(kUnreadable);
  std::vector<Turn> turns;
  for (const auto& item : document->elements) {
    if (item.kind != strict::Kind::Object) return fail(kUnreadable);
    Turn turn;
    strict::StructReader reader("struct Turn", "struct Turn with 4 elements",
                                strict::UnknownMembers::Ignore);
    // The reader writes straight into the local turn, so read() has to succeed before the turn is
    // moved into the list.
    reader.field("agentId", strict::Presence::Required, strict::to(turn.agent_id))
        .field("sessionId", strict::Presence::Required, strict::to(turn.session_id))
        .field("generation", strict::Presence::Required, strict::to(turn.generation))
        .field("state", strict::Presence::Required, strict::to(turn.state));
    if (!reader.read(item)) return fail(kUnreadable);
    turns.push_back(std::move(turn));
  }
  return turns;
}

Status validate_turns(const std::vector<Turn>& turns) {
  if (turns.size() > kMaxTurns) return fail(kInvalid);
  // The generation is not part of the key: two entries for one agent and session are refused even
  // if their generations differ, because with_turn keeps one entry per pair.
  std::set<std::pair<std::string, std::string>> pairs;
  for (const auto& t : turns) {
    if (!id_length_ok(t.agent_id) || !id_length_ok(t.session_id) || !id_length_ok(t.generation))
      return fail(kInvalid);
    if (t.state != "running" && t.state != "completed" && t.state != "failed" &&
        t.state != "unknown")
      return fail(kInvalid);
    if (!pairs.emplace(t.agent_id, t.session_id).second) return fail(kInvalid);
  }
  return {};
}

Result<std::vector<Turn>> load_turns(const std::filesystem::path& data_dir) {
  const auto path = turns_path(data_dir);
  struct stat st {};
  // lstat looks at the link itself, where stat would follow it. If it fails, as for a missing
  // file, the read below decides what happens.
  if (::lstat(path.c_str(), &st) == 0) {
    // The size is checked before reading, so an oversized file never gets into memory. Exactly
    // kMaxStoreBytes still passes.
    if (S_ISLNK(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxStoreBytes)
      return fail(kStorage);
  }
  // A missing file comes back as an empty optional and is read as "[]"; a real read error leaves
  // through TRY.
  const std::string text = TRY(read_whole_file(path)).value_or("[]");
  auto turns = TRY(parse_turns(text));
  TRY_STATUS(validate_turns(turns));
  // The store is read when the host starts, so a turn still marked "running" belongs to an earlier
  // host and its outcome can't be known.
  for (auto& t : turns)
    if (t.state == "running") t.state = "unknown";
  return turns;
}

Status save_turns(const std::filesystem::path& data_dir, const std::vector<Turn>& turns) {
  const auto path = turns_path(data_dir);
  TRY_STATUS(
      tep_core::write_atomic(path, json::dump(turns_to_json(turns)), tep_core::FileMode::Private));
  tep_core::tighten_private(path);
  return {};
}

Result<std::vector<Turn>> with_turn(const std::vector<Turn>& turns, Turn turn) {
  std::vector<Turn> copy = turns;
  for (auto& t : copy) {
    if (t.agent_id == turn.agent_id && t.session_id == turn.session_id) {
      t = std::move(turn);
      return copy;
    }
  }
  // Checked after the search on purpose: with 10000 entries a known pair can still change its
  // state, and just a new pair is refused.
  if (copy.size() >= kMaxTurns) return fail(kTooMany);
  copy.push_back(std::move(turn));
  return copy;
}

}  // namespace tep_core::acp
