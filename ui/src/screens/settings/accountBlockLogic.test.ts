import { describe, expect, test } from 'vitest';
import type { AccountsView } from '../../agents/acp/accounts';
import type { ConfigOption } from '../../agents/acp/runtime';
import { accountModelKey } from '../../live/composer/models';
import { accountModels, blockState, kindBusy, reconnectAccount } from './accountBlockLogic';
import { catalogueModels, shownModels, withHidden } from './modelAppearance';

const account = (id: string, connected: boolean) => ({ id, kind: 'codex', email: `${id}@example.org`, addedAtMs: 1, connected });
const view = (v: Partial<AccountsView>): AccountsView => ({ installed: true, nodeAvailable: true, adapterReady: true, accounts: [], ...v });

describe('what an account block shows', () => {
  test.each([
    ['codex', undefined, 'checking'],
    ['codex', view({ accounts: [account('a', true)] }), 'accounts'],
    // A connected account wins over anything missing since.
    ['claude', view({ installed: false, nodeAvailable: false, accounts: [account('a', true)] }), 'accounts'],
    ['claude', view({ installed: false }), 'installAgent'],
    // Codex arrives with its adapter, so it is never "not installed".
    ['codex', view({ installed: false }), 'connect'],
    ['claude', view({ nodeAvailable: false }), 'installNode'],
    ['codex', view({ nodeAvailable: false }), 'installNode'],
    // A signed-out account is no connected one: the block offers to connect.
    ['codex', view({ accounts: [account('a', false)], adapterReady: false }), 'connect'],
  ] as const)('%s with %j → %s', (kind, v, state) => {
    expect(blockState(kind, v)).toBe(state);
  });
});

describe('the account that an address asks to sign in again', () => {
  const v = view({ accounts: [account('gone', false), account('here', true)] });
  test.each([
    ['cli-codex~gone', 'gone'],
    // Connected already: a new account instead.
    ['cli-codex~here', null],
    // Another kind's agent id or an unknown account.
    ['cli-claude-code~gone', null],
    ['cli-codex~nobody', null],
    [null, null],
  ])('%s → %s', (reconnect, expected) => {
    expect(reconnectAccount('codex', v, reconnect)).toBe(expected);
  });
});

describe("an account's models in the section", () => {
  const options: ConfigOption[] = [
    { id: 'mode', name: 'Mode', category: 'mode', currentValue: 'auto', options: [{ value: 'auto', name: 'Auto' }] },
    {
      id: 'model',
      name: 'Model',
      category: 'model',
      currentValue: 'default',
      options: [
        { value: 'default', name: 'Default' },
        { value: 'gpt/5 high', name: 'GPT 5 high' },
        { value: 'mini', name: '' },
      ],
    },
  ];
  const models = accountModels('codex', 'cli-codex~a1', 'a@example.org', options);

  test('every choice but "default", keyed by the encoded agent and value, named by the account', () => {
    expect(models).toEqual([
      { key: 'acp/cli-codex~a1/gpt%2F5%20high', source: 'codex', providerName: 'a@example.org', name: 'GPT 5 high' },
      { key: 'acp/cli-codex~a1/mini', source: 'codex', providerName: 'a@example.org', name: 'mini' },
    ]);
    expect(accountModels('codex', 'cli-codex~a1', 'a@example.org', undefined)).toEqual([]);
    expect(accountModels('codex', 'cli-codex~a1', 'a@example.org', [options[0]!])).toEqual([]);
  });

  test("an agent id's or a value's slash cannot pass for a provider's", () => {
    expect(accountModelKey('x/y', 'a/b')).toBe('acp/x%2Fy/a%2Fb');
  });

  test('accounts come first in the catalogue and hide like engine models', () => {
    const all = catalogueModels(
      [
        { id: 'quamor', name: 'Quamor', models: [{ id: 'q', name: 'Q' }] },
        { id: 'p', name: 'P', models: [{ id: 'm', name: 'M' }] },
      ],
      models,
    );
    expect(all.map((m) => m.source)).toEqual(['codex', 'codex', 'opencode', 'quamor']);
    const hidden = withHidden({}, models[0]!.key, true);
    expect(shownModels(all, hidden).map((m) => m.key)).toEqual([models[1]!.key, 'p/m', 'quamor/q']);
  });
});

test('a block waits while a reply of one of its accounts runs or is being sent', () => {
  const agents: Record<string, string> = { s1: 'cli-codex~a', s2: 'cli-claude-code~b', s3: 'build' };
  const agentOf = (id: string) => agents[id] ?? null;
  expect(kindBusy('codex', ['s1'], agentOf)).toBe(true);
  expect(kindBusy('claude', ['s1', 's3'], agentOf)).toBe(false);
  expect(kindBusy('claude', ['s3', 's2'], agentOf)).toBe(true);
  expect(kindBusy('codex', ['unbound'], agentOf)).toBe(false);
});
