#pragma once
// Who belongs to the agent session. The first authenticated connection claims it, further
// authenticated connections join while it is open, it closes when the last of them has
// gone, and once closed nobody joins again. A plain value: the socket server guards it with
// its session lock.
#include <cstdint>
#include <set>

namespace tep_computer_use {

struct ConnectionId {
  std::uint64_t raw = 0;
  auto operator<=>(const ConnectionId&) const = default;
};

enum class Registration { Rejected, Claimed, Retained };

enum class Authenticated { No, Yes };

class SessionOwnership {
 public:
  Registration register_connection(ConnectionId id, Authenticated authenticated);
  // True exactly when this call ended the session.
  bool disconnect(ConnectionId id);

  bool was_claimed() const { return was_claimed_; }
  bool session_closed() const { return session_closed_; }

 private:
  std::set<ConnectionId> authenticated_;
  bool was_claimed_ = false;
  bool session_closed_ = false;
};

}  // namespace tep_computer_use
