#pragma once
// Interactive terminals: the user's shell in a pseudo-terminal, one per id the interface
// chooses (one per terminal pane).
//
// Output travels as events "terminal://{id}/data" (a string, cut only at UTF-8 character
// boundaries) and, once, "terminal://{id}/exit" (null). One reader thread per terminal
// reads the master side; it also waits on an eventfd that closing the terminal signals,
// so a background job that keeps the slave side open can never keep a closed terminal's
// reader (and its descriptors) alive, and the exit event always comes.
//
// Output is flow-controlled: what is readable at once is joined into one event of up to
// kTerminalEventLimit bytes, and while kTerminalBacklogLimit bytes of a terminal's events
// are still waiting to be delivered, its reader stops reading. A program that prints
// faster than the windows take it then blocks in its own writes, as in any terminal
// emulator, instead of filling the application's memory; the terminal's keys and its
// close still work, since neither waits on the reader.
//
// Every terminal carries a generation: a reader removes only its own entry, never a newer
// terminal that the interface opened under the same id after a close.
//
// Every shell is reaped: on close, on the end of its output and in close_all.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"
#include "core/base/result.hpp"
#include "core/env/env.hpp"

namespace tep_core::compute {

// Called once the event has been handed to the windows (or dropped); from any thread.
using TerminalDelivered = std::function<void()>;
// Sends an event to every window; false when it could not be sent. On true, `delivered`
// must be called exactly once, when the event is out of the sender's queue: a reader
// stops reading its terminal while too much of its output waits there.
using TerminalEventSink =
    std::function<bool(const std::string& event, const Json& payload, TerminalDelivered delivered)>;

// The most output bytes one data event carries, and the most a terminal's sent but not yet
// delivered events may hold before its reader pauses. A delivery counts only once the
// pane's emulator has parsed the event and the web process has answered, so the backlog
// must cover that round trip: with a few events in flight the pane waits idle between
// them.
inline constexpr std::size_t kTerminalEventLimit = 64 * 1024;
inline constexpr std::size_t kTerminalBacklogLimit = 1024 * 1024;

struct TerminalEventNames {
  std::string data;
  std::string exit;
};
// "terminal://{id}/data" and "terminal://{id}/exit", the id unchanged.
TerminalEventNames terminal_event_names(std::string_view id);

// Whether the window shell delivers an event of that name: not empty, and only letters and
// digits of any script and "-", "/", ":" and "_".
bool is_sendable_event_name(std::string_view name);

// Cuts the deliverable text off the pending bytes: everything up to the start of a
// character that is still incomplete at the end (at most three bytes are held back),
// decoded with every invalid sequence replaced by U+FFFD. The held-back tail stays in
// `pending`.
std::string take_utf8(std::string& pending);

struct TerminalOpen {
  std::string id;
  std::optional<std::string> cwd;
  std::uint16_t cols = 80;
  std::uint16_t rows = 24;
};

// What the agent probe needs of one terminal.
struct TerminalTarget {
  std::string id;
  std::optional<int> pid;
  std::optional<int> foreground_group;
};

class Terminals {
 public:
  explicit Terminals(TerminalEventSink sink);
  // Ends every terminal (close_all).
  ~Terminals();
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  // Starts the user's shell for an id that is not open; an open id is left as it is.
  // Holds the library's write admission while it works.
  [[nodiscard]] Status open(const env::Env& env, const TerminalOpen& request);
  // "no such terminal" for an id that is not open.
  [[nodiscard]] Status write(const std::string& id, std::string_view data);
  // Succeeds for an id that is not open.
  [[nodiscard]] Status resize(const std::string& id, std::uint16_t cols, std::uint16_t rows);
  // Ends the id's shell (hang-up, then a kill after about 200 ms) and reaps it, then
  // forgets the id's saved environment (even when the id was not open).
  void close(const env::Env& env, const std::string& id);
  // Ends and reaps every shell and waits (bounded) for their readers; saved environments
  // are kept. Safe to call twice.
  void close_all();

  // Every open terminal's shell process id.
  std::map<std::string, std::uint32_t> pids() const;
  std::vector<TerminalTarget> targets() const;

  // The table and the readers' bookkeeping, shared with every reader thread so that a
  // reader never outlives what it touches.
  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tep_core::compute
