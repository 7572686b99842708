import { describe, expect, test } from 'vitest';
import {
  addAgentBox,
  addCodeBox,
  canAddAgent,
  chooseModel,
  chooseVariant,
  currentParent,
  excerpt,
  keyPan,
  mapGeometry,
  modelMenu,
  notebookOrder,
  panToShow,
  parentChoices,
  rewire,
  variantsFor,
  wheelPan,
  type ModelFacts,
} from './boxCard';
import { parentOf, parseWorkflow, type Box, type Workflow } from './definition';

const base = { version: 1, id: 'w', name: 'W' };
const box = (id: string, type = 'agent', extra: Record<string, unknown> = {}) => ({ id, type, prompt: `do ${id}`, agent: 'build', ...extra });
const agentDef = (nodes: unknown[], edges: unknown[]) => parseWorkflow({ ...base, nodes: [{ id: 'trigger', type: 'trigger', prompt: '' }, ...nodes], edges })!;

// trigger → a → q (question) → yes: b; c is not linked.
const tree = () =>
  agentDef(
    [box('a'), box('q', 'question', { prompt: 'Is   the\ncount over a hundred samples in the whole batch?' }), box('b'), box('c')],
    [
      { from: 'trigger', to: 'a' },
      { from: 'a', to: 'q' },
      { from: 'q', to: 'b', branch: 'yes' },
    ],
  );

describe('who feeds a box', () => {
  const texts = { trigger: 'Trigger', branch: (b: string, br: string) => `${b} (${br})` };
  test('the choices leave out the box itself and its descendants, a question twice with its excerpt', () => {
    const labels = parentChoices(tree(), 'q', (b) => b.id.toUpperCase(), texts).map((c) => c.label);
    // q's descendant b cannot feed it; a, c and the trigger can.
    expect(labels).toEqual(['Trigger', 'A — do a', 'C — do c']);
    const forB = parentChoices(tree(), 'b', (b) => b.id.toUpperCase(), texts).map((c) => c.label);
    expect(forB).toContain('Q (yes) — Is the count over a hundred samples in t…');
    expect(forB).toContain('Q (no) — Is the count over a hundred samples in t…');
  });

  test('choosing a branch re-wires the box; the current choice is read back', () => {
    const def = tree();
    expect(currentParent(def, 'c')).toBeNull();
    const no = parentChoices(def, 'c', (b) => b.id, texts).find((c) => c.from === 'q' && c.branch === 'no')!;
    const next = rewire(def, 'c', no);
    expect(parentOf(next, 'c')).toEqual({ box: expect.objectContaining({ id: 'q' }), branch: 'no' });
    expect(currentParent(next, 'c')).toBe(no.value);
    // Moving b under the trigger drops its old wire.
    const top = parentChoices(next, 'b', (b) => b.id, texts)[0];
    expect(parentOf(rewire(next, 'b', top), 'b')?.box.id).toBe('trigger');
    expect(rewire(next, 'b', top).edges.filter((e) => e.to === 'b')).toHaveLength(1);
  });

  test('excerpts count code points and collapse white space', () => {
    expect(excerpt('  a\n\tb  ')).toBe('a b');
    expect(excerpt('😀'.repeat(41))).toBe(`${'😀'.repeat(40)}…`);
  });
});

describe('models of a box', () => {
  const facts: ModelFacts = {
    providers: [
      {
        id: 'p',
        name: 'P',
        models: [
          { id: 'fast', name: 'Fast', variants: ['low', 'high'] },
          { id: 'plain', name: '', variants: [] },
          { id: 'gone', name: 'Gone', variants: ['low'], available: false },
        ],
      },
    ],
    agentModels: { plan: 'p/plain' },
    defaultModel: 'p/fast',
  };
  const agent = (extra: Partial<Box> = {}): Box => ({ id: 'a', type: 'agent', prompt: '', x: 0, y: 0, agent: 'build', ...extra });

  test('the menu names the default, lists served models and marks one no longer served', () => {
    const menu = modelMenu(agent({ model: 'p/gone' }), facts);
    expect(menu.defaultModel).toBe('p/fast');
    expect(menu.stale).toBe('p/gone');
    expect(menu.groups[0].models.map((m) => m.value)).toEqual(['p/fast', 'p/plain']);
    expect(modelMenu(agent({ agent: 'plan' }), facts).defaultModel).toBe('p/plain');
    expect(modelMenu(agent({ model: 'p/fast' }), facts).stale).toBeNull();
  });

  test.each([
    ['a model listing the variant keeps it', agent({ model: 'p/gone', variant: 'low' }), 'p/fast', agent({ model: 'p/fast', variant: 'low' })],
    ['a model without it drops it', agent({ model: 'p/fast', variant: 'high' }), 'p/plain', agent({ model: 'p/plain' })],
    ['the default removes model and variant', agent({ model: 'p/fast', variant: 'high' }), null, agent()],
  ])('choosing a model: %s', (_, before, model, after) => {
    expect(chooseModel(before, model, facts)).toEqual(after);
  });

  test.each([
    ['a variant is stored with the effective model', agent(), 'high', agent({ model: 'p/fast', variant: 'high' })],
    ['Default removes both when the model is the default', agent({ model: 'p/fast', variant: 'high' }), null, agent()],
    ['Default keeps a model of the box’s own', agent({ model: 'p/plain', variant: 'x' }), null, agent({ model: 'p/plain' })],
  ])('choosing an effort: %s', (_, before, variant, after) => {
    expect(chooseVariant(before, variant, facts)).toEqual(after);
  });

  test('efforts come from the effective model, none for one not served', () => {
    expect(variantsFor(agent(), facts)).toEqual(['low', 'high']);
    expect(variantsFor(agent({ agent: 'plan' }), facts)).toEqual([]);
    expect(variantsFor(agent({ model: 'p/gone' }), facts)).toEqual([]);
  });
});

describe('additions', () => {
  test('an agent box hangs under the selected box, else the last box feeding none; a full question refuses', () => {
    const def = tree();
    const underA = addAgentBox(def, 'a', 'n1');
    expect(parentOf(underA, 'n1')?.box.id).toBe('a');
    // c is the last box in list order that feeds none.
    expect(parentOf(addAgentBox(def, null, 'n2'), 'n2')?.box.id).toBe('c');
    const underQ = addAgentBox(def, 'q', 'n3');
    expect(parentOf(underQ, 'n3')).toEqual({ box: expect.objectContaining({ id: 'q' }), branch: 'no' });
    expect(canAddAgent(underQ, 'q')).toBe(false);
    expect(addAgentBox(underQ, 'q', 'n4')).toBe(underQ);
  });

  test('a code box goes right after the anchor and the line is wired again', () => {
    const code = parseWorkflow({
      ...base,
      kernel: 'python',
      nodes: [
        { id: 'trigger', type: 'trigger', prompt: '' },
        { id: 'c1', type: 'code', prompt: '1' },
        { id: 'c2', type: 'code', prompt: '2' },
      ],
      edges: [],
    })!;
    const next = addCodeBox(code, 'c1', 'new');
    expect(next.nodes.map((b) => b.id)).toEqual(['trigger', 'c1', 'new', 'c2']);
    expect(next.edges.map((e) => `${e.from}>${e.to}`)).toEqual(['trigger>c1', 'c1>new', 'new>c2']);
    expect(addCodeBox(code, null, 'end').nodes.at(-1)?.id).toBe('end');
  });
});

describe('drawing', () => {
  test('the notebook view walks depth first, then the boxes never reached', () => {
    const def = tree();
    expect(notebookOrder(def).map((b) => b.id)).toEqual(['trigger', 'a', 'q', 'b', 'c']);
  });

  test('an agent workflow is drawn as a tree whatever it stores, without rewriting it', () => {
    const def: Workflow = { ...tree(), nodes: tree().nodes.map((b) => ({ ...b, x: 999, y: 999 })) };
    const g = mapGeometry(def);
    expect(g.positions.get('trigger')).toEqual({ x: 20, y: 40 });
    expect(g.positions.get('a')).toEqual({ x: 250, y: 40 });
    expect(def.nodes[0].x).toBe(999);
    const wire = g.wires.find((w) => w.from === 'trigger')!;
    expect(wire.d).toBe('M120,71 H235 V71 H350');
    const yes = g.wires.find((w) => w.branch === 'yes')!;
    expect(yes.label).toEqual({ x: (580 + 810) / 2 + 4, y: 71 - 7 });
  });

  test('a notebook link spreads the rows by half and makes the plane taller', () => {
    const plain = mapGeometry(tree());
    const linked = mapGeometry({ ...tree(), nodes: tree().nodes.map((b) => (b.id === 'a' ? { ...b, notebook: 'n.ipynb' } : b)) });
    expect(plain.factor).toBe(1);
    expect(linked.factor).toBe(1.5);
    // c sits on the unreached row 1 (y 190).
    expect(plain.height).toBe(190 + 132);
    expect(linked.height).toBe(190 * 1.5 + 197);
    expect(plain.width).toBe(20 + 3 * 230 + 224);
  });
});

describe('panning', () => {
  const wheel = (extra: Partial<Parameters<typeof wheelPan>[0]>) => ({
    deltaX: 0,
    deltaY: 0,
    deltaMode: 0,
    shiftKey: false,
    ctrlKey: false,
    metaKey: false,
    ...extra,
  });
  test.each([
    ['pixels', wheel({ deltaY: 30 }), { dx: 0, dy: 30 }],
    ['lines count 16 px', wheel({ deltaY: 3, deltaMode: 1 }), { dx: 0, dy: 48 }],
    ['pages count the view height', wheel({ deltaY: 1, deltaMode: 2 }), { dx: 0, dy: 500 }],
    ['Shift turns a vertical turn sideways', wheel({ deltaY: 10, shiftKey: true }), { dx: 10, dy: 0 }],
    ['Shift keeps a horizontal turn', wheel({ deltaX: 4, deltaY: 10, shiftKey: true }), { dx: 4, dy: 10 }],
    ['Ctrl is left to the browser', wheel({ deltaY: 10, ctrlKey: true }), null],
  ])('the wheel: %s', (_, e, want) => {
    expect(wheelPan(e, 500)).toEqual(want);
  });

  test('keys pan by 48 or 160 px and Home resets', () => {
    expect(keyPan('ArrowRight', false, { x: 0, y: 0 })).toEqual({ x: -48, y: 0 });
    expect(keyPan('ArrowUp', true, { x: 0, y: 0 })).toEqual({ x: 0, y: 160 });
    expect(keyPan('Home', false, { x: 30, y: 40 })).toEqual({ x: 0, y: 0 });
    expect(keyPan('a', false, { x: 0, y: 0 })).toBeNull();
  });

  test('a focused box out of view is brought in with an 8 px margin', () => {
    const view = { width: 400, height: 300 };
    const size = { width: 200, height: 62 };
    expect(panToShow({ x: 0, y: 0 }, { x: 600, y: 40, ...size }, view)).toEqual({ x: 400 - 8 - 200 - 600, y: 0 });
    expect(panToShow({ x: -500, y: 0 }, { x: 20, y: 40, ...size }, view)).toEqual({ x: -12, y: 0 });
    expect(panToShow({ x: 0, y: 0 }, { x: 20, y: 40, ...size }, view)).toEqual({ x: 0, y: 0 });
  });
});
