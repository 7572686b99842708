import { describe, expect, test, vi } from 'vitest';
import type { SessionSummary } from '../../agents/engine/types';
import type { Thread } from '../../agents/conversation/thread';
import { paneRoads, type PaneHost } from './paneRoads';

// A pane's host over plain objects: the store's answers are what the case sets, and each
// action records its calls.
function rig(
  start: { sessions?: SessionSummary[]; error?: string | null; defaultModel?: boolean; running?: readonly string[]; queued?: readonly string[] } = {},
) {
  const state = {
    threads: {} as Record<string, Thread>,
    sessions: start.sessions ?? [],
    draftWorkspaces: { 'draft:a': '/w/a' } as Record<string, string>,
    queuedPrompts: Object.fromEntries((start.queued ?? []).map((id) => [id, [{ id: 'q' }]])) as never,
    error: start.error ?? null,
    folders: {} as Record<string, string>,
    openSession: vi.fn(async () => {}),
    loadHistory: vi.fn(async () => {}),
    sendPrompt: vi.fn(async (_text: string, sessionId: string | null) => ({ sessionId: sessionId ?? 'new', attempted: state.error === null, confirmed: true })),
    enqueuePrompt: vi.fn(async () => {}),
    refreshSessions: vi.fn(async () => {}),
    ensureSessionRow: vi.fn(async () => null),
    folderOf: (id: string) => state.folders[id] ?? null,
    aimDraft: vi.fn(),
  };
  const engine = {
    catalog: { defaultModel: start.defaultModel === false ? null : { id: 'm', providerID: 'p' } } as never,
    loadCatalog: vi.fn(async () => {}),
    runningSessions: Object.fromEntries((start.running ?? []).map((id) => [id, true])),
  };
  const layout = { tree: { kind: 'leaf', id: 'a', sessionId: null } as never, bindSession: vi.fn() };
  const drafts = {
    drafts: {} as Record<string, { text: string; files: string[] }>,
    put: vi.fn((key: string, draft: { text: string; files: string[] }) => void (drafts.drafts[key] = draft)),
  };
  const host: PaneHost = {
    conversation: () => state as never,
    changeConversation: (change) => Object.assign(state, change),
    engine: () => engine,
    layout: () => layout,
    drafts: () => drafts,
  };
  return { state, engine, layout, drafts, roads: paneRoads(host) };
}

describe('a pane sends', () => {
  test('after the catalog was asked for when it has no default model, with the folder its draft was aimed at', async () => {
    const { roads, engine, state } = rig({ defaultModel: false });
    const sent = await roads.send('hello', null, 'draft:a');
    expect(engine.loadCatalog).toHaveBeenCalledOnce();
    expect(state.sendPrompt).toHaveBeenCalledWith('hello', null, { draftKey: 'draft:a' });
    expect(sent).toEqual({ result: { sessionId: 'new', attempted: true, confirmed: true }, aimed: '/w/a', refusal: null });
    // A conversation's own send is not aimed anywhere, and a loaded catalog is not asked again.
    const { roads: again, engine: loaded } = rig();
    expect((await again.send('hi', 's1', 'draft:a')).aimed).toBeNull();
    expect(loaded.loadCatalog).not.toHaveBeenCalled();
  });

  test('and hears why nothing was sent only when nothing was', async () => {
    const { roads } = rig({ error: 'Not connected to the OpenCode runtime.' });
    expect((await roads.send('hello', 's1', 'draft:a')).refusal).toBe('Not connected to the OpenCode runtime.');
  });
});

describe('a pane queues', () => {
  test.each([
    ['a folder the window knows', { s1: '/w' }, {}, true, 0],
    ['a folder the list gives once asked again', {}, { afterList: '/w' }, true, 1],
    ["a folder only the conversation's own record gives", {}, { afterRow: '/w' }, true, 1],
    ['no folder anywhere', {}, {}, false, 1],
  ] as const)('for %s', async (_name, known, later: { afterList?: string; afterRow?: string }, queued, lists) => {
    const { roads, state } = rig();
    Object.assign(state.folders, known);
    state.refreshSessions.mockImplementation(async () => void (later.afterList && (state.folders.s1 = later.afterList)));
    state.ensureSessionRow.mockImplementation(async () => {
      if (later.afterRow) state.folders.s1 = later.afterRow;
      return null;
    });
    expect(await roads.queue('s1', 'next')).toBe(queued);
    expect(state.refreshSessions).toHaveBeenCalledTimes(lists);
    expect(state.enqueuePrompt).toHaveBeenCalledTimes(queued ? 1 : 0);
  });
});

test.each([
  ['idle', {}, 'sent'],
  ['running', { running: ['s1'] }, 'queued'],
  ['holding queued instructions', { queued: ['s1'] }, 'queued'],
] as const)('a figure note to a conversation that is %s is %s', async (_name, start, how) => {
  const { roads, state } = rig(start);
  await roads.note('s1', 'Look at panel B.');
  expect(state.enqueuePrompt).toHaveBeenCalledTimes(how === 'queued' ? 1 : 0);
  expect(state.sendPrompt).toHaveBeenCalledTimes(how === 'sent' ? 1 : 0);
});

test("a draft's new conversation takes what was typed meanwhile, unless it has its own, and the lone draft pane shows it", () => {
  const { roads, drafts, layout } = rig();
  drafts.drafts['draft:a'] = { text: 'typed while sending', files: [] };
  roads.adopt('a', 'draft:a', 's1');
  expect(drafts.drafts.s1).toEqual({ text: 'typed while sending', files: [] });
  expect(drafts.drafts['draft:a']).toEqual({ text: '', files: [] });
  expect(layout.bindSession).toHaveBeenCalledWith('a', 's1');

  drafts.drafts['draft:a'] = { text: 'more', files: [] };
  roads.adopt('b', 'draft:a', 's1');
  expect(drafts.drafts.s1.text).toBe('typed while sending');
  // Pane b is not the lone pane of the layout: the layout binds it itself.
  expect(layout.bindSession).toHaveBeenCalledOnce();
});
