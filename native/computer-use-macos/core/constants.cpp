/*
 * Linear, exact searches where reaching end() means not blocked; since queries are checked against
 * the first list alone, "Seahorse" passes as a query yet is blocked as an identity.
 */
#include "native/computer-use-macos/core/constants.hpp"

#include <algorithm>

namespace tep_computer_use {

bool is_blocked_bundle_id(std::string_view bundle_id) {
  return std::find(kBlockedBundleIds.begin(), kBlockedBundleIds.end(), bundle_id) !=
             kBlockedBundleIds.end() ||
         std::find(kBlockedLinuxIds.begin(), kBlockedLinuxIds.end(), bundle_id) !=
             kBlockedLinuxIds.end();
}

bool is_blocked_query(std::string_view query) {
  return std::find(kBlockedBundleIds.begin(), kBlockedBundleIds.end(), query) !=
         kBlockedBundleIds.end();
}

}  // namespace tep_computer_use
