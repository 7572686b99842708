#pragma once
// The origin under which a device credential may be kept.
#include <string>
#include <string_view>

#include "core/base/result.hpp"

namespace tep_core::cloud {

// The ASCII origin of `base_url` ("https://" + lower-case host, ":" + port unless 443)
// when it is an https address with no user name, password, path below "/", query or
// fragment (an empty query or fragment counts as present). Fails with "Invalid Quamor
// server origin" when it does not parse, else with the HTTPS-origin sentence.
[[nodiscard]] Result<std::string> validated_origin(std::string_view base_url);

}  // namespace tep_core::cloud
