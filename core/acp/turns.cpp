#include "core/acp/turns.hpp"

#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include "core/base/json.hpp"
#include "core/base/os_error.hpp"
#include "core/base/files.hpp"

namespace tep_core::acp {

namespace {
constexpr const char* kUnreadable = "ACP recovery metadata is unreadable; keep it for recovery";
constexpr const char* kInvalid = "Invalid ACP recovery metadata; keep it for recovery";
constexpr const char* kStorage = "Invalid ACP recovery storage";
constexpr const char* kTooMany =
    "Too many retained agent outcomes; export and remove older conversations first";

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

namespace {

// Finds a repeated turn member (the strict reader would keep only one of them). Only the
// keys of objects directly inside the top-level array are looked at.
struct RepeatedMembers : nlohmann::json_sax<nlohmann::json> {
  int depth = 0;
  std::set<std::string> seen;
  bool repeated = false;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (++depth == 2) seen.clear();
    return true;
  }
  bool end_object() override {
    --depth;
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth;
    return true;
  }
  bool end_array() override {
    --depth;
    return true;
  }
  bool key(string_t& k) override {
    if (depth == 2 && !seen.insert(k).second &&
        (k == "agentId" || k == "sessionId" || k == "generation" || k == "state"))
      repeated = true;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }
};

}  // namespace

Result<std::vector<Turn>> parse_turns(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(kUnreadable);
  RepeatedMembers sax;
  nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
  const bool repeated = sax.repeated;
  const Json& value = *parsed;
  std::vector<Turn> turns;
  if (repeated || !value.is_array()) return fail(kUnreadable);
  for (const auto& item : value) {
    if (!item.is_object()) return fail(kUnreadable);
    Turn turn;
    for (auto [key, field] :
         {std::pair{"agentId", &turn.agent_id}, std::pair{"sessionId", &turn.session_id},
          std::pair{"generation", &turn.generation}, std::pair{"state", &turn.state}}) {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return fail(kUnreadable);
      *field = it->get<std::string>();
    }
    turns.push_back(std::move(turn));
  }
  return turns;
}

Status validate_turns(const std::vector<Turn>& turns) {
  if (turns.size() > kMaxTurns) return fail(kInvalid);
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
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxStoreBytes)
      return fail(kStorage);
  }
  std::string text;
  {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      if (errno != ENOENT) return fail(os_error_text(errno));
      text = "[]";
    } else {
      std::ostringstream buffer;
      buffer << in.rdbuf();
      if (in.bad()) return fail(os_error_text(EIO));
      text = buffer.str();
    }
  }
  auto turns = TRY(parse_turns(text));
  TRY_STATUS(validate_turns(turns));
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
  if (copy.size() >= kMaxTurns) return fail(kTooMany);
  copy.push_back(std::move(turn));
  return copy;
}

}  // namespace tep_core::acp
