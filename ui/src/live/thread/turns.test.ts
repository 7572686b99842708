// Turns, folding and tool-call groups as the thread draws them, and their English phrases.
import { beforeAll, describe, expect, test } from 'vitest';
import type { Block } from '../../agents/conversation/thread';
import { i18n, initTexts, tr } from '../../i18n';
import { buildTurns, formatDuration, groupPhrase, groupRows, prepareBlocks, reuseTurns, segmentDuration, turnFolds, type ToolBlock } from './turns';

beforeAll(async () => {
  await initTexts();
  await i18n.changeLanguage('en');
});

const call = (verb: string | undefined, status: ToolBlock['status'] = 'success', extra: Partial<ToolBlock> = {}): ToolBlock => ({
  kind: 'tool-call',
  title: 't',
  tool: 'x',
  status,
  ...(verb ? { verb } : {}),
  ...extra,
});

describe('group phrase', () => {
  test.each([
    [[call('Read'), call('Read'), call('Read'), call('Ran', 'failed')], 'Read 3 files, ran a command · 1 failed'],
    [[call('Ran'), call('Ran')], 'Ran 2 commands'],
    [[call('Edited'), call('Created'), call('Edited')], 'Edited 2 files, created a file'],
    [[call('Searched'), call('Fetched'), call('Fetched')], 'Ran a search, fetched 2 pages'],
    [[call('Listed'), call('Listed')], 'Listed files'],
    [[call(undefined), call('Frobbed', 'warning' as ToolBlock['status'])], 'Ran 2 steps · 1 failed'],
  ])('%#: %s', (calls, phrase) => {
    expect(groupPhrase(calls, tr)).toBe(phrase);
  });
});

test.each([
  [0, '0 seconds'],
  [1000, '1 second'],
  [59_999, '59 seconds'],
  [60_000, '1 minute'],
  [61_000, '1 minute 1 second'],
  [3_600_000, '1 hour'],
  [3_720_000, '1 hour 2 minutes'],
])('duration %i ms reads %s', (ms, text) => {
  expect(formatDuration(ms, tr)).toBe(text);
});

describe('turns', () => {
  const user = (text: string): Block => ({ kind: 'user', text });
  const agent = (markdown: string, created?: number, completed?: number): Block => ({ kind: 'agent', markdown, created, completed });

  test('a turn starts at every user block; the answer runs from the last agent block', () => {
    const blocks: Block[] = [
      agent('before any question'),
      user('q1'),
      call('Read', 'success', { startedAt: 1000, endedAt: 3000 }),
      agent('thinking aloud', 500, 900),
      call('Ran', 'success', { startedAt: 4000, endedAt: 9000 }),
      { kind: 'status-line', text: 'x', tone: 'error' },
      agent('the answer'),
      user('q2'),
      call('Ran', 'running'),
    ];
    const turns = buildTurns(blocks);
    expect(turns.map((t) => t.lead?.text ?? null)).toEqual([null, 'q1', 'q2']);
    const second = turns[1];
    expect(second.segments.map((s) => [s.foldable, s.blocks.length])).toEqual([
      [true, 3],
      [false, 1],
    ]);
    expect(second.answer).toHaveLength(1);
    expect(turnFolds(second)).toBe(true);
    // From the agent's start at 500 to the command's end at 9000.
    expect(segmentDuration(second.segments[0].blocks)).toBe(8500);
    // A turn without any agent reply keeps its tool calls open.
    expect(turnFolds(turns[2])).toBe(false);
  });

  test('a segment without known times folds as "Worked"', () => {
    expect(segmentDuration([call('Read')])).toBeNull();
  });

  test('a call waiting for approval is never folded into a group', () => {
    const rows = groupRows([call('Read'), call('Read'), call('Ran', 'waiting-approval'), call('Ran'), agent('x')]);
    expect(rows.map((r) => (r.kind === 'group' ? `group ${r.calls.length}` : r.block.kind))).toEqual(['group 2', 'tool-call', 'group 1', 'agent']);
  });

  test('preparation drops reasoning, unpresented documents, hidden tools and older builder proposals', () => {
    const blocks = [
      { kind: 'reasoning', text: 'hm' },
      { kind: 'artifact', path: 'a.png', filename: 'a.png', artifact: 'figure', tool: 'write' },
      { kind: 'artifact', path: 'b.png', filename: 'b.png', artifact: 'figure', tool: 'write', presentation: { mode: 'inline' } },
      { kind: 'builderProposal', callId: '1' },
      call('Ran', 'success', { tool: 'help_show' }),
      { kind: 'builderProposal', callId: '2' },
    ] as Block[];
    const kept = prepareBlocks(blocks, new Set(['help_show']));
    expect(
      kept.map((b) => (b.kind === 'artifact' ? b.path : b.kind === 'builderProposal' ? `proposal ${(b as unknown as { callId: string }).callId}` : b.kind)),
    ).toEqual(['b.png', 'proposal 2']);
  });
});

describe('turn reuse between versions of a thread', () => {
  const user = (text: string) => ({ kind: 'user', text }) as unknown as Block;
  const agent = (text: string) => ({ kind: 'agent', text }) as unknown as Block;
  const first = [user('a'), call('Read') as unknown as Block, agent('one'), user('b'), agent('tw')];
  const before = buildTurns(prepareBlocks(first));

  test.each([
    ['the last agent text grows', [...first.slice(0, 4), agent('two')], [true, false]],
    ['a new turn is added', [...first, user('c')], [true, true, false]],
    ['a block of the first turn changes', [user('a'), call('Ran') as unknown as Block, ...first.slice(2)], [false, true]],
    ['the same blocks', first, [true, true]],
  ] as const)('%s', (_name, blocks, kept) => {
    const after = reuseTurns(before, buildTurns(prepareBlocks(blocks as Block[])));
    expect(after.map((turn, i) => turn === before[i])).toEqual(kept);
    expect(after).toEqual(buildTurns(prepareBlocks(blocks as Block[])));
  });
});
