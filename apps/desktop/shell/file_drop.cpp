/*
 * Turns a drag's motion, leave, drop and data calls into page events, and reads local paths from
 * the address list. A first motion or a drop only changes state and has the caller fetch the list;
 * data then sends the enter or drop event with the last stored position. A leave is only a flag,
 * which a later motion or drop clears before settle_leave can act on it.
 */
#include "apps/desktop/shell/file_drop.hpp"

#include "core/base/text.hpp"

namespace vexa_workbench::shell {

using tep_core::Json;

std::vector<std::string> local_paths_of_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // With no line break left, end is npos and substr takes the whole rest, so an unterminated
    // last line still counts.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    constexpr std::string_view kScheme = "file://";
    if (line.size() < kScheme.size() ||
        tep_core::to_lower_ascii(line.substr(0, kScheme.size())) != kScheme) {
      continue;
    }
    std::string_view rest = line.substr(kScheme.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) continue;
    const std::string host = tep_core::to_lower_ascii(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") continue;
    std::string path = tep_core::percent_decode(rest.substr(slash));
    // Checked after decoding, because %00 becomes a NUL byte only there.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) continue;
    paths.push_back(std::move(path));
  }
  return paths;
}

Json FileDropTracker::position(double x, double y) { return Json{{"x", x}, {"y", y}}; }

void FileDropTracker::reset() {
  state_ = State::Idle;
  leave_pending_ = false;
  paths_.clear();
}

bool FileDropTracker::motion(double x, double y) {
  x_ = x;
  y_ = y;
  leave_pending_ = false;
  switch (state_) {
    case State::Idle:
      state_ = State::Entering;
      return true;
    case State::Over:
      emit_(kDragOver, Json{{"position", position(x, y)}});
      return false;
    default:
      return false;
  }
}

void FileDropTracker::leave() {
  if (state_ == State::Entering || state_ == State::Over) leave_pending_ = true;
}

void FileDropTracker::settle_leave() {
  if (!leave_pending_ || state_ == State::Dropping) return;
  // Read before reset sets Idle; a drag left while still Entering ends silently, as no enter event
  // was sent.
  const bool entered = state_ == State::Over;
  reset();
  if (entered) emit_(kDragLeave, Json::object());
}

bool FileDropTracker::drop(double x, double y) {
  x_ = x;
  y_ = y;
  leave_pending_ = false;
  state_ = State::Dropping;
  return true;
}

void FileDropTracker::data(std::string_view uri_list) {
  switch (state_) {
    case State::Entering: {
      paths_ = local_paths_of_uri_list(uri_list);
      state_ = State::Over;
      emit_(kDragEnter, Json{{"paths", paths_}, {"position", position(x_, y_)}});
      // A leave that came while the list was on its way is settled by the idle call.
      break;
    }
    case State::Dropping: {
      auto paths = local_paths_of_uri_list(uri_list);
      // Leaves x_ and y_ alone, so the event below still carries the drop position.
      reset();
      emit_(kDragDrop, Json{{"paths", std::move(paths)}, {"position", position(x_, y_)}});
      break;
    }
    default:
      break;
  }
}

}  // namespace vexa_workbench::shell
