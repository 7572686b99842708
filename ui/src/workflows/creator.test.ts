// The creator's proposals read from an answer, cleaned against the current definition, and
// applied; the prompt and the request made from a conversation.
import { describe, expect, test } from 'vitest';
import { applyProposal, conversationRequest, creatorPrompt, extractProposal } from './creator';
import type { Workflow } from './definition';

const current: Workflow = {
  version: 1,
  id: 'w1',
  name: 'Mine',
  trigger: { type: 'schedule', time: '08:00', days: [1, 2, 3, 4, 5] },
  active: true,
  activeSince: 1000,
  nodes: [
    { id: 'trigger', type: 'trigger', prompt: '', x: 20, y: 40 },
    { id: 'a', type: 'agent', prompt: 'Read it', x: 250, y: 40, agent: 'build', model: 'fake/mine', variant: 'high', notebook: 'n/one.ipynb' },
  ],
  edges: [{ from: 'trigger', to: 'a' }],
};

const block = (value: unknown) => '```quamor-workflow\n' + JSON.stringify(value) + '\n```';
const proposed = (over: Partial<Workflow> & { nodes?: unknown[] } = {}) => ({
  version: 1,
  id: 'renamed',
  name: 'Theirs',
  active: false,
  trigger: current.trigger,
  nodes: [
    { id: 'trigger', type: 'trigger', prompt: '' },
    { id: 'a', type: 'agent', agent: 'plan', prompt: 'Read it well', model: 'other/model', notebook: 'n/two.ipynb' },
    { id: 'b', type: 'agent', agent: 'invented', prompt: 'Sum up' },
  ],
  edges: [
    { from: 'trigger', to: 'a' },
    { from: 'a', to: 'b' },
  ],
  ...over,
});

describe('extractProposal', () => {
  test('the last of two blocks wins, the prose shows neither, and the person’s choices stay', () => {
    const text = `Here it is.\n\n${block(proposed({ name: 'First' }))}\n\n\n\nBetter:\n${block(proposed())}\n`;
    const out = extractProposal(text, current, ['build', 'plan']);
    expect(out.prose).toBe('Here it is.\n\nBetter:');
    const p = out.proposal!;
    expect(p).toMatchObject({ id: 'w1', name: 'Theirs', active: true, activeSince: 1000 });
    const a = p.nodes.find((b) => b.id === 'a')!;
    expect([a.agent, a.prompt, a.model, a.variant, a.notebook]).toEqual(['plan', 'Read it well', 'fake/mine', 'high', 'n/one.ipynb']);
    const b = p.nodes.find((n) => n.id === 'b')!;
    expect([b.agent, b.model, b.notebook]).toEqual(['build', undefined, undefined]);
    // Without positions the agent workflow is laid out as a tree.
    expect(b.x).toBeGreaterThan(a.x);
  });

  test.each([
    ['a question without a block', 'Which file should it read?', { prose: 'Which file should it read?', proposal: null, invalid: false }],
    ['a block that is not JSON', 'So:\n```quamor-workflow\n{nope\n```', { prose: 'So:', proposal: null, invalid: true }],
    [
      'a code proposal for an agent workflow with boxes',
      block({ ...proposed(), kernel: 'python', nodes: [{ id: 'c', type: 'code', prompt: 'x' }] }),
      { proposal: null, invalid: true },
    ],
  ])('%s', (_name, text, expected) => {
    expect(extractProposal(text, current, ['build'])).toMatchObject(expected);
  });
});

test('applying a changed schedule of an active workflow starts its active time again; manual makes it inactive', () => {
  const evening = { ...current, trigger: { type: 'schedule' as const, time: '18:00', days: [1] } };
  expect(applyProposal(current, evening, 5000)).toMatchObject({ active: true, activeSince: 5000 });
  expect(applyProposal(current, { ...current, name: 'Same trigger' }, 5000)).toMatchObject({ active: true, activeSince: 1000 });
  expect(applyProposal(current, { ...current, trigger: { type: 'manual' } }, 5000)).toMatchObject({ active: false });
});

test('the prompt holds the definition without its notebook, the request and only the offered agents', () => {
  const text = creatorPrompt({ ...current, sourceNotebook: 'n/src.ipynb' }, 'Add a summary', [{ name: 'build', label: 'Build', description: 'Does the work' }]);
  expect(text.split('\n')[1]).toBe('Revise this agent workflow using its existing kind of steps.');
  expect(text).toContain("The person's request:\nAdd a summary\n");
  expect(text).toContain('Agents you may use:\n- build (Build): Does the work\n');
  expect(text).not.toContain('src.ipynb');
  expect(text).toContain('"id": "w1"');
});

test('the conversation request numbers the first twenty non-blank messages, each cut to 2000 characters', () => {
  expect(conversationRequest([' ', ''])).toBeNull();
  const long = '😀'.repeat(2500);
  const text = conversationRequest(['first', '  ', long, ...Array.from({ length: 30 }, (_, i) => `m${i}`)])!;
  const lines = text.split('\n');
  expect(lines.slice(0, 4)).toEqual(['Turn this conversation into a workflow that does the same work again.', '', 'What I asked in it:', '1. first']);
  expect(Array.from(lines[4]).length).toBe(3 + 2000);
  expect(lines).toHaveLength(3 + 20);
});
