#pragma once
// What the connectors hand to the subsystems below them at assembly.
#include "core/cloud/links.hpp"

namespace tep_core::connectors {

// The relayed Drive requests are answered by the Drive reader with the application's own
// Google token.
void link_connectors(cloud::Links& links);

}  // namespace tep_core::connectors
