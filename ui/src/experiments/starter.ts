// Starting the conversations of the Bench: a new experiment conversation with the experiment
// agent, a draft with a prompt for the library's protocols, and continuing an experiment
// with its assistant. None of them writes an experiment file: the agent does, when asked.
import { clientFor, followFolder, startNewDraft } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { withoutTrailingSlash } from '../base/paths';
import { toast } from '../base/toastStore';
import { openDraftPane } from '../live/layout/address';
import { draftKeyOf } from '../shell/palettes/actions';
import { useUiStore } from '../shell/uiStore';
import { openRecordAssistant, originOf } from './assistant';
import { EXPERIMENT_AGENT, sayInConversation } from './experimentWindow';
import type { ExperimentRecord } from './records';

export const DEFAULT_EXPERIMENT_PROMPT = 'Create a new experiment from what we prepared here. I will say when I start the manipulation.';
export const NOT_SENT = 'This was not sent. Check that Quamor is connected, then try again.';
export const PAUSE_SENTENCE = "I'm pausing the manipulation.";

const same = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && withoutTrailingSlash(a) === withoutTrailingSlash(b);

export const recordFolderPath = (folder: string) => `experiments/${folder}`;
export const protocolFolderPath = (folder: string) => `protocols/${folder}`;

// The fixed prompts the Bench puts into the composer; the quotes are part of the text.
export const benchPrompts = {
  newProtocol: () => 'Add a protocol to the library, from what I describe here or from the document I attach: ',
  protocolFromExperiment: (title: string, folder: string) =>
    `Make a reusable protocol for the library from the experiment “${title}” (${recordFolderPath(folder)}). Leave the experiment as it is.`,
  experimentFromProtocol: (title: string, folder: string, version: string | number) =>
    `Prepare a new experiment from the protocol “${title}” (${protocolFolderPath(folder)}, version ${version}). I will say when I start the manipulation.`,
  editProtocol: (title: string, folder: string) => `Edit the protocol “${title}” of the library (${protocolFolderPath(folder)}): `,
  duplicateProtocol: (title: string, folder: string) =>
    `Duplicate the protocol “${title}” of the library (${protocolFolderPath(folder)}) as an independent copy.`,
  report: (title: string) => `Write the report of the experiment “${title}”.`,
  reportPrompt: (title: string, folder: string) => `Write the report of the experiment “${title}” (${recordFolderPath(folder)}).`,
};

function biomeOf(folder: string) {
  return useRuntimeStore.getState().projects.find((p) => same(p.path, folder) && p.importMode !== 'in-place' && !p.imported) ?? null;
}

const WARM_ATTEMPTS = 6;
const CREATE_ATTEMPTS = 4;

// A conversation of the engine in a biome folder, with its title and metadata.
export async function createExperimentSession(folder: string, title: string, metadata: Record<string, unknown>): Promise<string> {
  if (!useRuntimeStore.getState().projectsLoaded) await useRuntimeStore.getState().refreshProjects();
  if (!biomeOf(folder)) throw new Error('This biome is unavailable.');
  const { client, release } = followFolder(withoutTrailingSlash(folder));
  try {
    const engine = client ?? clientFor(folder);
    if (!engine) throw new Error('Connect to Quamor to open this conversation.');
    // The engine's first request in a folder it has not served yet waits while it loads the
    // folder, and its first conversation there while it prepares the folder's snapshots;
    // both can outlast a request's limit on a busy machine. The folder is read first (the
    // agent list, which changes nothing) until it answers, then a creation that timed out
    // is tried again, as the store does for its drafts: at worst an empty conversation is
    // left behind, never a second experiment.
    for (let attempt = 1; ; attempt++) {
      try {
        await engine.listAgents();
        break;
      } catch (error) {
        if (attempt >= WARM_ATTEMPTS) throw error;
      }
    }
    for (let attempt = 1; ; attempt++) {
      try {
        return await engine.createSession(title, metadata);
      } catch (error) {
        if (attempt >= CREATE_ATTEMPTS) throw error;
      }
    }
  } finally {
    release();
  }
}

export interface StartRequest {
  folder: string;
  agent: typeof EXPERIMENT_AGENT | null;
  prompt?: string;
}

let creating = false;

// What `BenchStarter` does: an experiment conversation made at once (one at a time), or a
// draft in the biome's folder with the prompt waiting in its composer.
export async function startOnBench(request: StartRequest, navigate: (to: string) => void): Promise<string | null> {
  try {
    if (request.agent === EXPERIMENT_AGENT) {
      if (creating) return null;
      creating = true;
      try {
        const id = await createExperimentSession(request.folder, 'New experiment', { experimentRoot: true });
        const rs = useRuntimeStore.getState();
        rs.setJobAgent(id, EXPERIMENT_AGENT);
        await rs.refreshSessions();
        navigate(`/live/${encodeURIComponent(id)}`);
        useUiStore.getState().setComposerDraft(request.prompt ?? DEFAULT_EXPERIMENT_PROMPT);
        return id;
      } finally {
        creating = false;
      }
    }
    if (!startNewDraft()) throw new Error('Wait for the current reply to finish before starting a new conversation.');
    const key = draftKeyOf(openDraftPane(true));
    const rs = useRuntimeStore.getState();
    rs.startDraft(key);
    await rs.startDraftInWorkspace(request.folder, key);
    rs.setJobAgent(key, request.agent ?? 'build');
    useUiStore.getState().setComposerDraft(request.prompt ?? '');
    navigate(request.agent === EXPERIMENT_AGENT ? '/experiment' : '/live');
    return key;
  } catch (error) {
    toast.error(error);
    return null;
  }
}

// Continues an experiment: with its assistant when it has a conversation, saying the
// sentence there; else a new experiment conversation holding the prompt.
export async function continueExperiment(record: ExperimentRecord, navigate: (to: string) => void, sentence?: string, prompt?: string): Promise<void> {
  const { client, release } = followFolder(withoutTrailingSlash(record.directory));
  let origin: string | null;
  try {
    origin = await originOf(record, client ?? clientFor(record.directory));
  } finally {
    release();
  }
  if (!origin) {
    const text = prompt ?? (sentence ? `${sentence}\n\n${record.title} (${recordFolderPath(record.folder)})` : undefined);
    await startOnBench({ folder: record.directory, agent: EXPERIMENT_AGENT, prompt: text }, navigate);
    return;
  }
  const assistant = await openRecordAssistant(record, origin, navigate);
  if (!sentence) return;
  const taken = await sayInConversation(assistant, sentence).catch(() => false);
  if (!taken) toast.error(NOT_SENT);
}
