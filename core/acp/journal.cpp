/*
 * Stores an agent's traffic frame by frame up to a byte budget and turns kept frames into JSON for
 * a window. What is kept is an unbroken run from the first frame: once one doesn't fit, smaller
 * later ones are refused too.
 */
#include "core/acp/journal.hpp"

#include "core/base/json.hpp"

namespace tep_core::acp {

Json Frame::to_json() const {
  Json object = Json::object();
  object["direction"] = direction == Direction::In ? "in" : "out";
  object["line"] = line;
  if (context) object["context"] = *context;
  return object;
}

void Journal::push(Direction direction, std::string line, std::optional<Json> context) {
  ++sequence;
  if (truncated) return;
  std::uint64_t size = line.size();
  if (context) size += json::dump(*context).size();
  // Landing exactly on the budget is allowed: with 16777210 bytes held, a frame of 6 is stored and
  // one of 7 is not.
  if (bytes + size > kJournalBudget) {
    truncated = true;
    return;
  }
  bytes += size;
  frames.push_back(Frame{direction, std::move(line), std::move(context)});
}

void Journal::push(Direction direction, std::string_view line) {
  ++sequence;
  if (truncated) return;
  if (bytes + line.size() > kJournalBudget) {
    truncated = true;
    return;
  }
  bytes += line.size();
  frames.push_back(Frame{direction, std::string(line), std::nullopt});
}

Json Attachment::to_json() const {
  Json object = Json::object();
  object["generation"] = generation;
  object["clientId"] = client_id;
  object["sequence"] = sequence;
  Json list = Json::array();
  for (const auto& f : frames) list.push_back(f.to_json());
  object["frames"] = std::move(list);
  object["truncated"] = truncated;
  return object;
}

}  // namespace tep_core::acp
