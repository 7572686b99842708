// What the thread reads off whole turns: which documents reach it, the facts a reply's
// files need, speaker changes, and where workflow-run cards sit between turns.
import { describe, expect, test } from 'vitest';
import type { RuntimeEvent } from '../../agents/engine/types';
import { emptyThread, foldEvent, type Block } from '../../agents/conversation/thread';
import { lastOutput, placeRuns, replyFacts, speakerLines, type WorkflowRunCard } from './turnFacts';
import { buildTurns, prepareBlocks } from './turns';

const user = (text: string, extra: Record<string, unknown> = {}): Block => ({ kind: 'user', text, ...extra }) as Block;
const agent = (extra: Record<string, unknown> = {}): Block => ({ kind: 'agent', markdown: 'ok', ...extra }) as Block;
const tool = (status = 'success'): Block => ({ kind: 'tool-call', tool: 'bash', title: 't', status }) as Block;

test('a written file stays out of the thread; a presented one reaches it as a card or inline', () => {
  const events: RuntimeEvent[] = [
    { type: 'tool.updated', sessionId: 's', callId: 'w', tool: 'write', status: 'success', input: { filePath: 'out/notes.md', content: 'x' } },
    { type: 'tool.updated', sessionId: 's', callId: 'p1', tool: 'present_artifact', status: 'success', input: { path: 'out/fig.svg', display: 'inline' } },
    {
      type: 'tool.updated',
      sessionId: 's',
      callId: 'p2',
      tool: 'present_artifact',
      status: 'success',
      input: { path: 'out/report.pdf', display: 'panel', title: ' Report ' },
    },
    { type: 'tool.updated', sessionId: 's', callId: 'p3', tool: 'present_artifact', status: 'failed', input: { path: 'out/gone.pdf', display: 'panel' } },
    { type: 'tool.updated', sessionId: 's', callId: 'p4', tool: 'present_artifact', status: 'success', input: { path: 'out/odd.pdf', display: 'popup' } },
  ];
  const thread = events.reduce((t, e) => foldEvent(t, e, undefined, 7), emptyThread());
  const shown = prepareBlocks(thread.blocks).filter((b) => b.kind === 'artifact');
  expect(shown).toEqual([
    {
      kind: 'artifact',
      path: 'out/fig.svg',
      filename: 'fig.svg',
      artifact: 'figure',
      tool: 'present_artifact',
      presentation: { mode: 'inline', requestId: 'p1' },
    },
    {
      kind: 'artifact',
      path: 'out/report.pdf',
      filename: 'report.pdf',
      artifact: 'report',
      tool: 'present_artifact',
      presentation: { mode: 'panel', requestId: 'p2', title: 'Report' },
    },
  ]);
});

test('a reply is clean only when it completed without tool calls or errors in the answer', () => {
  const presented = { kind: 'artifact', path: 'a.pdf', filename: 'a.pdf', artifact: 'report', tool: 'x', presentation: { mode: 'inline' } } as Block;
  const cases: [Block[], boolean][] = [
    [[user('make a pdf'), tool(), agent({ completed: 2 })], true],
    [[user('make a pdf'), agent({ completed: 2 }), tool()], false],
    [[user('make a pdf'), agent()], false],
    [[user('make a pdf'), agent({ completed: 2 }), { kind: 'status-line', text: 'x', tone: 'error' } as Block], false],
  ];
  for (const [blocks, clean] of cases) expect(replyFacts(buildTurns(blocks)[0]).clean).toBe(clean);
  const facts = replyFacts(buildTurns([user('make a pdf'), presented, agent({ completed: 1 })])[0]);
  expect(facts).toEqual({ userText: 'make a pdf', clean: true, presented: new Set(['a.pdf']) });
});

test('speaker lines mark each change of the addressed agent, not the first turn', () => {
  const turns = buildTurns([
    agent(),
    user('a'),
    agent(),
    user('b', { agent: 'knowledge' }),
    agent(),
    user('c', { agent: 'knowledge' }),
    user('d', { agent: 'build' }),
    user('e', { agent: 'user/Ada' }),
  ]);
  expect(speakerLines(turns)).toEqual([null, null, { kind: 'joined', agent: 'knowledge' }, null, { kind: 'back' }, { kind: 'joined', agent: 'user/Ada' }]);
});

describe('workflow run cards', () => {
  const run = (id: string, extra: Partial<WorkflowRunCard> = {}): WorkflowRunCard => ({ id, workflowName: 'W', status: 'done', startedAt: 0, ...extra });
  const withLeadless = buildTurns([agent(), user('a', { created: 100 }), agent(), user('b', { created: 200 }), user('c', { created: 300 })]);
  const plain = buildTurns([user('a', { created: 100 }), user('b', { created: 200 })]);
  test.each([
    ['origin turn 1 follows the first user message (after a leadless turn)', withLeadless, run('r', { originTurn: 1 }), 2],
    ['origin turn 0 follows the leadless turn', withLeadless, run('r', { originTurn: 0 }), 1],
    ['origin turn 1 without a leadless turn', plain, run('r', { originTurn: 1 }), 1],
    ['an origin turn past the end goes to the end', plain, run('r', { originTurn: 9 }), 2],
    ['no origin turn: before the first turn begun after the start', withLeadless, run('r', { startedAt: 150 }), 2],
    ['started after every turn: at the end', withLeadless, run('r', { startedAt: 999 }), 4],
  ])('%s', (_name, turns, r, at) => {
    expect([...placeRuns(turns, [r]).keys()]).toEqual([at]);
  });

  test('a finished run shows its last step output; a running one none', () => {
    expect(lastOutput(run('r', { steps: [{ output: 'first' }, { output: ' last\nline ' }] }))).toBe('last\nline');
    expect(lastOutput(run('r', { status: 'running', steps: [{ output: 'partial' }] }))).toBeNull();
    expect(lastOutput(run('r', { steps: [] }))).toBeNull();
  });
});
