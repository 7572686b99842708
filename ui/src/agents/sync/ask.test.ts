// Questions to the lab's documents against a fake of everything outside: the cloud's route
// and sweep preparation answered as the lab commands describe them, and a conversation
// that records what the store was asked to do.
import { describe, expect, test } from 'vitest';
import { EXHAUSTIVE_REFUSED, KNOWLEDGE_REFUSED, QUESTION_NOWHERE, sendExhaustive, sendKnowledge, type AskPorts } from './ask';
import { readRunPart, runPartId } from './knowledge';

interface World {
  signedIn: boolean;
  generation: number;
  outside: boolean;
  project: string | null;
  model: string | null;
  route: () => Promise<'classic' | 'exhaustive'>;
  prepare: () => Promise<Record<string, unknown>>;
  storeQuestion: () => Promise<string | null>;
  storePart: () => Promise<void>;
  // Runs while the route is asked (a sign-out, a cloud switch).
  duringRoute?: (w: World) => void;
}

function fake(overrides: Partial<World> = {}) {
  const w: World = {
    signedIn: true,
    generation: 1,
    outside: false,
    project: 'LAB-1',
    model: 'prov/m1',
    route: async () => 'classic',
    prepare: async () => ({ sweepId: 'sw1', started: true }),
    storeQuestion: async () => 'msg_00000000000000abc',
    storePart: async () => {},
    ...overrides,
  };
  const did: string[] = [];
  const parts: { partId: string; text: string }[] = [];
  const sending: boolean[] = [];
  let turnError: unknown = null;
  const ports: AskPorts = {
    signedIn: () => w.signedIn,
    generation: () => w.generation,
    outsideAgent: () => w.outside,
    labProject: () => w.project,
    model: () => w.model,
    route: async (q, m) => {
      did.push(`route ${q} ${m}`);
      sending.push(true);
      w.duringRoute?.(w);
      return w.route();
    },
    prepare: async (q, p, m) => {
      did.push(`prepare ${q} ${p} ${m}`);
      return w.prepare();
    },
    reloadLabProjects: () => did.push('reload lab projects'),
    setSending: (_k, on) => did.push(`sending ${on}`),
    refuse: (_k, message) => did.push(`refused: ${message}`),
    toast: (key) => did.push(`toast ${key}`),
    log: (line) => did.push(`log ${line}`),
    sendTurn: async (text, _s, _d, plain) => did.push(`turn ${text}${plain ? ' (plain agent)' : ''}`),
    commandTurn: async (text, sessionId, _draft, work) => {
      did.push(`command turn ${text}`);
      try {
        await work(sessionId ?? 'ses_new', 'msg_chosen');
      } catch (error) {
        turnError = error;
      }
    },
    storeQuestion: () => w.storeQuestion(),
    retitle: async (_id, title) => void did.push(`title ${title}`),
    storePart: async (_id, _m, partId, text) => {
      await w.storePart();
      parts.push({ partId, text });
    },
    showRun: (_id, messageId, run) => did.push(`run block ${messageId} ${JSON.stringify(run)}`),
    track: (_id, messageId, sweepId, phase, plan) => did.push(`track ${messageId} ${sweepId} ${phase}${plan ? ` ${plan.pages.length} pages` : ''}`),
  };
  return { w, ports, did, parts, sending, error: () => turnError };
}

const cloudError = (message: string, code: string, status: number) => Object.assign(new Error(message), { code, status });

describe('knowledge routing', () => {
  const cases: { name: string; world: Partial<World>; expected: string[] }[] = [
    { name: 'an outside agent is refused before anything is asked', world: { outside: true }, expected: [`refused: ${KNOWLEDGE_REFUSED}`] },
    { name: 'without a lab project the question is an ordinary turn of the plain agent', world: { project: null }, expected: ['turn Q (plain agent)'] },
    { name: 'without cloud sign-in nothing happens', world: { signedIn: false }, expected: [] },
    {
      name: 'a classic route is an ordinary turn, asked with the model id alone',
      world: { route: async () => 'classic' },
      expected: ['sending true', 'route Q m1', 'sending false', 'turn Q'],
    },
    {
      name: 'an exhaustive route runs the exhaustive search',
      world: { route: async () => 'exhaustive' },
      expected: ['sending true', 'route Q m1', 'sending false', 'command turn Q'],
    },
    {
      name: 'a route the cloud cannot give yet falls back to an ordinary turn, logged and told',
      world: {
        route: async () => {
          throw cloudError('Lab services are not available yet.', 'not_available', 0);
        },
      },
      expected: [
        'sending true',
        'route Q m1',
        'log knowledge route fell back to classic: not_available (HTTP 0) Lab services are not available yet.',
        'toast session:lab.knowledgeRouteFallback',
        'sending false',
        'turn Q',
      ],
    },
    {
      name: 'a route that is neither is invalid and falls back',
      world: { route: async () => 'sideways' as never },
      expected: [
        'sending true',
        'route Q m1',
        'log knowledge route fell back to classic: error (HTTP 0) Invalid search route.',
        'toast session:lab.knowledgeRouteFallback',
        'sending false',
        'turn Q',
      ],
    },
    {
      name: 'a cloud switch while routing sends nothing',
      world: { route: async () => 'classic', duringRoute: (w) => (w.generation += 1) },
      expected: ['sending true', 'route Q m1', 'sending false'],
    },
    {
      name: 'a sign-out while routing sends nothing',
      world: { route: async () => 'exhaustive', duringRoute: (w) => (w.signedIn = false) },
      expected: ['sending true', 'route Q m1', 'sending false'],
    },
  ];
  test.each(cases)('$name', async ({ world, expected }) => {
    const f = fake(world);
    await sendKnowledge(f.ports, 'Q', 'ses_1', 'draft');
    expect(f.did.filter((d) => !d.startsWith('prepare') && !d.startsWith('title') && !d.startsWith('run block') && !d.startsWith('track'))).toEqual(expected);
  });
});

test.each([
  ['without a lab project (a plain turn)', { project: null }],
  ['routed classic', { route: async () => 'classic' as const }],
  ['routed exhaustive', { route: async () => 'exhaustive' as const }],
])("a knowledge question %s answers the send's result, so a draft's pane can follow its new conversation", async (_name, world) => {
  const f = fake(world);
  f.ports.sendTurn = async () => ({ sessionId: 'ses_new', attempted: true });
  f.ports.commandTurn = async () => ({ sessionId: 'ses_new', attempted: true });
  expect(await sendKnowledge(f.ports, 'Q', null, 'draft:leaf')).toEqual({ sessionId: 'ses_new', attempted: true });
});

describe('exhaustive search', () => {
  test('a started sweep: the question stored and named, its run part holds the sweep, polling starts', async () => {
    const f = fake();
    await sendExhaustive(f.ports, 'How many   samples\nfailed the 2024   calibration across all the instruments of the lab?', 'ses_1', 'draft');
    expect(f.error()).toBeNull();
    expect(f.did).toEqual([
      'command turn How many   samples\nfailed the 2024   calibration across all the instruments of the lab?',
      'title How many samples failed the 2024 calibration across all the…',
      'prepare How many   samples\nfailed the 2024   calibration across all the instruments of the lab? LAB-1 m1',
      'run block msg_00000000000000abc {"sweepId":"sw1"}',
      'track msg_00000000000000abc sw1 loading',
    ]);
    expect(f.parts).toEqual([{ partId: runPartId('msg_00000000000000abc'), text: '```quamor-exhaustive-run\n{"sweepId":"sw1"}\n```' }]);
    expect(runPartId('msg_00000000000000abc')).toBe('prt_fffffffffffe00000000000abc');
  });

  test('a prepared sweep keeps its plan in the run part until the person chooses', async () => {
    const pages = [
      { id: 'p1', title: 'Run log', pageCount: 12 },
      { id: 'p2', title: 'Notes', pageCount: 3 },
    ];
    const f = fake({
      prepare: async () => ({ sweepId: 'sw2', started: false, criterion: 'calibration failed', computation: 'count', pages, poolCapped: true }),
    });
    await sendExhaustive(f.ports, 'Q', 'ses_1', 'draft');
    expect(readRunPart(f.parts[0].text)).toEqual({ sweepId: 'sw2', criterion: 'calibration failed', computation: 'count', pages, poolCapped: true });
    expect(f.did.at(-1)).toBe('track msg_00000000000000abc sw2 prepared 2 pages');
  });

  const failures: { name: string; world: Partial<World>; expected: string[]; raised: string | null; part: boolean }[] = [
    {
      name: 'a forbidden lab project reloads the lab projects and the failure stays on the question',
      world: {
        prepare: async () => {
          throw cloudError('This lab project may not be used.', 'project_forbidden', 403);
        },
      },
      expected: ['reload lab projects', 'run block msg_00000000000000abc {"error":"This lab project may not be used."}'],
      raised: null,
      part: true,
    },
    {
      name: 'a preparation failure whose failed run cannot be stored fails the turn with the cloud reason',
      world: {
        prepare: async () => {
          throw cloudError('Lab services are not available yet.', 'not_available', 0);
        },
        storePart: async () => {
          throw new Error('Failed to save a message part (this runtime cannot store message parts)');
        },
      },
      expected: [],
      raised: 'Lab services are not available yet.',
      part: false,
    },
    {
      name: 'a question the runtime did not place fails the turn and prepares nothing',
      world: { storeQuestion: async () => null },
      expected: [],
      raised: QUESTION_NOWHERE,
      part: false,
    },
    {
      name: 'a run part that cannot be stored is logged and the sweep still followed',
      world: {
        storePart: async () => {
          throw new Error('Failed to save a message part');
        },
      },
      expected: [
        'log exhaustive search: run of msg_00000000000000abc not saved: Failed to save a message part',
        'run block msg_00000000000000abc {"sweepId":"sw1"}',
        'track msg_00000000000000abc sw1 loading',
      ],
      raised: null,
      part: false,
    },
  ];
  test.each(failures)('$name', async ({ world, expected, raised, part }) => {
    const f = fake(world);
    await sendExhaustive(f.ports, 'Q', 'ses_1', 'draft');
    expect(f.did.filter((d) => !/^(command turn|title|prepare)/.test(d))).toEqual(expected);
    expect(f.error() === null ? null : (f.error() as Error).message).toBe(raised);
    expect(f.parts.length > 0).toBe(part);
    if (part) expect(readRunPart(f.parts[0].text)).toEqual({ failed: true, error: 'This lab project may not be used.' });
  });

  test('refused on an outside agent and silent without sign-in', async () => {
    const outside = fake({ outside: true });
    await sendExhaustive(outside.ports, 'Q', 'ses_1', 'draft');
    expect(outside.did).toEqual([`refused: ${EXHAUSTIVE_REFUSED}`]);
    const signedOut = fake({ signedIn: false });
    await sendExhaustive(signedOut.ports, 'Q', 'ses_1', 'draft');
    expect(signedOut.did).toEqual([]);
  });
});
