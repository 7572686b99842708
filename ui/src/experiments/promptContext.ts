// What a prompt of an experiment conversation carries for the engine's experiment agent:
// the assistant of one record is held to that record, and an ordinary biome conversation
// learns how to open a record that remembers it. The conversation store asks here once per
// send; a refusal is the sentence the send fails with.
import { useRuntimeStore } from '../agents/runtimeStore';
import { isChatFolder } from '../agents/conversation/workspaces';
import { withoutTrailingSlash } from '../base/paths';
import { useUiStore } from '../shell/uiStore';
import { EXPERIMENT_AGENT, experimentBinding, type ExperimentBinding } from './experimentWindow';
import { currentRecord } from './records';

export const UNAVAILABLE = 'The experiment assistant is unavailable.';
export const MOVED = 'The experiment moved. Reopen its record.';

export const boundContext = (b: Pick<ExperimentBinding, 'experimentId' | 'folder'>) =>
  `Work only on experiment ${JSON.stringify(b.experimentId)} in ${JSON.stringify(`experiments/${b.folder}`)}. ` +
  'Confirm its identity with experiment-tracking before recording a fact. Opening this conversation does not resume the manipulation.';

export const creationContext = (sessionId: string) =>
  `If asked to create an experiment, use experiment-tracking to create a new record with --conversation ${JSON.stringify(sessionId)}. ` +
  'Keep the manipulation paused until the researcher starts it.';

// Everything the rule looks at, gathered by the caller so the rule itself stays a table.
export interface ContextFacts {
  sessionId: string;
  draft: boolean;
  binding: ExperimentBinding | null;
  // The agent that answers the turn: the conversation's job agent, else none.
  turnAgent: string | null;
  chat: boolean;
  // The conversation's folder is a biome that was not imported in place.
  biome: boolean;
  // The binding's biome is such a biome (checked apart: a binding names its own folder).
  bindingBiome: boolean;
  experimentsOn: boolean;
  // The folder that holds the bound experiment now, or null when it no longer reads as one.
  recordFolder(): Promise<string | null>;
}

export type ContextAnswer = { context: string | null } | { refusal: string };

export async function decideContext(f: ContextFacts): Promise<ContextAnswer> {
  if (f.binding) {
    if (f.turnAgent !== EXPERIMENT_AGENT || !f.bindingBiome) return { refusal: UNAVAILABLE };
    if ((await f.recordFolder()) !== f.binding.folder) return { refusal: MOVED };
    return { context: boundContext(f.binding) };
  }
  if (!f.draft && !f.chat && f.turnAgent === null && f.biome && f.experimentsOn) return { context: creationContext(f.sessionId) };
  return { context: null };
}

const sameFolder = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && withoutTrailingSlash(a) === withoutTrailingSlash(b);

function isBiome(folder: string | null | undefined): boolean {
  return useRuntimeStore.getState().projects.some((p) => sameFolder(p.path, folder) && p.importMode !== 'in-place' && !p.imported);
}

// The context of one send to the engine, from the store's current state. The turn agent is
// the conversation's job agent: an assistant gets the experiment agent as its job agent
// when it is created, found or restored.
export async function experimentPromptContext(sessionId: string | null, draftKey: string): Promise<ContextAnswer> {
  const rs = useRuntimeStore.getState();
  const key = sessionId ?? draftKey;
  const row = sessionId ? rs.sessions.find((s) => s.id === sessionId) : undefined;
  const binding = sessionId ? experimentBinding(sessionId) : null;
  const folder = row?.directory ?? rs.draftWorkspaces[key] ?? null;
  const space = (row?.metadata?.vexa as { space?: string } | undefined)?.space;
  return decideContext({
    sessionId: sessionId ?? '',
    draft: !sessionId,
    binding,
    turnAgent: rs.sessionJobAgents[key] ?? null,
    chat: space === 'chat' || (space !== 'work' && !!folder && isChatFolder(folder)),
    biome: isBiome(folder),
    bindingBiome: !!binding && isBiome(binding.directory),
    experimentsOn: useUiStore.getState().betaExperimentsEnabled,
    recordFolder: async () => (binding ? ((await currentRecord(binding.directory, binding.experimentId).catch(() => null))?.folder ?? null) : null),
  });
}
