/*
 * Converts instructions and queue items between JSON and structs. Reading registers one callback
 * per member with a StructReader, then lets it walk the node; the six instruction members are
 * registered by one shared function, so a lone instruction and a stored item treat them alike.
 * Writing uses the same member names and the same state table, so what write_item gives can be
 * read back by read_item_text.
 */
#include "core/instructions/records.hpp"

#include "core/base/json.hpp"

namespace tep_core::instructions {

namespace {

// Indexed by the value of DeliveryState, so the order must be that of the enum: Failed is 3 and
// kStateNames[3] is "failed". A state added to the enum alone would make state_name read past the
// end.
constexpr std::string_view kStateNames[] = {"queued", "dispatching", "delivered",
                                            "failed", "unknown",     "cancelled"};

using strict::Node;
using strict::Presence;
using strict::StructReader;

// The type of the struct field picks the overload, and so the strict reader that runs. When
// reading fails, TRY returns before the assignment and the field keeps its old value.
Status read_into(std::string& out, const Node& n) {
  out = TRY(strict::read_string(n));
  return {};
}
Status read_into(std::optional<std::string>& out, const Node& n) {
  out = TRY(strict::read_optional_string(n));
  return {};
}
Status read_into(std::vector<std::string>& out, const Node& n) {
  out = TRY(strict::read_string_list(n));
  return {};
}

// The six instruction members, in declared order, into `reader`.
void instruction_fields(StructReader& reader, Instruction& in) {
  // The callbacks refer to `in` itself, so it must still be alive when the caller runs
  // reader.read.
  reader.field("id", Presence::Required, [&](const Node& n) { return read_into(in.id, n); })
      .field("sessionId", Presence::Required,
             [&](const Node& n) { return read_into(in.session_id, n); })
      .field("agentId", Presence::Optional,
             [&](const Node& n) { return read_into(in.agent_id, n); })
      .field("directory", Presence::Required,
             [&](const Node& n) { return read_into(in.directory, n); })
      .field("text", Presence::Required, [&](const Node& n) { return read_into(in.text, n); })
      .field("attachments", Presence::Defaulted,
             [&](const Node& n) { return read_into(in.attachments, n); });
}

}  // namespace

std::string_view state_name(DeliveryState state) {
  return kStateNames[static_cast<std::size_t>(state)];
}

// Goes through the same table in reverse: "delivered" is found at index 2, which is Delivered.
Result<DeliveryState> read_state(const Node& node) {
  const std::size_t index = TRY(strict::read_unit_variant(node, kStateNames));
  return static_cast<DeliveryState>(index);
}

Result<Instruction> read_instruction(const Node& node) {
  Instruction in;
  StructReader reader("struct Instruction", "struct Instruction with 6 elements",
                      strict::UnknownMembers::Refuse);
  instruction_fields(reader, in);
  TRY_STATUS(reader.read(node));
  return in;
}

Result<QueueItem> read_item(const Node& node) {
  QueueItem item;
  // Ten is the six shared members plus the four registered below; the text must change when a
  // member is added.
  StructReader reader("struct QueueItem", "struct QueueItem with 10 elements",
                      strict::UnknownMembers::Ignore);
  instruction_fields(reader, item.instruction);
  reader
      .field("state", Presence::Required,
             [&](const Node& n) -> Status {
               // The return type is spelled out because `return {}` gives the lambda nothing to
               // deduce it from.
               item.state = TRY(read_state(n));
               return {};
             })
      .field("attempt", Presence::Optional,
             [&](const Node& n) { return read_into(item.attempt, n); })
      .field("error", Presence::Optional, [&](const Node& n) { return read_into(item.error, n); })
      .field("reportMessageIds", Presence::Defaulted,
             [&](const Node& n) { return read_into(item.report_message_ids, n); });
  TRY_STATUS(reader.read(node));
  return item;
}

// The item owns its strings, so the text may go away after the call.
Result<QueueItem> read_item_text(std::string_view text) {
  const Node node = TRY(strict::parse(text));
  return read_item(node);
}

Json item_json(const QueueItem& item) {
  const Instruction& in = item.instruction;
  Json out = Json::object();
  out["id"] = in.id;
  out["sessionId"] = in.session_id;
  out["agentId"] = json::or_null(in.agent_id);
  out["directory"] = in.directory;
  out["text"] = in.text;
  out["attachments"] = in.attachments;
  out["state"] = std::string(state_name(item.state));
  out["attempt"] = json::or_null(item.attempt);
  out["error"] = json::or_null(item.error);
  // Left out when empty; the reader takes a missing list as the default, so the item still reads
  // back the same.
  if (!item.report_message_ids.empty()) out["reportMessageIds"] = item.report_message_ids;
  return out;
}

std::string write_item(const QueueItem& item) { return json::dump(item_json(item)); }

}  // namespace tep_core::instructions
