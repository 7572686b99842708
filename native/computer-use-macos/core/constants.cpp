#include "native/computer-use-macos/core/constants.hpp"

#include <algorithm>

namespace tep_computer_use {

bool is_blocked_bundle_id(std::string_view bundle_id) {
  return std::find(kBlockedBundleIds.begin(), kBlockedBundleIds.end(), bundle_id) !=
         kBlockedBundleIds.end();
}

}  // namespace tep_computer_use
