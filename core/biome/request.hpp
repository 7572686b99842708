#pragma once
// The one request type through which the interface and the local gateway ask something of
// a project's biome: its members, its published conversations and its brain. Seventeen of
// the twenty-two actions become one cloud call, which `route` fixes (method, path, body)
// after checking ids, counts and lengths; five are brain-reading actions run locally.
//
// Reading is strict (the tag may stand anywhere, repeats refused, the positional array
// form accepted) and makes no other test; routing is a pure function.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"
#include "core/biome/records.hpp"

namespace tep_core::biomes {

enum class Role { Viewer, Editor, Admin };
std::string_view role_word(Role role);

enum class Action {
  Members,
  Invite,
  ChangeRole,
  RemoveMember,
  Threads,
  Brain,
  BrainFiles,
  BrainOverview,
  BrainAdd,
  BrainRemove,
  BrainEnable,
  BrainModel,
  BrainSourceRead,
  BrainReading,
  BrainReadingStop,
  BrainReadingResume,
  BrainReadingConfirm,
  BrainSourceRemove,
  BrainSearch,
  Thread,
  Copy,
  Publish,
};
// The JSON tag of an action ("members", "changeRole", …).
std::string_view action_tag(Action action);
// The five actions the brain reading runs on this computer.
bool runs_locally(Action action);

struct Route {
  std::string path;
  std::string method;
  std::optional<Json> body;
};

// One request; only the fields of its action are meaningful.
struct BiomeRequest {
  Action action = Action::Members;
  std::string email;
  Role role = Role::Viewer;
  std::string user_id;
  std::vector<std::string> paths;
  bool on = false;
  std::optional<std::string> model;
  std::vector<brain_reading::Item> items;
  std::string source;
  std::vector<std::string> ids;
  std::string query;
  std::string session_id;
  std::string engine;
  std::string title;
  std::string transcript;
  std::optional<std::string> base;

  // The cloud call that carries the request out, or the sentence that refuses it.
  [[nodiscard]] Result<Route> request(const std::string& lab) const;
};

// From an already parsed argument, and from bytes (only white space may follow).
[[nodiscard]] Result<BiomeRequest> read_request(const Json& value);
[[nodiscard]] Result<BiomeRequest> read_request_bytes(std::string_view bytes);
[[nodiscard]] Result<BiomeRequest> read_request_node(const strict::Node& node);

// 1 to 160 bytes of ASCII letters, digits, "-" and "_".
bool valid_thread(std::string_view id);
// {"action", "paths"} for 1 to 100 allowed paths, else "Invalid file path".
[[nodiscard]] Result<Json> brain_change(std::string_view action,
                                        const std::vector<std::string>& paths);

}  // namespace tep_core::biomes
