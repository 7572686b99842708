#pragma once
// The connected-services beta switch, read by the relay and the engine start and reused by
// the connectors (which may include this folder, never the reverse).
#include "core/env/env.hpp"

namespace tep_core::cloud::composio {

// The switch's file in the application data directory.
inline constexpr const char* kBetaFile = "composio-beta.json";

// True only when the file can be read and its whole text is exactly "true", with no white
// space around it; a missing or unreadable file is false.
bool beta_enabled(const env::Env& env);

}  // namespace tep_core::cloud::composio
