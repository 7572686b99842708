// Private and biome transcripts and biome removals against a command layer written from the
// backend's descriptions: what is published, what is left alone, and what waits.
import { describe, expect, test } from 'vitest';
import type { HistoryMessage } from '../engine/types';
import { historyToThread, type Block } from '../conversation/thread';
import { transcriptRevision } from './passes';
import {
  biomePublishPass,
  mayClaim,
  ownedConversations,
  privateTranscriptPass,
  removalPass,
  threadTranscript,
  transcriptReady,
  type OwnedBinding,
  type RevisionStore,
  type TranscriptCommands,
} from './transcripts';

const finished: Block[] = [
  { kind: 'user', text: 'Plot the data' },
  { kind: 'tool-call', title: 'python plot.py', status: 'success', tool: 'bash' },
  { kind: 'agent', markdown: 'Here is the plot.' },
  { kind: 'status-line', text: 'Done', tone: 'done' },
];

// A conversation read from history, after a restart or a pull from the cloud, has no done
// line: its last turn ending well makes it ready all the same, until something is added.
describe('a finished conversation', () => {
  const asked: HistoryMessage = { role: 'user', id: 'u', created: 1, parts: [{ type: 'text', text: 'Plot the data' }] };
  const answer = (extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
    role: 'assistant',
    id: 'a',
    created: 2,
    completed: 3,
    parts: [{ type: 'text', text: 'Here is the plot.' }],
    ...extra,
  });
  const read = historyToThread([asked, answer()]);
  test.each([
    ['a live turn that ended with its done line', { blocks: finished, index: {}, loaded: true }, true],
    ['a turn read from history that ended well', read, true],
    ['one read from history, then a new prompt added', { ...read, blocks: [...read.blocks, { kind: 'user', text: 'More' } as Block] }, false],
    ['one read from history, then its done line', { ...read, blocks: [...read.blocks, { kind: 'status-line', text: 'Done', tone: 'done' } as Block] }, true],
    ['a turn read from history that was interrupted', historyToThread([asked, answer({ error: 'The operation was aborted.' })]), false],
    ['a turn read from history still being answered', historyToThread([asked, answer({ completed: undefined })]), false],
    ['a prompt read from history with no answer yet', historyToThread([asked]), false],
    ['a live turn mid-stream', { blocks: finished.slice(0, 3), index: {}, loaded: true }, false],
  ])('%s: ready %s', (_name, thread, ready) => {
    expect(transcriptReady(thread)).toBe(ready);
  });
});

function memory(): RevisionStore & { map: Map<string, string> } {
  const map = new Map<string, string>();
  return { map, get: (k) => map.get(k) ?? null, set: (k, v) => void map.set(k, v) };
}

// A cloud that keeps transcripts by engine and conversation, with revisions as it answers them.
function cloud(scope = 'owner-1') {
  const kept = new Map<string, { title: string; transcript: string; revision: string }>();
  const calls: string[] = [];
  const commands: TranscriptCommands = {
    list: async () => ({ scope, transcripts: [...kept].map(([k, v]) => ({ engine: k.split(':')[0], sessionId: k.split(':')[1], revision: v.revision })) }),
    read: async (_s, engine, id) => kept.get(`${engine}:${id}`) ?? null,
    publish: async (r) => {
      calls.push(`publish ${r.sessionId} base=${r.base}`);
      const revision = await transcriptRevision(r.title, r.transcript);
      kept.set(`${r.engine}:${r.sessionId}`, { title: r.title, transcript: r.transcript, revision });
      return { revision };
    },
  };
  return { commands, kept, calls };
}

const conversation = (id: string, blocks: Block[], extra: Partial<{ busy: boolean; updated: number; owned: boolean }> = {}) => ({
  id,
  engine: 'claude-code',
  title: `Title ${id}`,
  updated: extra.updated ?? 1,
  busy: () => extra.busy === true,
  transcript: () => (transcriptReady({ blocks, index: {}, loaded: true }) ? threadTranscript(`Title ${id}`, blocks) : null),
  stillOwned: () => extra.owned !== false,
});

describe('private transcript ownership', () => {
  const projects = [
    { path: '/w/biome', webWorkspaceId: 'ws-1' },
    { path: '/w/plain', webWorkspaceId: null },
  ];
  const base: OwnedBinding = { agentId: 'cli-claude-code~acct', historyOwner: 'me', directory: '/w/plain/x' };
  const cases: [string, Partial<OwnedBinding>, boolean][] = [
    ['an owned root conversation of Claude Code', {}, true],
    ['Codex without an account', { agentId: 'cli-codex' }, true],
    ['another owner', { historyOwner: 'them' }, false],
    ['a delegated child', { parentSessionId: 'p' }, false],
    ['an experiment assistant', { experimentAssistant: 'exp' }, false],
    ['an archived conversation', { archived: 5 }, false],
    ['an engine that is not known', { agentId: 'gemini~a' }, false],
    ['a folder inside a biome', { directory: '/w/biome/run' }, false],
    ['a folder that only starts like a biome', { directory: '/w/biome-old' }, true],
  ];
  test.each(cases)('published for the owner: %s → %s', (_name, change, expected) => {
    expect(ownedConversations('me', { c: { ...base, ...change } }, projects).length === 1).toBe(expected);
  });

  test.each([
    ['an unowned root conversation', { historyOwner: null }, true, true],
    ['before the projects are known', { historyOwner: null }, false, false],
    ['one already owned', {}, true, false],
    ['one in a biome', { historyOwner: null, directory: '/w/biome' }, true, false],
    ['an experiment assistant', { historyOwner: null, experimentAssistant: 'e' }, true, false],
  ] as [string, Partial<OwnedBinding>, boolean, boolean][])('claimed for the owner: %s → %s', (_name, change, loaded, expected) => {
    expect(mayClaim({ ...base, ...change }, projects, loaded)).toBe(expected);
  });
});

describe('private transcripts', () => {
  test('publish finished conversations once, skip busy and unfinished ones, and leave a copy edited elsewhere', async () => {
    const { commands, kept, calls } = cloud();
    const revisions = memory();
    const unfinished = finished.slice(0, 3);
    const all = [
      conversation('a', finished),
      conversation('b', finished, { busy: true }),
      conversation('c', unfinished),
      conversation('d', finished, { owned: false }),
    ];
    await privateTranscriptPass('owner-1', () => true, all, commands, revisions);
    expect(calls).toEqual(['publish a base=null']);
    expect(kept.get('claude-code:a')?.transcript).toBe('# Title a\n\n## You\n\nPlot the data\n\n## Agent\n\nHere is the plot.\n');
    // Nothing changed: the next pass publishes nothing.
    await privateTranscriptPass('owner-1', () => true, all, commands, revisions);
    expect(calls).toHaveLength(1);
    // Another device rewrote it: a local transcript that does not extend theirs is left alone.
    const theirs = { title: 'Title a', transcript: '# Title a\n\n## You\n\nSomething else\n', revision: 'rev-elsewhere' };
    kept.set('claude-code:a', theirs);
    const more = [...finished, { kind: 'user', text: 'And a table' } as Block, { kind: 'agent', markdown: 'Table.' } as Block, finished[3]];
    await privateTranscriptPass('owner-1', () => true, [conversation('a', more, { updated: 2 })], commands, revisions);
    expect(kept.get('claude-code:a')).toBe(theirs);
    // One that only extends theirs is published on top of it.
    kept.set('claude-code:a', { title: 'Title a', transcript: threadTranscript('Title a', finished), revision: 'rev-other' });
    await privateTranscriptPass('owner-1', () => true, [conversation('a', more, { updated: 3 })], commands, revisions);
    expect(calls.at(-1)).toBe('publish a base=rev-other');
  });

  test('a listing for another owner publishes nothing, and an owner change ends the pass', async () => {
    const other = cloud('owner-2');
    await privateTranscriptPass('owner-1', () => true, [conversation('a', finished)], other.commands, memory());
    expect(other.calls).toEqual([]);
    const mine = cloud();
    let checks = 0;
    await privateTranscriptPass('owner-1', () => (checks += 1) < 2, [conversation('a', finished), conversation('b', finished)], mine.commands, memory());
    expect(mine.calls).toEqual(['publish a base=null']);
  });
});

describe('biome transcripts', () => {
  test("publish the biome's idle conversations, never over a member's thread, and report lost biomes", async () => {
    const published: string[] = [];
    const notices: string[] = [];
    let deleted = 0;
    const result = await biomePublishPass(
      [
        { id: 'mine', directory: '/b/one', engine: 'opencode', title: 'Mine', idle: () => true, transcript: () => threadTranscript('Mine', finished) },
        { id: 'theirs', directory: '/b/one/sub', engine: 'opencode', title: 'T', idle: () => true, transcript: () => threadTranscript('T', finished) },
        { id: 'running', directory: '/b/one', engine: 'opencode', title: 'R', idle: () => false, transcript: () => threadTranscript('R', finished) },
        { id: 'outside', directory: '/elsewhere', engine: 'opencode', title: 'O', idle: () => true, transcript: () => threadTranscript('O', finished) },
      ],
      {
        sync: async () => ({ changed: false, removed: ['Old lab'], deleted: ['Gone lab'], writable: ['b1', 'b2'], errors: [] }),
        threads: async (id) => {
          if (id === 'b2') throw new Error('The biome is not available yet.');
          return [{ sessionId: 'theirs', revision: 'r1', mine: false, engine: 'opencode' }];
        },
        thread: async () => null,
        publish: async (_id, r) => {
          published.push(`${r.sessionId} ${r.engine} base=${r.base}`);
          return { revision: 'r-new' };
        },
      },
      {
        folderOf: (id) => (id === 'b1' ? '/b/one' : '/b/two'),
        refreshProjects: async () => {},
        notice: (kind, name) => void notices.push(`${kind} ${name}`),
        deletedBiomes: () => void (deleted += 1),
      },
      memory(),
    );
    expect(published).toEqual(['mine opencode base=null']);
    expect(notices).toEqual(['removed Old lab', 'deleted Gone lab']);
    expect(deleted).toBe(1);
    expect(result.errors).toEqual(['b2: The biome is not available yet.']);
  });
});

describe('biome removals', () => {
  test('idle conversations go, a running one waits, and the removal finishes only when none is left', async () => {
    const log: string[] = [];
    let running = true;
    const pass = () =>
      removalPass({
        removals: async () => [{ id: 'r1', path: '/b/new', movedFrom: ['/b/old'], at: 100, deleted: true }],
        projectPaths: async () => ['/p/other'],
        conversations: async () => [
          { id: 'e1', directory: '/b/old/x', created: 50, busy: false, agent: false, owned: false },
          { id: 'a1', directory: '/b/new', created: 60, busy: running, agent: true, owned: true },
          { id: 'late', directory: '/b/new', created: 200, busy: false, agent: false, owned: false },
        ],
        remove: async (id) => void log.push(`remove ${id}`),
        forgetCloud: async (id) => void log.push(`forget cloud ${id}`),
        forgetTranscript: async (id) => void log.push(`forget transcript ${id}`),
        finish: async (id) => (log.push(`finish ${id}`), true),
        log: (line) => void log.push(line),
      });
    expect(await pass()).toEqual({ finished: [] });
    expect(log).toEqual(['forget cloud e1', 'remove e1']);
    running = false;
    log.length = 0;
    expect(await pass()).toEqual({ finished: ['r1'] });
    expect(log).toEqual(['forget cloud e1', 'remove e1', 'forget transcript a1', 'remove a1', 'finish r1']);
  });
});
