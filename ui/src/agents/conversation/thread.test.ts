// The thread model as tables: recorded streams folded into blocks, the review block, the
// content cuts, history conversion with its hidden prompts, command templates and repair
// detection, provenance records from patches, and run detection from shell lines.
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { EventNormalizer, type EngineEvent } from '../engine/events';
import type { HistoryMessage, RuntimeEvent } from '../engine/types';
import { answerPartText, runPartText } from '../sync/knowledge';
import {
  DEFAULT_TEXTS,
  asCommand,
  detectRun,
  emptyThread,
  foldEvent,
  historyToThread,
  patchRecords,
  splitReview,
  withExhaustiveAnswer,
  withExhaustiveRun,
  type Thread,
} from './thread';

const fold = (events: RuntimeEvent[], start: Thread = emptyThread()) => events.reduce((t, e) => foldEvent(t, e, undefined, 7), start);
const kinds = (t: Thread) =>
  t.blocks.map((b) => (b.kind === 'tool-call' ? `tool-call ${b.tool} ${b.status}` : b.kind === 'status-line' ? `status ${b.tone}` : b.kind));

describe('folding a recorded turn', () => {
  test('a permitted shell call and the answer become blocks; the end of the turn adds one done line', () => {
    const n = new EventNormalizer();
    const lines = readFileSync(new URL('../engine/fixtures/bash-turn.jsonl', import.meta.url), 'utf8')
      .split('\n')
      .filter(Boolean);
    const events = lines.flatMap((l) => n.normalize(JSON.parse(l) as EngineEvent));
    const waiting = events.findIndex((e) => e.type === 'permission.asked');
    const mid = fold(events.slice(0, waiting + 1));
    expect(kinds(mid)).toEqual(['tool-call bash waiting-approval']);
    const thread = fold(events);
    expect(kinds(thread)).toEqual(['tool-call bash success', 'agent', 'status done']);
    expect(thread.blocks[0]).toMatchObject({ verb: 'Ran', title: 'echo hi', output: 'hi\n\nCommand exited with code 0.' });
    expect(thread.blocks[1]).toMatchObject({ markdown: 'The work is finished.', usage: { input: 1 } });
    expect(thread.blocks[1]).toHaveProperty('turnDurationMs');
    expect(kinds(foldEvent(thread, { type: 'session.idle', sessionId: 's' }))).toHaveLength(3);
  });

  test('an error puts running tools back to pending and explains itself', () => {
    const running: RuntimeEvent = {
      type: 'tool.updated',
      sessionId: 's',
      callId: 'c',
      tool: 'bash',
      status: 'running',
      input: { command: 'cd /x && python  a.py' },
    };
    const t = fold([running, { type: 'error', sessionId: 's', message: 'Model not found: x' }]);
    expect(t.blocks[0]).toMatchObject({ status: 'pending', title: 'python a.py' });
    expect(t.blocks[1]).toMatchObject({ kind: 'status-line', tone: 'error', text: expect.stringContaining('Pick an available model') });
  });
});

describe('texts and tools', () => {
  const review = '```review\n{"findings":[{"title":"Units differ","level":"error"},{"evidence":"no title"}],"note":"n"}\n```';

  test.each([
    ['a trailing review becomes its own block', `Answer.\n\n${review}`, 'Answer.', 1],
    ['malformed review JSON leaves the text unchanged', 'Answer.\n```review\n{oops\n```', 'Answer.\n```review\n{oops\n```', 0],
    ['a review without findings or note is left in place', 'A\n```review\n{"findings":[{}]}\n```', 'A\n```review\n{"findings":[{}]}\n```', 0],
  ])('%s', (_name, text, markdown, reviews) => {
    const t = fold([{ type: 'text.updated', sessionId: 's', partId: 'p', text, messageID: 'm' }]);
    expect(t.blocks[0]).toMatchObject({ kind: 'agent', markdown });
    expect(t.blocks.filter((b) => b.kind === 'reviewer')).toHaveLength(reviews);
  });

  test('a review fence split across deltas is still found in a streamed text', () => {
    const n = new EventNormalizer();
    const pieces = ['Answer. ``', '`rev', 'iew\n{"findings":[{"title":"Check units"}]}\n', '```'];
    const events = pieces.flatMap((delta) =>
      n.normalize({ type: 'session.next.text.delta', data: { sessionID: 's', assistantMessageID: 'a', textID: 'text-0', delta } }),
    );
    expect(events.map((e) => (e as { plain?: boolean }).plain === true)).toEqual([true, true, false, false]);
    const t = fold(events);
    expect(t.blocks).toMatchObject([
      { kind: 'agent', markdown: 'Answer.' },
      { kind: 'reviewer', findings: [{ title: 'Check units' }] },
    ]);
  });

  test('only findings with a title are kept, and levels default to warn', () => {
    expect(splitReview(`x ${review}`)).toEqual({ markdown: 'x', findings: [{ level: 'error', title: 'Units differ' }], note: 'n' });
  });

  test('long outputs keep their last 64,000 characters; partial output its last 4,000, carriage returns folded', () => {
    const long = `${'a'.repeat(6000)}${'b'.repeat(64000)}`;
    const t = fold([
      {
        type: 'tool.updated',
        sessionId: 's',
        callId: 'c',
        tool: 'bash',
        status: 'running',
        input: { command: 'x' },
        partialOutput: `${'z'.repeat(5000)}\n10%\r50%\r100%`,
      },
    ]);
    const partial = (t.blocks[0] as { partialOutput: string }).partialOutput;
    expect(partial.startsWith('…')).toBe(true);
    expect(partial.length).toBe(4001);
    expect(partial.endsWith('\n100%')).toBe(true);
    const done = fold([{ type: 'tool.updated', sessionId: 's', callId: 'c', tool: 'bash', status: 'success', input: { command: 'x' }, output: long }], t);
    expect(done.blocks).toHaveLength(1);
    expect(done.blocks[0]).toMatchObject({ output: `…${'b'.repeat(64000)}` });
    expect(done.blocks[0]).not.toHaveProperty('partialOutput');
  });

  test('a written file adds an artifact; question and todo tools are not shown', () => {
    const t = fold([
      { type: 'tool.updated', sessionId: 's', callId: 'q', tool: 'question', status: 'success', input: {} },
      {
        type: 'tool.updated',
        sessionId: 's',
        callId: 'w',
        tool: 'write',
        status: 'success',
        input: { filePath: '/h/Documents/Quamor/p/plot.py', content: 'x' },
      },
    ]);
    expect(t.blocks).toMatchObject([
      { kind: 'tool-call', verb: 'Created', title: 'p/plot.py' },
      { kind: 'artifact', artifact: 'script', language: 'python', filename: 'plot.py' },
    ]);
  });
});

const user = (id: string, text: string, extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
  role: 'user',
  id,
  created: 1,
  parts: [{ type: 'text', text }],
  ...extra,
});
const assistant = (id: string, parts: HistoryMessage['parts'], extra: Partial<HistoryMessage> = {}): HistoryMessage => ({
  role: 'assistant',
  id,
  created: 2,
  completed: 3,
  parts,
  ...extra,
});

describe('versions of a thread', () => {
  test('folding from an older version leaves the newer one intact, though they share their key index', () => {
    const tool = (callId: string): RuntimeEvent => ({
      type: 'tool.updated',
      sessionId: 's',
      callId,
      tool: 'bash',
      status: 'running',
      input: { command: callId },
    });
    const text = (partId: string, t: string): RuntimeEvent => ({ type: 'text.updated', sessionId: 's', partId, text: t, messageID: 'm' });
    const base = foldEvent(emptyThread(), tool('a'));
    const newer = foldEvent(foldEvent(base, tool('b')), text('p', 'one'));
    const branch = foldEvent(foldEvent(base, text('p', 'other')), tool('b'));
    const commands = (t: Thread) => t.blocks.map((b) => (b.kind === 'tool-call' ? b.command : b.kind === 'agent' ? b.markdown : b.kind));
    expect(commands(branch)).toEqual(['a', 'other', 'b']);
    expect(commands(foldEvent(newer, text('p', 'two')))).toEqual(['a', 'b', 'two']);
    expect(commands(foldEvent(branch, text('p', 'again')))).toEqual(['a', 'again', 'b']);
    expect(commands(base)).toEqual(['a']);
  });
});

describe('history to thread', () => {
  test.each([
    ['plain template', [{ name: 'init', template: 'Create an AGENTS.md file.' }], 'Create an AGENTS.md file. now', '/init now'],
    ['$ARGUMENTS in the middle', [{ name: 'fix', template: 'Please fix $ARGUMENTS carefully.' }], 'Please fix the plot carefully.', '/fix the plot'],
    [
      'longest template first',
      [
        { name: 'a', template: 'Do' },
        { name: 'b', template: 'Do more $ARGUMENTS' },
      ],
      'Do more things',
      '/b things',
    ],
    ['no match', [{ name: 'a', template: 'X' }], 'hello', null],
  ])('commands: %s', (_name, commands, text, shown) => {
    expect(asCommand(text, commands)).toBe(shown);
  });

  test('automatic prompts, queue results and reported ids are hidden; a shell turn shows as "! command"', () => {
    const t = historyToThread(
      [
        user('u1', 'Continue: do now what you just said you would do.'),
        user('agent-result:1', 'result'),
        user('u2', 'report me'),
        user('u3', 'real question'),
        assistant('a3', [{ type: 'text', text: 'answer' }], { parentMessageID: 'u3', turnDurationMs: 50 }),
        { role: 'user', id: 'sh:user', created: 4, parts: [] },
        assistant('sh', [{ type: 'tool', tool: 'bash', callID: 'sh', state: { status: 'completed', input: { command: 'ls' }, output: 'a\nb' } }]),
      ],
      [],
      new Set(['u2']),
    );
    expect(kinds(t)).toEqual(['user', 'agent', 'user', 'tool-call bash success']);
    expect(t.blocks[1]).toMatchObject({ turnDurationMs: 50 });
    expect(t.blocks[2]).toMatchObject({ text: '! ls' });
    expect(t.blocks[3]).toMatchObject({ outputSummary: 'b' });
  });

  test('an aborted turn says interrupted; an unfinished tool ends the thread with a notice', () => {
    expect(kinds(historyToThread([user('u', 'q'), assistant('a', [{ type: 'text', text: 'x' }], { error: 'The operation was aborted.' })]))).toEqual([
      'user',
      'agent',
      'status error',
    ]);
    // The engine's own words for a turn it ended at a restart are shown in the person's words.
    const ended = historyToThread([user('u', 'q'), assistant('a', [{ type: 'text', text: 'x' }], { error: 'Provider turn interrupted' })], [], new Set(), {
      ...DEFAULT_TEXTS,
      interrupted: 'Unterbrochen',
    });
    expect(ended.blocks.at(-1)).toMatchObject({ kind: 'status-line', text: 'Unterbrochen' });
    const open = historyToThread([user('u', 'q'), assistant('a', [{ type: 'tool', tool: 'read', callID: 'c', state: { status: 'running', input: {} } }])]);
    expect(open.blocks.at(-1)).toMatchObject({ kind: 'status-line', text: 'The last turn did not finish.' });
  });

  test.each([
    ['empty text', { type: 'text', text: '' }, 'text-missing'],
    ['tool without call id', { type: 'tool', tool: 'read', callID: '', state: { status: 'completed', input: {}, output: 'x' } }, 'tool-call-id-missing'],
    ['completed tool without output', { type: 'tool', tool: 'read', callID: 'c', state: { status: 'completed', input: {} } }, 'tool-result-missing'],
    ['failed tool without error', { type: 'tool', tool: 'bash', callID: 'c', state: { status: 'error', input: {} } }, 'tool-error-missing'],
  ] as const)('a schema error finds the broken part: %s', (_name, part, reason) => {
    const t = historyToThread([
      user('u1', 'first'),
      assistant('a1', [part as HistoryMessage['parts'][number]]),
      user('u2', 'second'),
      assistant('a2', [], { error: 'messages do not match the ModelMessage[] schema' }),
    ]);
    expect(t.blocks.at(-1)).toMatchObject({ kind: 'history-repair', reason, target: { messageID: 'u1', text: 'first' }, drops: 4 });
  });
});

describe('lab exhaustive searches', () => {
  const user = (id: string, parts: HistoryMessage['parts']): HistoryMessage => ({ role: 'user', id, created: 1, parts });
  const reply = (id: string, parent: string): HistoryMessage => ({
    role: 'assistant',
    id,
    created: 2,
    completed: 3,
    parentMessageID: parent,
    parts: [{ type: 'text', text: 'Later reply' }],
  });
  const answer = { answer: 'Seven [[runs]]', read: 9, relevant: 7, poolCapped: false };

  test('a stored question shows as one with its run and answer; a failed one as its error', () => {
    const thread = historyToThread([
      user('msg_a', [
        { type: 'text', text: 'How many runs?' },
        { type: 'text', text: runPartText({ sweepId: 'sw' }), synthetic: true },
        { type: 'text', text: answerPartText(answer), synthetic: true },
      ]),
      user('msg_b', [
        { type: 'text', text: 'And failures?' },
        { type: 'text', text: runPartText({ failed: true, error: 'Lab unreachable.' }), synthetic: true },
      ]),
      user('msg_c', [
        { type: 'text', text: 'Plain question' },
        { type: 'text', text: '```quamor-exhaustive-run\n{"nothing":1}\n```', synthetic: true },
      ]),
    ]);
    expect(thread.blocks).toEqual([
      { kind: 'user', text: 'How many runs?', messageID: 'msg_a', created: 1, exhaustive: true },
      { kind: 'exhaustiveRun', messageId: 'msg_a', sweepId: 'sw' },
      { kind: 'exhaustive', messageId: 'msg_a', ...answer },
      { kind: 'user', text: 'And failures?', messageID: 'msg_b', created: 1, exhaustive: true },
      { kind: 'exhaustiveRun', messageId: 'msg_b', error: 'Lab unreachable.' },
      { kind: 'user', text: 'Plain question', messageID: 'msg_c', created: 1 },
    ]);
  });

  test('a run and its answer join a live thread right after the question, once, and the blocks behind keep their keys', () => {
    let thread = historyToThread([user('msg_q', [{ type: 'text', text: 'Q' }]), reply('msg_r', 'msg_q')]);
    thread = withExhaustiveRun(thread, 'msg_q', { sweepId: 'sw' });
    thread = withExhaustiveAnswer(thread, 'msg_q', answer);
    thread = withExhaustiveAnswer(thread, 'msg_q', { ...answer, answer: 'again' });
    expect(kinds(thread)).toEqual(['user', 'exhaustiveRun', 'exhaustive', 'agent']);
    expect(thread.blocks[0]).toMatchObject({ exhaustive: true });
    expect(thread.blocks[2]).toMatchObject({ answer: 'Seven [[runs]]' });
    // The reply streamed on after the insertions still finds its own block.
    const more = foldEvent(thread, {
      type: 'text.updated',
      sessionId: 's',
      partId: 'msg_r:0',
      messageID: 'msg_r',
      text: 'Later reply, longer',
    } as RuntimeEvent);
    expect(more.blocks).toHaveLength(4);
    expect(more.blocks[3]).toMatchObject({ kind: 'agent', markdown: 'Later reply, longer' });
  });
});

describe('provenance and runs', () => {
  test('apply_patch text gives one record per added, updated or moved file; deletions none', () => {
    const patch = [
      '*** Begin Patch',
      '*** Add File: new.py',
      '+print(1)',
      '*** Update File: old.py',
      '@@',
      '-a',
      '+b',
      '*** Update File: from.txt',
      '*** Move to: to.txt',
      '@@',
      '+x',
      '*** Delete File: gone.txt',
      '*** End Patch',
    ].join('\n');
    expect(patchRecords(patch)).toEqual([
      { path: 'new.py', tool: 'apply_patch', content: 'print(1)', log: 'apply_patch → new.py' },
      { path: 'old.py', tool: 'apply_patch', diff: '@@\n-a\n+b', log: 'apply_patch → old.py' },
      { path: 'to.txt', tool: 'apply_patch', diff: '@@\n+x', log: 'apply_patch → to.txt' },
    ]);
  });

  test.each([
    ['python script', 'python3.11 analyse.py', 'local', true],
    ['cd and variables first', 'cd /w && OMP=4 nohup Rscript fit.R', 'local', true],
    ['timeout and stdbuf', 'timeout 60 stdbuf -oL julia run.jl', 'local', true],
    ['shell script through bash', 'bash run.sh', 'local', true],
    ['a listing', 'ls -la | grep x', 'local', false],
    ['cluster job', 'sbatch job.sh', 'hpc', false],
    ['modal', 'modal run app.py', 'modal', false],
    ['papermill', 'papermill in.ipynb out.ipynb', 'jupyter', false],
    ['nbconvert', 'jupyter nbconvert --execute x.ipynb', 'jupyter', false],
    ['over ssh', 'ssh gpu1 python train.py', 'local', true],
    ['windows launcher', 'python.exe a.py', 'local', true],
  ])('%s', (_name, command, surface, recorded) => {
    expect(detectRun(command)).toEqual({ surface, recorded });
  });
});

describe("the builders' tool calls", () => {
  const agentDraft = { name: 'Counter', description: 'Counts cells.', skills: ['csv-tools'], instructions: '' };
  const connectorDraft = { name: 'Echo', type: 'local', command: ['node', '/abs/echo.js'], url: '' };
  const call = (tool: string, input: Record<string, unknown>, status: 'running' | 'success' = 'success'): RuntimeEvent => ({
    type: 'tool.updated',
    sessionId: 's',
    callId: `c-${tool}`,
    tool,
    status,
    input,
  });
  test.each<[string, RuntimeEvent, unknown]>([
    [
      'an agent form',
      call('agent_builder_update', { editor_draft: JSON.stringify(agentDraft), editor_revision: 'r1' }),
      { kind: 'builderProposal', callId: 'c-agent_builder_update', draft: agentDraft, revision: 'r1' },
    ],
    ['an agent form that is an object, not JSON text', call('agent_builder_update', { editor_draft: agentDraft, editor_revision: 'r1' }), undefined],
    ['an agent form still running', call('agent_builder_update', { editor_draft: JSON.stringify(agentDraft), editor_revision: 'r1' }, 'running'), undefined],
    ['the file-based proposal', call('agent_builder_propose', {}), { kind: 'builderProposal', callId: 'c-agent_builder_propose' }],
    [
      'a connector form',
      call('connector_builder_update', { editor_draft: JSON.stringify(connectorDraft), editor_revision: 'r2' }),
      { kind: 'connectorProposal', callId: 'c-connector_builder_update', draft: connectorDraft, revision: 'r2' },
    ],
    [
      'a connector form with an empty revision',
      call('connector_builder_update', { editor_draft: JSON.stringify(connectorDraft), editor_revision: '' }),
      undefined,
    ],
    [
      'a connector logo on plain http',
      call('connector_builder_update', { editor_draft: JSON.stringify({ ...connectorDraft, logoUrl: 'http://cdn.vendor.com/l.png' }), editor_revision: 'r2' }),
      undefined,
    ],
  ])('%s', (_, event, block) => {
    const t = fold([event]);
    // A builder tool is never drawn as a tool row, whatever its input.
    expect(t.blocks.filter((b) => b.kind === 'tool-call')).toEqual([]);
    expect(t.blocks[0]).toEqual(block);
  });
});
