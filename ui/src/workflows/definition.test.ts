import { describe, expect, test } from 'vitest';
import {
  agentOf,
  canWire,
  childrenOf,
  isRunnable,
  layoutLine,
  layoutTree,
  modelFor,
  newWorkflow,
  parentOf,
  parseAnswer,
  parseWorkflow,
  problems,
  removeBox,
  triggerText,
  wire,
  workflowSlug,
  type Box,
  type TriggerTexts,
  type Workflow,
} from './definition';

const base = { version: 1, id: 'w', name: 'W' };
const box = (id: string, type = 'agent', extra: Record<string, unknown> = {}) => ({ id, type, prompt: `do ${id}`, agent: 'build', ...extra });
const agentDef = (nodes: unknown[], edges: unknown[]) => parseWorkflow({ ...base, nodes, edges })!;

describe('parseWorkflow', () => {
  test.each([
    ['not an object', 'text'],
    ['a wrong version', { ...base, version: 2 }],
    ['an empty id', { ...base, id: '' }],
    ['a missing name', { version: 1, id: 'w' }],
    ['an agent workflow holding a code box', { ...base, nodes: [box('a'), { id: 'c', type: 'code', prompt: 'x' }] }],
    ['a code workflow with one non-code entry', { ...base, kernel: 'python', nodes: [{ id: 'c', type: 'code', prompt: 'x' }, box('a')] }],
    ['a code workflow with an unknown kernel', { ...base, kernel: 'julia', nodes: [] }],
    [
      'a code workflow with a repeated id',
      {
        ...base,
        kernel: 'r',
        nodes: [
          { id: 'c', type: 'code', prompt: 'x' },
          { id: 'c', type: 'code', prompt: 'y' },
        ],
      },
    ],
    ['a code workflow with a bad notebook path', { ...base, kernel: 'python', nodes: [], sourceNotebook: '../up.ipynb' }],
  ])('rejects %s', (_name, value) => {
    expect(parseWorkflow(value)).toBeNull();
  });

  test('a wire back to an ancestor is dropped and the box keeps its first parent', () => {
    const def = agentDef(
      [{ id: 'trigger', type: 'trigger' }, box('a'), box('b')],
      [
        { from: 'trigger', to: 'a' },
        { from: 'a', to: 'b' },
        { from: 'b', to: 'a' },
        { from: 'trigger', to: 'b' },
      ],
    );
    expect(def.edges).toEqual([
      { from: 'trigger', to: 'a' },
      { from: 'a', to: 'b' },
    ]);
  });

  test('a question keeps its first "yes" wire, and a plain wire carrying a branch is dropped', () => {
    const def = agentDef(
      [{ id: 'trigger', type: 'trigger' }, box('q', 'question'), box('a'), box('b'), box('c')],
      [
        { from: 'trigger', to: 'q', branch: 'yes' },
        { from: 'trigger', to: 'q' },
        { from: 'q', to: 'a', branch: 'yes' },
        { from: 'q', to: 'b', branch: 'yes' },
        { from: 'q', to: 'c' },
        { from: 'q', to: 'c', branch: 'no' },
      ],
    );
    expect(def.edges).toEqual([
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'a', branch: 'yes' },
      { from: 'q', to: 'c', branch: 'no' },
    ]);
  });

  test('a box list without a trigger gains one first; a second "trigger" of another type is dropped', () => {
    const def = agentDef([box('a'), { id: 'trigger', type: 'agent', prompt: 'x' }, { id: 'b', type: 'weird' }, box('a')], []);
    expect(def.nodes.map((b) => [b.id, b.type, b.x, b.y])).toEqual([
      ['trigger', 'trigger', 20, 40],
      ['a', 'agent', 0, 0],
    ]);
  });

  test('keeps only valid notebooks, models and variants', () => {
    const def = agentDef(
      [
        box('a', 'agent', { notebook: 'n/a.IPYNB', model: 'openai/gpt 5', variant: 'high', x: 5, y: Infinity }),
        box('b', 'agent', { notebook: 'a/../b.ipynb', model: 'open ai/x', variant: 'high' }),
        box('c', 'file', { model: 'openai/gpt', notebook: 'c:\\x.ipynb' }),
        box('d', 'question', { model: 'p/m', variant: '  ' }),
      ],
      [],
    );
    expect(def.nodes.slice(1)).toEqual([
      { id: 'a', type: 'agent', prompt: 'do a', x: 5, y: 0, notebook: 'n/a.IPYNB', agent: 'build', model: 'openai/gpt 5', variant: 'high' },
      { id: 'b', type: 'agent', prompt: 'do b', x: 0, y: 0, agent: 'build' },
      { id: 'c', type: 'file', prompt: 'do c', x: 0, y: 0, agent: 'build' },
      { id: 'd', type: 'question', prompt: 'do d', x: 0, y: 0, agent: 'build', model: 'p/m' },
    ]);
  });

  test.each([
    [
      { type: 'schedule', time: '08:30', days: [1, 3] },
      { type: 'schedule', time: '08:30', days: [1, 3] },
    ],
    [{ type: 'schedule', time: '08:30', days: [] }, { type: 'manual' }],
    [{ type: 'schedule', time: '24:00', days: [1] }, { type: 'manual' }],
    [{ type: 'schedule', time: '8:30', days: [1] }, { type: 'manual' }],
    [{ type: 'schedule', time: '08:30', days: [3, 1] }, { type: 'manual' }],
    [{ type: 'schedule', time: '08:30', days: [1, 1] }, { type: 'manual' }],
    [{ type: 'schedule', time: '08:30', days: [7] }, { type: 'manual' }],
    [{ type: 'schedule', time: '08:30', days: [1.5] }, { type: 'manual' }],
    [undefined, { type: 'manual' }],
  ])('the trigger %j reads as %j', (trigger, expected) => {
    expect(agentDef([], []).trigger).toEqual({ type: 'manual' });
    expect(parseWorkflow({ ...base, trigger, nodes: [] })!.trigger).toEqual(expected);
  });

  test('active is true only when exactly true; activeSince only when a finite number', () => {
    expect(parseWorkflow({ ...base, active: 'true', activeSince: 'x' })).toMatchObject({ active: false });
    expect(parseWorkflow({ ...base, active: 'true', activeSince: 'x' })).not.toHaveProperty('activeSince');
    expect(parseWorkflow({ ...base, active: true, activeSince: 5 })).toMatchObject({ active: true, activeSince: 5 });
  });

  test('a code workflow skips its stored trigger, chains its cells and keeps its extras', () => {
    const def = parseWorkflow({
      ...base,
      kernel: 'r',
      sourceNotebook: 'a/b.ipynb',
      endNote: 'bye',
      edges: [{ from: 'z', to: 'y' }],
      nodes: [
        { id: 'trigger', type: 'trigger', prompt: 'ignored' },
        { id: 'c1', type: 'code', prompt: 'print(1)', note: '# Load', extra: 1 },
        { id: 'c2', type: 'code', prompt: 'print(2)' },
      ],
    })!;
    expect(def).toEqual({
      version: 1,
      id: 'w',
      name: 'W',
      kernel: 'r',
      sourceNotebook: 'a/b.ipynb',
      endNote: 'bye',
      trigger: { type: 'manual' },
      active: false,
      nodes: [
        { id: 'trigger', type: 'trigger', prompt: '', x: 20, y: 40 },
        { id: 'c1', type: 'code', prompt: 'print(1)', note: '# Load', x: 250, y: 40 },
        { id: 'c2', type: 'code', prompt: 'print(2)', x: 480, y: 40 },
      ],
      edges: [
        { from: 'trigger', to: 'c1' },
        { from: 'c1', to: 'c2' },
      ],
    });
  });
});

describe('ids and new workflows', () => {
  test.each([
    ['Été 2024 — Analyse', 'abcdef', 'ete-2024-analyse-abcd'],
    ['***', '1234', 'workflow-1234'],
    ['a'.repeat(39) + ' b', 'ffff', 'a'.repeat(39) + '-ffff'],
    ['  Übung  ', '0000', 'ubung-0000'],
  ])('%s gives %s', (name, random, id) => {
    expect(workflowSlug(name, random)).toBe(id);
  });

  test('a new workflow is a manual trigger alone, laid out', () => {
    expect(newWorkflow('N', 'n-1')).toEqual({
      version: 1,
      id: 'n-1',
      name: 'N',
      trigger: { type: 'manual' },
      active: false,
      nodes: [{ id: 'trigger', type: 'trigger', prompt: '', x: 20, y: 40 }],
      edges: [],
    });
  });
});

describe('the graph', () => {
  const def = agentDef(
    [{ id: 'trigger', type: 'trigger' }, box('q', 'question'), box('a'), box('b'), box('c'), box('loose')],
    [
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'a', branch: 'yes' },
      { from: 'q', to: 'b', branch: 'no' },
      { from: 'a', to: 'c' },
    ],
  );

  test('children and parents', () => {
    expect(childrenOf(def, 'q').map((b) => b.id)).toEqual(['a', 'b']);
    expect(childrenOf(def, 'q', 'no').map((b) => b.id)).toEqual(['b']);
    expect(parentOf(def, 'b')).toMatchObject({ box: { id: 'q' }, branch: 'no' });
    expect(parentOf(def, 'c')).toEqual({ box: expect.objectContaining({ id: 'a' }) });
    expect(parentOf(def, 'trigger')).toBeNull();
  });

  test.each([
    ['c', 'trigger', false],
    ['a', 'a', false],
    ['a', 'missing', false],
    ['c', 'q', false],
    ['c', 'loose', true],
    ['b', 'c', true],
  ])('canWire %s → %s is %s', (from, to, ok) => {
    expect(canWire(def, from, to)).toBe(ok);
  });

  test('wiring a plain box moves the target to its new parent', () => {
    expect(wire(def, 'b', 'c').edges).toEqual([
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'a', branch: 'yes' },
      { from: 'q', to: 'b', branch: 'no' },
      { from: 'b', to: 'c' },
    ]);
  });

  test('wiring a question needs a branch and replaces that branch', () => {
    expect(wire(def, 'q', 'loose')).toBe(def);
    expect(wire(def, 'q', 'loose', 'yes').edges).toEqual([
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'b', branch: 'no' },
      { from: 'a', to: 'c' },
      { from: 'q', to: 'loose', branch: 'yes' },
    ]);
    expect(wire(def, 'c', 'a')).toBe(def);
  });

  test('removing a middle box leaves its children unwired, unreachable and not blocking', () => {
    const removed = removeBox(def, 'a');
    expect(removed.nodes.map((b) => b.id)).toEqual(['trigger', 'q', 'b', 'c', 'loose']);
    expect(removed.edges).toEqual([
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'b', branch: 'no' },
    ]);
    expect(problems(removed)).toEqual([
      { code: 'unreachable', box: 'c' },
      { code: 'unreachable', box: 'loose' },
    ]);
    expect(isRunnable(removed)).toBe(true);
    expect(removeBox(def, 'trigger')).toBe(def);
  });

  test('removing a code cell chains the rest in a line again', () => {
    const code = parseWorkflow({ ...base, kernel: 'python', nodes: ['a', 'b', 'c'].map((id) => ({ id, type: 'code', prompt: id })) })!;
    const removed = removeBox(code, 'b');
    expect(removed.nodes.map((b) => [b.id, b.x])).toEqual([
      ['trigger', 20],
      ['a', 250],
      ['c', 480],
    ]);
    expect(removed.edges).toEqual([
      { from: 'trigger', to: 'a' },
      { from: 'a', to: 'c' },
    ]);
  });

  test('the tree layout: depth is the column, a box takes its first child’s row, loose boxes one extra row', () => {
    const laid = layoutTree(def);
    expect(Object.fromEntries(laid.nodes.map((b) => [b.id, [b.x, b.y]]))).toEqual({
      trigger: [20, 40],
      q: [250, 40],
      a: [480, 40],
      c: [710, 40],
      b: [480, 190],
      loose: [20, 340],
    });
  });

  test('the line layout chains the boxes given', () => {
    const laid = layoutLine(def, def.nodes.slice(0, 3));
    expect(laid.nodes.map((b) => [b.x, b.y])).toEqual([
      [20, 40],
      [250, 40],
      [480, 40],
    ]);
    expect(laid.edges).toEqual([
      { from: 'trigger', to: 'q' },
      { from: 'q', to: 'a' },
    ]);
  });
});

describe('readiness', () => {
  test.each([
    ['a trigger alone', agentDef([], []), [{ code: 'noSteps' }], false],
    ['a box not wired', agentDef([box('a')], []), [{ code: 'unreachable', box: 'a' }, { code: 'noStart' }], false],
    [
      'an empty prompt and a blank agent',
      agentDef([box('a', 'agent', { prompt: '  ', agent: ' ' })], [{ from: 'trigger', to: 'a' }]),
      [
        { code: 'emptyPrompt', box: 'a' },
        { code: 'noAgent', box: 'a' },
      ],
      false,
    ],
    ['a file box always has an agent', agentDef([box('a', 'file', { agent: '' })], [{ from: 'trigger', to: 'a' }]), [], true],
    [
      'an unreachable empty box does not block',
      agentDef([box('a'), box('b', 'agent', { prompt: '' })], [{ from: 'trigger', to: 'a' }]),
      [
        { code: 'unreachable', box: 'b' },
        { code: 'emptyPrompt', box: 'b' },
      ],
      true,
    ],
  ])('%s', (_name, def, found, runnable) => {
    expect(problems(def)).toEqual(found);
    expect(isRunnable(def)).toBe(runnable);
  });

  test('a code workflow runs when one cell has code', () => {
    const code = (prompts: string[]) =>
      parseWorkflow({ ...base, kernel: 'python', nodes: prompts.map((prompt, i) => ({ id: `c${i}`, type: 'code', prompt })) })!;
    expect(problems(code([' ', 'x']))).toEqual([]);
    expect(isRunnable(code([' ', 'x']))).toBe(true);
    expect(isRunnable(code([' ']))).toBe(false);
    expect(problems(code([]))).toEqual([{ code: 'noSteps' }]);
  });
});

describe('agents and models', () => {
  const b = (extra: Partial<Box>): Box => ({ id: 'a', type: 'agent', prompt: '', x: 0, y: 0, ...extra });
  test('agentOf', () => {
    expect(agentOf(b({ type: 'send', agent: 'plan' }))).toBe('build');
    expect(agentOf(b({ agent: 'plan' }))).toBe('plan');
    expect(agentOf(b({}))).toBe('build');
  });

  const providers = [{ id: 'p', models: { ok: { variants: ['high'] }, off: { available: false, variants: ['high'] }, plain: {} } }];
  const state = { providers, agentModels: { plan: 'p/plain' }, agentVariants: { plan: 'high' }, defaultModel: 'p/ok' };
  test.each([
    ['the box’s model when known and available', b({ model: 'p/ok', variant: 'high' }), state, { model: 'p/ok', variant: 'high' }],
    ['the agent’s model when the box’s is unavailable', b({ model: 'p/off', variant: 'high', agent: 'plan' }), state, { model: 'p/plain' }],
    ['the default when the box’s model is unknown', b({ model: 'q/zz', variant: 'high' }), state, { model: 'p/ok' }],
    ['the box’s model when no providers are known', b({ model: 'q/zz', variant: 'x' }), { defaultModel: 'p/ok' }, { model: 'q/zz', variant: 'x' }],
    ['a variant the model does not list is dropped', b({ model: 'p/ok', variant: 'max' }), state, { model: 'p/ok' }],
    ['nothing chosen anywhere', b({}), {}, { model: null }],
  ])('%s', (_name, theBox, engine, expected) => {
    expect(modelFor(theBox, engine)).toEqual(expected);
  });
});

describe('parseAnswer', () => {
  test.each([
    ['Oui, bien sûr', 'yes'],
    ['Yes.', 'yes'],
    ['  SÍ, claro', 'yes'],
    ['si', 'yes'],
    ['Ja!', 'yes'],
    ['是的。', 'yes'],
    ['是', 'yes'],
    ['はい', 'yes'],
    ['예', 'yes'],
    ['네, 맞아요', 'yes'],
    ['No.', 'no'],
    ['Non merci', 'no'],
    ['Nein', 'no'],
    ['否', 'no'],
    ['不', 'no'],
    ['いいえ', 'no'],
    ['아니요', 'no'],
    ['아니오', 'no'],
    ['Probably', null],
    ['Maybe', null],
    ['', null],
  ])('%j is %s', (text, answer) => {
    expect(parseAnswer(text)).toBe(answer);
  });
});

describe('triggerText', () => {
  const texts: TriggerTexts = {
    manual: 'By hand',
    daily: (t) => `Every day at ${t}`,
    weekdays: (t) => `Weekdays at ${t}`,
    days: (d, t) => `${d} at ${t}`,
  };
  const schedule = (days: number[]) => ({ type: 'schedule' as const, time: '08:00', days });
  test('the fixed forms', () => {
    expect(triggerText({ type: 'manual' }, 'en', texts)).toBe('By hand');
    expect(triggerText(schedule([0, 1, 2, 3, 4, 5, 6]), 'en', texts)).toBe('Every day at 08:00');
    expect(triggerText(schedule([1, 2, 3, 4, 5]), 'en', texts)).toBe('Weekdays at 08:00');
  });
  test.each([
    ['en', 'Sun & Wed at 08:00'],
    ['fr', 'dim. et mer. at 08:00'],
    ['de', 'So und Mi at 08:00'],
    ['es', 'dom y mié at 08:00'],
    ['ja', '日、水 at 08:00'],
    ['ko', '일 및 수 at 08:00'],
    ['zh-Hans', '周日和周三 at 08:00'],
  ])('named days in %s', (language, text) => {
    const got = triggerText(schedule([0, 3]), language, texts);
    // The list joining of some engines differs in blanks; the day names must match.
    expect(got.replace(/\s+/g, ' ')).toBe(text.replace(/\s+/g, ' '));
  });
});

test('a normalised definition parses to itself', () => {
  const def: Workflow = agentDef([box('a', 'agent', { model: 'p/m', variant: 'v' })], [{ from: 'trigger', to: 'a' }]);
  expect(parseWorkflow(JSON.parse(JSON.stringify(def)))).toEqual(def);
});
