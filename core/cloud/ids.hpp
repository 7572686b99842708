#pragma once
// Identifier forms shared by the cloud account and everything that names cloud objects.
#include <string_view>

namespace tep_core::cloud {

// True for exactly 36 characters with a hyphen at offsets 8, 13, 18 and 23 and a
// hexadecimal digit (either case) everywhere else.
bool is_uuid(std::string_view text);

}  // namespace tep_core::cloud
