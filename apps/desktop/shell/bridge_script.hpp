#pragma once
// The script every application page receives before its own scripts run: the
// page's side of the bridge (commands, events, channels).

namespace vexa_workbench::shell {

extern const char* const kBridgeScript;

}  // namespace vexa_workbench::shell
