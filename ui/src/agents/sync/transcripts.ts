// Transcripts published to the cloud: private transcripts of outside-agent conversations
// (readable on the person's other devices) and biome transcripts (readable by the biome's
// members), plus the removal of conversations of biomes this computer lost. The backend's
// commands come in as an argument, so every decision can be checked against a command layer
// written from their descriptions; a command that is not available yet only ends the pass
// with a logged reason.
import type { Block, Thread } from '../conversation/thread';
import { decidePublish, type RemoteTranscript } from './passes';
import { planRemoval, removalFolders, type PendingRemoval, type RemovableConversation } from './biome';
import { withoutTrailingSlash } from '../../base/paths';

// ---- the transcript of a thread ----

// A finished conversation as Markdown: the title, then the person's and the agent's words
// and the answers of exhaustive searches, nothing of the tool calls in between.
export function threadTranscript(title: string, blocks: Block[]): string {
  const parts: string[] = [`# ${title}`];
  for (const b of blocks) {
    if (b.kind === 'user' && b.text.trim()) parts.push(`## You\n\n${b.text.trim()}`);
    else if (b.kind === 'agent' && b.markdown.trim()) parts.push(`## Agent\n\n${b.markdown.trim()}`);
    else {
      // Exhaustive-search answers are kept too; their blocks carry the answer text.
      const other = b as { kind: string; answer?: unknown };
      if (other.kind === 'exhaustive' && typeof other.answer === 'string') parts.push(`## Exhaustive search\n\n${other.answer.trim()}`);
    }
  }
  return `${parts.join('\n\n')}\n`;
}

// Only a finished conversation is published: it has a user message and its last turn ended
// normally, in this window (its done line) or as read from history.
export function transcriptReady(thread: Thread | undefined): boolean {
  if (!thread || !thread.blocks.some((b) => b.kind === 'user')) return false;
  const last = thread.blocks[thread.blocks.length - 1];
  if (last?.kind === 'status-line') return last.tone === 'done';
  return thread.historyEnd === thread.blocks.length;
}

export const shortTitle = (title: string) => (title.replace(/\s+/g, ' ').trim() || 'Session').slice(0, 500);

// ---- private transcripts ----

// The outside agents whose conversations may be published: Claude Code and Codex.
export const KNOWN_ENGINE = /^cli-(claude-code|codex)(~|$)/;

const within = (path: string, folder: string) => path === withoutTrailingSlash(folder) || path.startsWith(`${withoutTrailingSlash(folder)}/`);

// A folder inside a project linked to a lab workspace belongs to that biome's members, not
// to the person's private history.
export const linkedToWorkspace = (folder: string | null | undefined, projects: { path: string; webWorkspaceId?: string | null }[]) =>
  !!folder && projects.some((p) => !!p.webWorkspaceId && within(folder, p.path));

export interface OwnedBinding {
  agentId: string;
  historyOwner?: string | null;
  parentSessionId?: string;
  experimentAssistant?: string;
  archived?: number;
  directory?: string;
}

// The conversations a pass publishes for this owner: their own root conversations with a
// known engine, not experiment assistants, not archived, in a folder that maps to the owner.
export function ownedConversations<B extends OwnedBinding>(
  owner: string,
  bindings: Record<string, B>,
  projects: { path: string; webWorkspaceId?: string | null }[],
): [string, B][] {
  return Object.entries(bindings).filter(
    ([, b]) =>
      b.historyOwner === owner &&
      !b.parentSessionId &&
      !b.experimentAssistant &&
      !b.archived &&
      KNOWN_ENGINE.test(b.agentId) &&
      !linkedToWorkspace(b.directory, projects),
  );
}

// Whether "Sync to my devices" may give a conversation to the owner: a root conversation of
// a known engine without an owner or experiment role, once the projects are known and its
// folder is not a biome's.
export function mayClaim(binding: OwnedBinding | undefined, projects: { path: string; webWorkspaceId?: string | null }[], projectsLoaded: boolean): boolean {
  if (!binding || binding.historyOwner || binding.parentSessionId || binding.experimentAssistant || !KNOWN_ENGINE.test(binding.agentId)) return false;
  return projectsLoaded && !linkedToWorkspace(binding.directory, projects);
}

export interface TranscriptConversation {
  id: string;
  engine: string;
  title: string;
  updated: number;
  busy(): boolean;
  transcript(): string | null;
  // The conversation still belongs to this owner, agent and folder.
  stillOwned(): boolean;
}

export interface TranscriptCommands {
  list(): Promise<{ scope?: string; transcripts?: { engine: string; sessionId: string; revision: string }[] }>;
  read(scope: string, engine: string, sessionId: string): Promise<RemoteTranscript | null>;
  publish(request: {
    scope: string;
    engine: string;
    sessionId: string;
    title: string;
    transcript: string;
    base: string | null;
  }): Promise<{ revision?: string }>;
}

export interface RevisionStore {
  get(key: string): string | null;
  set(key: string, revision: string): void;
}

export interface PassLog {
  published: string[];
  errors: string[];
}

// The publication cache of this app run: what was last published per conversation.
const published = new Map<string, { updated: number; title: string; revision: string }>();
export const forcedTranscripts = new Set<string>();

export async function privateTranscriptPass(
  owner: string,
  ownerStill: () => boolean,
  conversations: TranscriptConversation[],
  commands: TranscriptCommands,
  revisions: RevisionStore,
): Promise<PassLog> {
  const result: PassLog = { published: [], errors: [] };
  if (conversations.length === 0) return result;
  const listing = await commands.list();
  if (listing.scope !== owner) return result;
  const remote = new Map((listing.transcripts ?? []).map((t) => [`${t.engine}:${t.sessionId}`, t.revision]));
  for (const c of conversations) {
    if (!ownerStill()) break;
    if (c.busy()) continue;
    const title = shortTitle(c.title);
    const cacheKey = `${owner}:${c.engine}:${c.id}`;
    const cached = published.get(cacheKey);
    const remoteRevision = remote.get(`${c.engine}:${c.id}`) ?? null;
    const forced = forcedTranscripts.has(c.id);
    if (!forced && cached && cached.revision === remoteRevision && cached.updated === c.updated && cached.title === title) continue;
    try {
      const transcript = c.transcript();
      if (transcript === null || !c.stillOwned()) continue;
      const key = `quamor.private-transcript.${owner}.${c.engine}.${c.id}`;
      const decision = await decidePublish({ title, transcript }, revisions.get(key), remoteRevision, () => commands.read(owner, c.engine, c.id));
      if (decision.action === 'leave') continue;
      let revision: string;
      if (decision.action === 'store') revision = decision.revision;
      else {
        const answer = await commands.publish({ scope: owner, engine: c.engine, sessionId: c.id, title, transcript, base: decision.base });
        if (!answer.revision) throw new Error('The cloud did not answer a revision for this transcript.');
        revision = answer.revision;
        result.published.push(c.id);
      }
      revisions.set(key, revision);
      published.set(cacheKey, { updated: c.updated, title, revision });
      forcedTranscripts.delete(c.id);
    } catch (error) {
      result.errors.push(`${c.id}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return result;
}

// ---- biome transcripts ----

export interface BiomeCommands {
  sync(): Promise<{ changed?: boolean; removed?: string[]; deleted?: string[]; writable?: string[]; errors?: string[] }>;
  threads(biomeId: string): Promise<{ sessionId: string; revision: string; mine?: boolean; engine?: string }[]>;
  thread(biomeId: string, sessionId: string): Promise<RemoteTranscript | null>;
  publish(
    biomeId: string,
    request: { sessionId: string; title: string; engine: string; transcript: string; base: string | null },
  ): Promise<{ revision?: string }>;
}

export interface BiomeConversation {
  id: string;
  directory: string;
  engine: string;
  title: string;
  idle(): boolean;
  transcript(): string | null;
}

export interface BiomeHooks {
  folderOf(biomeId: string): string | null;
  refreshProjects(): Promise<void>;
  notice(kind: 'removed' | 'deleted', name: string): void;
  deletedBiomes(): void;
  // Told why a conversation in a writable biome's folder was not published on this pass.
  skipped?(biomeId: string, sessionId: string, reason: string): void;
}

const inside = (path: string, folder: string) => path === folder || path.startsWith(`${withoutTrailingSlash(folder)}/`);

export async function biomePublishPass(
  conversations: BiomeConversation[],
  commands: BiomeCommands,
  hooks: BiomeHooks,
  revisions: RevisionStore,
): Promise<PassLog> {
  const result: PassLog = { published: [], errors: [] };
  const synced = await commands.sync();
  if (synced.changed) await hooks.refreshProjects();
  for (const name of synced.removed ?? []) hooks.notice('removed', name);
  for (const name of synced.deleted ?? []) hooks.notice('deleted', name);
  if ((synced.deleted ?? []).length) hooks.deletedBiomes();
  result.errors.push(...(synced.errors ?? []));
  for (const biome of synced.writable ?? []) {
    const folder = hooks.folderOf(biome);
    if (!folder) {
      hooks.skipped?.(biome, '', 'this computer lists no project of the biome');
      continue;
    }
    try {
      const listed = new Map((await commands.threads(biome)).map((t) => [t.sessionId, t]));
      for (const c of conversations) {
        if (!inside(c.directory, folder)) continue;
        if (!c.idle()) {
          hooks.skipped?.(biome, c.id, 'it is at work');
          continue;
        }
        const theirs = listed.get(c.id);
        // Someone else's thread, or one another engine wrote, is never published over.
        if (theirs && (theirs.mine === false || (theirs.engine && theirs.engine !== c.engine))) continue;
        const transcript = c.transcript();
        if (transcript === null || !c.idle()) {
          hooks.skipped?.(biome, c.id, 'its last turn has not finished in this window');
          continue;
        }
        const title = shortTitle(c.title);
        const key = `quamor.biome.revision.${biome}.${c.id}`;
        const decision = await decidePublish({ title, transcript }, revisions.get(key), theirs?.revision ?? null, () => commands.thread(biome, c.id));
        if (decision.action === 'leave') continue;
        if (decision.action === 'store') revisions.set(key, decision.revision);
        else {
          const answer = await commands.publish(biome, { sessionId: c.id, title, engine: c.engine, transcript, base: decision.base });
          if (answer.revision) revisions.set(key, answer.revision);
          result.published.push(c.id);
        }
      }
    } catch (error) {
      result.errors.push(`${biome}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return result;
}

// ---- removals ----

export interface RemovalCommands {
  removals(): Promise<PendingRemoval[]>;
  projectPaths(): Promise<string[]>;
  conversations(folders: string[]): Promise<(RemovableConversation & { agent: boolean; owned: boolean })[]>;
  remove(id: string): Promise<void>;
  forgetCloud(id: string): Promise<void>;
  forgetTranscript(id: string): Promise<void>;
  finish(id: string): Promise<boolean>;
  log(line: string): void;
}

// Takes the conversations of lost biomes off this computer; a conversation still at work
// stays until a later pass finds it idle, and the removal is finished only when none is left.
export async function removalPass(commands: RemovalCommands): Promise<{ finished: string[] }> {
  const finished: string[] = [];
  const removals = await commands.removals();
  if (removals.length === 0) return { finished };
  const paths = await commands.projectPaths();
  for (const removal of removals) {
    try {
      const folders = removalFolders(removal, paths);
      const found = await commands.conversations(folders);
      const plan = planRemoval(removal, folders, found);
      let left = plan.waiting.length;
      for (const id of plan.remove) {
        const c = found.find((x) => x.id === id);
        try {
          if (removal.deleted && c) {
            if (!c.agent) await commands.forgetCloud(id);
            else if (c.owned) await commands.forgetTranscript(id);
          }
          await commands.remove(id);
        } catch (error) {
          left += 1;
          commands.log(`biome ${removal.id}: removing conversation ${id}: ${error instanceof Error ? error.message : String(error)}`);
        }
      }
      if (left === 0 && (await commands.finish(removal.id))) finished.push(removal.id);
    } catch (error) {
      commands.log(`biome ${removal.id}: removing its conversations: ${error instanceof Error ? error.message : String(error)}`);
    }
  }
  return { finished };
}
