// The state the help agent receives: which biome it names and with which role, when a
// biome counts as in the lab cloud, which engine a conversation runs on, the limits and
// the redaction of errors, and when the drawer is available at all.
import { describe, expect, test } from 'vitest';
import { buildAppState, connectorsOf, engineOf, helpAvailability, helpModelOf, inLabCloud, within, type StateInputs } from './appState';

const base: StateInputs = {
  screen: '/live',
  language: 'en',
  web: false,
  cloud: { signedIn: false, labName: null, role: null, cloudEnabled: false, historyEnabled: false },
  projects: [
    { id: 'a', name: 'Alpha', path: '/w/alpha', webWorkspaceId: 'ws-1' },
    { id: 'b', name: 'Beta', path: '/w/beta' },
  ],
  page: { shown: null, tabs: {} },
  workspace: null,
  memberRole: null,
  current: null,
  defaultModel: 'quamor/m1',
  connectors: [],
  sessions: [],
  errors: [],
  helpConversation: 'h1',
  requests: [],
  cards: [],
  now: 10_000_000,
};
const state = (over: Partial<StateInputs>) => buildAppState({ ...base, ...over });

describe('the biome named', () => {
  test.each([
    ['no page and no biome workspace', {}, null, null],
    ['the workspace inside a biome', { workspace: '/w/beta/sub' }, { id: 'b', name: 'Beta', in_lab_cloud: false, role: 'owner' }, null],
    [
      'the page shown wins over the workspace, with its remembered tab',
      { workspace: '/w/beta', page: { shown: 'a', tabs: { a: 'brain' } } },
      { id: 'a', name: 'Alpha', in_lab_cloud: false, role: 'owner' },
      { biome: 'a', tab: 'brain' },
    ],
    [
      'a linked biome with cloud history on takes the member role',
      { page: { shown: 'a', tabs: {} }, cloud: { ...base.cloud, cloudEnabled: true, historyEnabled: true }, memberRole: 'viewer' },
      { id: 'a', name: 'Alpha', in_lab_cloud: true, role: 'viewer' },
      { biome: 'a', tab: 'home' },
    ],
  ])('%s', (_, over, biome, page) => {
    const s = state(over);
    expect(s.biome).toEqual(biome);
    expect(s.biome_page).toEqual(page);
  });

  test.each([
    ['not linked', { webWorkspaceId: null }, false, { cloudEnabled: true, historyEnabled: true }, false],
    ['linked, desktop, history on, switch unknown', { webWorkspaceId: 'w' }, false, { cloudEnabled: null, historyEnabled: true }, true],
    ['linked, desktop, history on, switch off', { webWorkspaceId: 'w' }, false, { cloudEnabled: false, historyEnabled: true }, false],
    ['linked, desktop, history off', { webWorkspaceId: 'w' }, false, { cloudEnabled: true, historyEnabled: false }, false],
    ['linked, web client', { webWorkspaceId: 'w' }, true, { cloudEnabled: false, historyEnabled: false }, true],
  ])('in the lab cloud: %s', (_, project, web, cloud, expected) => {
    expect(inLabCloud(project, web, cloud)).toBe(expected);
  });
});

describe('conversation, lab and lists', () => {
  test.each([
    [null, 'quamor'],
    ['cli-claude-code~acc_1', 'claude-code'],
    ['cli-codex~x', 'codex'],
    ['my-agent', 'my-agent'],
  ])('agent %s runs on %s', (agent, engine) => {
    expect(engineOf(agent)).toBe(engine);
  });

  test('lab only when signed in; the cloud switch as lab_cloud; names cut to 80', () => {
    const long = 'x'.repeat(90);
    const s = state({
      cloud: { signedIn: true, labName: 'Lab', role: 'admin', cloudEnabled: true, historyEnabled: false },
      current: { session: { id: 'c1', title: long, directory: '/w', updated: 1 }, agentId: 'cli-codex~a', model: 'gpt' },
    });
    expect(s.lab).toEqual({ name: 'Lab', role: 'admin' });
    expect(s.lab_cloud).toBe(true);
    expect(s.conversation).toEqual({ id: 'c1', title: `${'x'.repeat(79)}…`, engine: 'codex', model: 'gpt' });
    expect(state({}).lab).toBeNull();
  });

  test('the 30 newest root conversations with their biome; help, child and archived ones left out', () => {
    const sessions = [
      ...Array.from({ length: 35 }, (_, n) => ({ id: `s${n}`, title: `t${n}`, directory: n === 34 ? '/w/alpha/x' : '/tmp', updated: n })),
      { id: 'help', title: 'h', directory: '/w', updated: 99, metadata: { help: true } },
      { id: 'child', title: 'c', directory: '/w', updated: 99, parentId: 's1' },
      { id: 'old', title: 'o', directory: '/w', updated: 99, archived: 1 },
    ];
    const list = state({ sessions }).conversations as { id: string; biome: string | null }[];
    expect(list).toHaveLength(30);
    expect(list[0]).toEqual({ id: 's34', title: 't34', biome: 'a' });
    expect(list.map((c) => c.id)).not.toContain('help');
  });

  test('errors of the last 30 minutes only, redacted; requests and the card of this help conversation', () => {
    const s = state({
      errors: [
        { message: 'failed with Bearer abc.def', at: base.now - 5000 },
        { message: 'too old', at: base.now - 31 * 60 * 1000 },
      ],
      requests: [
        { callId: '1', sessionId: 'other', target: 'home', at: 1, outcome: 'opened' },
        { callId: '2', sessionId: 'h1', target: 'runs', anchor: 'nav-runs', at: 2, outcome: 'highlighted' },
      ],
    });
    expect(s.recent_errors).toEqual([{ message: 'failed with Bearer [hidden]', seconds_ago: 5 }]);
    expect(s.last_requests).toEqual([{ target: 'runs', anchor: 'nav-runs', outcome: 'highlighted' }]);
    expect(s.last_card).toBeNull();
  });

  test('tool servers as configured, and a slow source left out', async () => {
    expect(connectorsOf({ mcp: { drive: { enabled: false }, docs: {} } })).toEqual([
      { name: 'drive', status: 'disabled' },
      { name: 'docs', status: 'enabled' },
    ]);
    expect(connectorsOf(null)).toEqual([]);
    expect(await within(new Promise(() => {}), 10)).toBeNull();
    expect(await within(Promise.reject(new Error('x')), 10)).toBeNull();
    expect(await within(Promise.resolve(3), 10)).toBe(3);
  });
});

test.each([
  ['ready with the default model', { agents: [{ id: 'help' }], defaultModel: 'm', helpModel: null, readOnly: false }, 'ready'],
  ['ready with its own model', { agents: [{ id: 'help' }], defaultModel: null, helpModel: 'm', readOnly: false }, 'ready'],
  ['no model at all', { agents: [{ id: 'help' }], defaultModel: null, helpModel: null, readOnly: false }, 'no_model'],
  ['no help agent', { agents: [{ id: 'build' }], defaultModel: 'm', helpModel: null, readOnly: false }, 'no_model'],
  ['read-only access', { agents: [{ id: 'help' }], defaultModel: 'm', helpModel: null, readOnly: true }, 'read_only'],
])('help drawer: %s', (_, input, expected) => {
  expect(helpAvailability(input)).toBe(expected);
  expect(helpModelOf({ agent: { help: { model: 'p/m' } } })).toBe('p/m');
});
