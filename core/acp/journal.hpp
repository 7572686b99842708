#pragma once
// The replay journal of one agent process: every line in either direction, kept so that
// a window can re-attach to a running agent and see the conversation so far.
//
// The journal keeps at most 16 MiB of lines (and their contexts). Once that budget is
// exceeded it stops storing for the rest of the process's life but keeps counting, so the
// sequence numbers of live events and of an attachment always count the same frames.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.hpp"

namespace tep_core::acp {

inline constexpr std::uint64_t kJournalBudget = 16777216;

enum class Direction { In, Out };

struct Frame {
  Direction direction;
  std::string line;
  std::optional<Json> context;

  Json to_json() const;
};

struct Journal {
  // A deque: growing it never moves the frames already kept, so no line waits for a
  // copy of the whole journal.
  std::deque<Frame> frames;
  std::uint64_t bytes = 0;
  std::uint64_t sequence = 0;
  bool truncated = false;

  // Counts the frame and stores it while the budget allows.
  void push(Direction direction, std::string line, std::optional<Json> context);
  // The same for a line without context; the bytes are copied only when stored.
  void push(Direction direction, std::string_view line);
};

// What a window receives when it starts or re-attaches to an agent.
struct Attachment {
  std::string generation;
  std::string client_id;
  std::uint64_t sequence = 0;
  std::vector<Frame> frames;
  bool truncated = false;

  Json to_json() const;
};

}  // namespace tep_core::acp
