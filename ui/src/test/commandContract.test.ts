// The command stand-ins of the interface's tests hold every call to the command table's
// contract: planted calls the real commands refuse fail here as they would against the
// backend, and answers a stand-in gives are held to the declared answer shape.
import { afterEach, describe, expect, test } from 'vitest';
import contract from '../bridge/commandContract.json';
import { callFault, type CommandContract } from '../bridge/contractCheck.js';
import { call } from '../bridge/call';
import { prepareAcpTools } from '../bridge/commands';
import { installWindow, takeContractFaults, uninstallWindow } from './fakeWindow';

afterEach(() => uninstallWindow());

const CONTRACT = contract as unknown as Record<string, CommandContract>;
const generation = '9f86d081884c7d659a2feaa0c55ad015';
const send = { agentId: 'a', generation, clientId: 'c', line: '{}' };
const role = { name: 'user/reviewer', readOnly: true, access: { denied: ['task'], skills: [], labProjectId: null } };
const prepare = {
  key: 'k',
  directory: '/w',
  skills: [],
  allowLab: false,
  projectId: null,
  delegation: { sessionId: null, accountId: 'cli-codex~acct-1234', taskId: null, roles: [role] },
  policy: { denied: [], fileTools: false },
};

describe('the contract check of the bridge stand-in', () => {
  test.each<[string, string, unknown, string | null]>([
    ['a text generation', 'acp_send', send, null],
    ['a numeric generation', 'acp_send', { ...send, generation: 7 }, '`generation` should be a string, not number'],
    // What `Number(text)` made of a text generation: NaN goes over the bridge as null.
    ['a NaN generation', 'acp_send', { ...send, generation: Number('9f86') }, '`generation` should be a string, not null'],
    ['a missing key', 'acp_send', { agentId: 'a', generation, line: '{}' }, '`clientId` is missing'],
    ['an extra key', 'acp_stop', { agentId: 'a', generation, clientId: 'c', line: '{}' }, '`line` is not a known key'],
    ['a grant whose roles all read', 'prepare_acp_tools', prepare, null],
    [
      'a grant role without readOnly',
      'prepare_acp_tools',
      { ...prepare, delegation: { ...prepare.delegation, roles: [{ name: role.name, access: role.access }] } },
      '`delegation.roles[0].readOnly` is missing',
    ],
    ['an unknown command', 'acp_sned', send, 'The command acp_sned is not in the command table.'],
  ])('%s', async (_what, cmd, args, fault) => {
    expect(callFault(CONTRACT, cmd, args) ?? null).toEqual(fault === null ? null : expect.stringContaining(fault));
    // The same call through the vitest bridge fake: a fault rejects the call and is kept for
    // the after-each hook, which fails the test that made it.
    installWindow({ desktop: true });
    const call = window.__vexa!.invoke(cmd, args as object);
    if (fault === null) {
      await expect(call).resolves.toBeNull();
      expect(takeContractFaults()).toEqual([]);
    } else {
      await expect(call).rejects.toEqual(expect.stringContaining(fault));
      expect(takeContractFaults()).toEqual([expect.stringContaining(fault)]);
    }
  });

  test('an answer a stand-in gives is held to the declared answer shape', async () => {
    const host = installWindow({ desktop: true });
    host.answers.set('acp_start', () => ({ generation: 3, clientId: 'c', sequence: 0, frames: [], truncated: false }));
    await expect(window.__vexa!.invoke('acp_start', { agentId: 'a', command: 'x', args: [] })).rejects.toEqual(
      expect.stringContaining('`generation` should be a string, not number'),
    );
    expect(takeContractFaults()).toHaveLength(1);
    host.answers.set('acp_start', () => ({ generation, clientId: 'c', sequence: 0, frames: [], truncated: false }));
    await expect(window.__vexa!.invoke('acp_start', { agentId: 'a', command: 'x', args: [] })).resolves.toMatchObject({ generation });
  });
});

// Every command a module gives declares its answer, so a stand-in that answers what the
// real handler never does fails the test that uses it.
describe('answers of stand-ins', () => {
  test('every command with a handler declares the shape of its answer', () => {
    const undeclared = Object.entries(CONTRACT)
      .filter(([, c]) => c.implemented && c.answer.type === 'any' && !c.contract.endsWith('-> json'))
      .map(([name]) => name);
    expect(undeclared).toEqual([]);
  });

  test.each<[string, string, unknown, string]>([
    ['a listing of bare names', 'list_dir', ['a.txt'], '`[0]` should be an object, not string'],
    [
      'a port as text',
      'gateway_status',
      { enabled: true, lan: false, mode: 'local', running: true, port: '4000', configuredPort: null, loopbackUrl: null, lanUrl: null, token: 't' },
      '`port` fits none of its declared shapes',
    ],
    ['no folder at all', 'workspace_path', null, 'the value should be a string, not null'],
    ['a queue without its claim', 'instruction_queue', { items: [] }, '`claimed` is missing'],
    ['a run without its code', 'list_runs', [{ runId: 'r', ts: 1, command: 'c', status: 'ok', outputs: [] }], '`[0].code` is missing'],
    [
      'a project with a text date',
      'create_project',
      { id: 'p', name: 'P', createdAt: '2026', path: '/p', imported: false, pinned: false },
      '`createdAt` should be a non-negative integer, not string',
    ],
  ])('%s fails the check', async (_what, cmd, answer, fault) => {
    const host = installWindow({ desktop: true });
    host.answers.set(cmd, () => answer);
    const args = Object.fromEntries(
      Object.entries((CONTRACT[cmd].args as { fields?: Record<string, { optional: boolean; shape: { type: string } }> }).fields ?? {})
        .filter(([, f]) => !f.optional)
        .map(([k, f]) => [k, f.shape.type === 'record' ? { type: 'snapshot' } : f.shape.type === 'list' ? [] : f.shape.type === 'uint' ? 1 : 'x']),
    );
    await expect(window.__vexa!.invoke(cmd, args)).rejects.toEqual(expect.stringContaining(fault));
    expect(takeContractFaults()).toEqual([expect.stringContaining(fault)]);
  });
});

// The same faults do not compile: the command wrappers take the types generated from the
// contract. The calls are only built, never run; `tsc --noEmit` checks the expectations.
test('a wrong key or type in a command call does not compile', () => {
  const built: (() => unknown)[] = [
    // @ts-expect-error the generation is a text
    () => call('acp_send', { ...send, generation: 7 }),
    // @ts-expect-error acp_stop takes no line
    () => call('acp_stop', { agentId: 'a', generation, clientId: 'c', line: '{}' }),
    // @ts-expect-error every grant role says whether it is read-only
    () => prepareAcpTools({ ...prepare, delegation: { ...prepare.delegation, roles: [{ name: role.name, access: role.access }] } }),
    // @ts-expect-error no such command
    () => call('acp_sned', send),
  ];
  expect(built).toHaveLength(4);
});
