#pragma once
// The delegated task record and the two small records that travel with it.
//
// Writers give compact JSON with every key, in declared order; `modelConfig` maps are
// sorted by key. Readers are strict: duplicates and wrong JSON kinds are refused, and
// TaskAccess and TaskSelection also refuse keys they do not declare. Each reader also
// accepts the positional array form.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::delegation {

using ModelConfig = std::map<std::string, std::string>;

struct TaskAccess {
  std::vector<std::string> denied;
  std::vector<std::string> skills;
  std::optional<std::string> lab_project_id;
  bool operator==(const TaskAccess&) const = default;
};

struct TaskSelection {
  std::string account_id;
  ModelConfig model_config;
  bool operator==(const TaskSelection&) const = default;
};

struct AgentTask {
  std::string id;
  std::string parent_session_id;
  std::string parent_account_id;
  std::string account_id;
  ModelConfig model_config;
  bool automatic = false;
  std::string role;
  std::string directory;
  std::string text;
  std::vector<std::string> files;
  bool read_only = false;
  TaskAccess access;
  std::optional<std::string> child_session_id;
  std::string state;
  std::optional<std::string> attempt;
  std::optional<std::string> prompt_id;
  std::optional<std::string> result;
  std::optional<std::string> question;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
};

Json access_json(const TaskAccess& access);
Json selection_json(const TaskSelection& selection);
Json model_config_json(const ModelConfig& config);
Json task_json(const AgentTask& task);
std::string write_task(const AgentTask& task);

[[nodiscard]] Result<TaskAccess> read_access(const strict::Node& node);
[[nodiscard]] Result<TaskSelection> read_selection(const strict::Node& node);
// Null reads as no selection.
[[nodiscard]] Result<std::optional<TaskSelection>> read_optional_selection(
    const strict::Node& node);
[[nodiscard]] Result<AgentTask> read_task(const strict::Node& node);
// A stored row's text: one JSON value and nothing after it but white space.
[[nodiscard]] Result<AgentTask> read_task_text(std::string_view text);

}  // namespace tep_core::delegation
