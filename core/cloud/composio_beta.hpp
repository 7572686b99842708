#pragma once
// The connected-services beta switch: a file in the data folder that the connectors'
// settings write, read here because the relay and the engine start need it and the
// connectors may include the cloud account, never the reverse.
#include "core/env/env.hpp"

namespace tep_core::cloud::composio {

// True only when `composio-beta.json` in the data folder reads exactly "true" (no white
// space around it); a missing or unreadable file reads as off.
bool beta_enabled(const env::Env& env);

}  // namespace tep_core::cloud::composio
