#include "native/computer-use-macos/core/session_ownership.hpp"

namespace tep_computer_use {

Registration SessionOwnership::register_connection(ConnectionId id, Authenticated authenticated) {
  if (authenticated == Authenticated::No || session_closed_) return Registration::Rejected;
  if (!authenticated_.insert(id).second) return Registration::Rejected;
  if (was_claimed_) return Registration::Retained;
  was_claimed_ = true;
  return Registration::Claimed;
}

bool SessionOwnership::disconnect(ConnectionId id) {
  if (authenticated_.erase(id) == 0) return false;
  if (!was_claimed_ || !authenticated_.empty()) return false;
  session_closed_ = true;
  return true;
}

}  // namespace tep_computer_use
