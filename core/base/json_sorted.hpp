#pragma once
// The key-sorted compact form, apart from core/base/json.hpp so that the many files that
// read and write JSON do not depend on it; defined beside the other forms in json.cpp.
#include <string>

#include "core/base/json.hpp"

namespace tep_core::json {

// The compact form with every object's members written in byte order of their keys
// (equal keys, which parsing never yields, in their stored order), without reordering
// the value itself.
std::string dump_sorted(const Json& value);

}  // namespace tep_core::json
