// The command map: one named wrapper per application command the interface calls,
// each with its exact argument object and its behaviour outside the desktop shell.
// Screens and stores call these, never the shell's bridge directly.
//
// Each subsystem keeps its wrappers in a file of its own beside this one, named like
// the backend command module it calls; a new subsystem adds its file and one line here,
// so the map stays whole for every importer of "bridge/commands".
export * from './acp';
export * from './agentAccounts';
export * from './agentTools';
export * from './app';
export * from './biome';
export * from './cloud';
export * from './compute';
export * from './connectors';
export * from './engineConfig';
export * from './gateway';
export * from './history';
export * from './instructionQueue';
export * from './lab';
export * from './projects';
export * from './provenance';
export * from './runs';
export * from './runtime';
export * from './terminal';
export * from './userAgents';
export * from './workspaceFiles';
