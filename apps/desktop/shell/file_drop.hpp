#pragma once
// Files dropped on a window from the file manager. GTK delivers them as a drag of a
// `text/uri-list`; the shell takes such drags away from the web view and tells the page with
// its own drag events, so the page learns the files' paths (a web page never sees them):
//   "window:drag-enter" {paths, position}, "window:drag-over" {position},
//   "window:drag-drop" {paths, position}, "window:drag-leave" {}.
// The state machine here is free of GTK so that drops can be played in tests.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.hpp"

namespace vexa_workbench::shell {

inline constexpr const char* kDragEnter = "window:drag-enter";
inline constexpr const char* kDragOver = "window:drag-over";
inline constexpr const char* kDragDrop = "window:drag-drop";
inline constexpr const char* kDragLeave = "window:drag-leave";

// The local paths of a `text/uri-list`: lines ending in CR LF (a bare LF is accepted), "#"
// lines are comments, only `file:` addresses on this computer count (no host or
// "localhost"), percent-escapes are decoded, and a path that is not absolute or holds a NUL
// byte is left out.
std::vector<std::string> local_paths_of_uri_list(std::string_view text);

class FileDropTracker {
 public:
  using Emit = std::function<void(const char* event, const tep_core::Json& payload)>;
  explicit FileDropTracker(Emit emit) : emit_(std::move(emit)) {}

  // A drag with an address list moved over the window. True when the caller must now ask
  // for the list (the first motion of a drag): the enter event waits for the paths.
  bool motion(double x, double y);
  // The pointer left the window. GTK also sends this right before a drop, so the leave
  // event is only sent by `settle_leave`, called once the main loop is idle again.
  void leave();
  void settle_leave();
  // The drag was dropped. True when the caller must ask for the list.
  bool drop(double x, double y);
  // The address list the caller asked for arrived.
  void data(std::string_view uri_list);
  bool dropping() const { return state_ == State::Dropping; }

 private:
  enum class State { Idle, Entering, Over, Dropping };
  static tep_core::Json position(double x, double y);
  void reset();

  Emit emit_;
  State state_ = State::Idle;
  bool leave_pending_ = false;
  std::vector<std::string> paths_;
  double x_ = 0, y_ = 0;
};

}  // namespace vexa_workbench::shell
