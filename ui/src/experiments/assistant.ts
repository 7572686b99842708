// The experiment assistant of one record: a conversation of the engine's experiment agent,
// marked in its metadata with the experiment it works on, found again or created once.
import { followFolder } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import type { EngineClient } from '../agents/engine/client';
import { withoutTrailingSlash } from '../base/paths';
import { currentRecord, type ExperimentRecord } from './records';
import { EXPERIMENT_AGENT, bindAssistant, experimentWindowAvailable, openExperimentWindow, type ExperimentBinding } from './experimentWindow';

const same = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && withoutTrailingSlash(a) === withoutTrailingSlash(b);

// Concurrent requests for one experiment share one search-or-create, so one interface
// never gives an experiment two assistants.
const inFlight = new Map<string, Promise<string>>();

export function findOrCreateAssistant(
  client: Pick<EngineClient, 'querySessions' | 'createSession'>,
  record: ExperimentRecord,
  origin: string,
): Promise<string> {
  const key = `${withoutTrailingSlash(record.directory)}\u0000${record.id}\u0000opencode`;
  const running = inFlight.get(key);
  if (running) return running;
  const work = (async () => {
    const found = await client.querySessions({ search: record.id, experimentAssistant: record.id, archived: true });
    const mine = found.find((s) => same(s.directory, record.directory));
    const binding: ExperimentBinding = { directory: withoutTrailingSlash(record.directory), folder: record.folder, experimentId: record.id, origin };
    if (mine) {
      bindAssistant(mine.id, binding);
      useRuntimeStore.getState().setJobAgent(mine.id, EXPERIMENT_AGENT);
      return mine.id;
    }
    const id = await client.createSession(record.id, { experimentAssistant: record.id, originSessionId: origin, experimentFolder: record.folder });
    bindAssistant(id, binding);
    useRuntimeStore.getState().setJobAgent(id, EXPERIMENT_AGENT);
    return id;
  })().finally(() => inFlight.delete(key));
  inFlight.set(key, work);
  return work;
}

// The record's own conversation in its folder: a known one first, else the engine's answer
// for each listed id in turn ("not found" is skipped, any other failure ends the search),
// never an assistant conversation.
export async function originOf(
  record: Pick<ExperimentRecord, 'conversationIds' | 'directory'>,
  client: Pick<EngineClient, 'sessionInfo'> | null,
  known: readonly { id: string; directory?: string | null }[] = useRuntimeStore.getState().sessions,
): Promise<string | null> {
  for (const id of record.conversationIds) if (known.some((s) => s.id === id && same(s.directory, record.directory))) return id;
  if (!client) return null;
  for (const id of record.conversationIds) {
    let info;
    try {
      info = await client.sessionInfo(id);
    } catch (error) {
      if ((error as { status?: number }).status === 404) continue;
      throw error;
    }
    const vexa = (info.metadata as { vexa?: { experimentAssistant?: unknown } } | undefined)?.vexa;
    if (same(info.directory, record.directory) && !vexa?.experimentAssistant) return id;
  }
  return null;
}

export async function openRecordAssistant(record: ExperimentRecord, origin: string | null, navigate: (to: string) => void): Promise<string> {
  // A record opened straight from its address (a reload, a link from another window) comes
  // before any screen has listed the biomes: they are read first, or every biome would
  // read as unavailable.
  if (!useRuntimeStore.getState().projectsLoaded) await useRuntimeStore.getState().refreshProjects();
  const projects = useRuntimeStore.getState().projects;
  if (!projects.some((p) => same(p.path, record.directory) && p.importMode !== 'in-place' && !p.imported)) throw new Error('This biome is unavailable.');
  // The biome's own engine client, held open while the assistant is looked for.
  const { client, release } = followFolder(record.directory);
  let id: string;
  try {
    const from = origin ?? (await originOf(record, client));
    if (!from || !record.conversationIds.includes(from)) throw new Error('The original conversation is unavailable in this biome.');
    const now = await currentRecord(record.directory, record.id).catch(() => null);
    if (!now || now.folder !== record.folder || !now.conversationIds.includes(from)) throw new Error('The experiment moved. Reopen its record.');
    if (!client) throw new Error('Connect to Quamor to open the assistant.');
    id = await findOrCreateAssistant(client, now, from);
  } finally {
    release();
  }
  if (experimentWindowAvailable(id)) await openExperimentWindow(id);
  else navigate(`/experiment/${encodeURIComponent(id)}?assistant=1`);
  return id;
}
