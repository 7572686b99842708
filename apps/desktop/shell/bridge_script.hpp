#pragma once
// The scripts every application page receives before its own scripts run: the page's
// side of the bridge (commands, events, channels), and the door its commands take into
// the shell, which lives in a script world of its own.

namespace vexa_workbench::shell {

extern const char* const kBridgeScript;

// The script world that alone holds the shell's command handler, and the handler's name.
// No page script runs in that world: only kCommandDoorScript, in the top frame.
extern const char* const kCommandWorld;
extern const char* const kCommandHandler;
extern const char* const kCommandDoorScript;

}  // namespace vexa_workbench::shell
