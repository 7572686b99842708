#pragma once
// The queue's records and their JSON forms.
//
// Every scalar of these records is a string. Writers give compact JSON with members in
// the declared order; readers use the strict reader (core/base/strict_reader.hpp), so a
// stored row or a gateway body is refused with the same sentences, with line and column,
// as an argument from the interface is without them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"
#include "core/base/strict_reader.hpp"

namespace tep_core::instructions {

enum class DeliveryState { Queued, Dispatching, Delivered, Failed, Unknown, Cancelled };

// "queued", "dispatching", … — also the values of the store's `state` column.
std::string_view state_name(DeliveryState state);
// Reads a state: its name, or a map whose one member is the name with a null value.
[[nodiscard]] Result<DeliveryState> read_state(const strict::Node& node);

// What a caller puts into the queue.
struct Instruction {
  std::string id;
  std::string session_id;
  std::optional<std::string> agent_id;
  std::string directory;
  std::string text;
  std::vector<std::string> attachments;

  bool operator==(const Instruction&) const = default;
};

// Reads a lone instruction (the `instruction` of an "add"): unknown members refused.
[[nodiscard]] Result<Instruction> read_instruction(const strict::Node& node);

// An instruction with its delivery record: the unit the store keeps.
struct QueueItem {
  Instruction instruction;
  DeliveryState state = DeliveryState::Queued;
  std::optional<std::string> attempt;
  std::optional<std::string> error;
  std::vector<std::string> report_message_ids;
};

// Members outside the ten are dropped without a word, so rows that carry extra members
// still read.
[[nodiscard]] Result<QueueItem> read_item(const strict::Node& node);
// A stored row's text: one JSON value and nothing after it but white space.
[[nodiscard]] Result<QueueItem> read_item_text(std::string_view text);
Json item_json(const QueueItem& item);
// The compact text stored in the `json` column.
std::string write_item(const QueueItem& item);

// The report message ids of one delivered "agent-result:" item.
struct AgentReport {
  std::string id;
  std::vector<std::string> message_ids;
};

}  // namespace tep_core::instructions
