// Taking a saved conversation up again (resume, else load, else refused) and creating one
// with its grant and binding, against a scripted agent behind a journalling host.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';
import { until } from '../../test/realEngine';
import type { RuntimeEvent } from '../engine/types';
import type { ProfilePorts } from './send';
import { scriptedHost } from '../../test/scriptedAgent';

const AGENT = { id: 'cli-codex~w', name: 'Scripted', command: 'agent', args: [] };

afterEach(() => uninstallWindow());

// The first test of each group pays for importing the stores, which is slow on a loaded machine.
describe('restoring a conversation', { timeout: 20000 }, () => {
  test.each<[string, object, string | null]>([
    ['resume when the agent offers it', { loadSession: true, sessionCapabilities: { resume: {} } }, 'session/resume'],
    ['load when it can only replay', { loadSession: true }, 'session/load'],
    ['neither', {}, null],
  ])('%s', async (_name, capabilities, method) => {
    installWindow({ desktop: true });
    const { AcpRuntime } = await import('./runtime');
    const { host, sent } = scriptedHost(capabilities, (m, params, push) => {
      // A load replays the past turn before it answers.
      if (m === 'session/load')
        push({
          method: 'session/update',
          params: { sessionId: params.sessionId, update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text: 'old answer' } } },
        });
      return { result: {} };
    });
    const runtime = new AcpRuntime(host, AGENT);
    const events: RuntimeEvent[] = [];
    runtime.onEvent((e) => events.push(e));
    await runtime.connect();
    if (!method) {
      await expect(runtime.ensureSession('s9', '/w')).rejects.toThrow('unknown session s9');
      return;
    }
    await runtime.ensureSession('s9', '/w');
    expect(sent.at(-1)).toMatchObject({ method, params: { sessionId: 's9', cwd: '/w', mcpServers: [] } });
    expect(runtime.knows('s9')).toBe(true);
    // The replayed turn is not shown again as a new answer.
    expect(events.filter((e) => e.type === 'text.updated')).toEqual([]);
    await runtime.ensureSession('s9', '/w');
    expect(sent.filter((m) => m.method === method)).toHaveLength(1);
  });

  test('a refused sign-in during a restore explains itself and leaves the conversation unknown', async () => {
    installWindow({ desktop: true });
    const { AcpRuntime } = await import('./runtime');
    const { host } = scriptedHost({ sessionCapabilities: { resume: {} } }, () => ({ error: { code: -32000, message: 'Authentication required' } }));
    const runtime = new AcpRuntime(host, AGENT, 'Reconnect this account in Settings → Models.');
    await runtime.connect();
    await expect(runtime.ensureSession('s9', '/w')).rejects.toThrow(
      'Scripted is not signed in: Authentication required. Reconnect this account in Settings → Models.',
    );
    expect(runtime.knows('s9')).toBe(false);
  });
});

describe('creating a conversation on an account', { timeout: 20000 }, () => {
  async function setup(answer: (method: string) => object) {
    const fake = installWindow({ desktop: true });
    const server = { name: 'quamor-tools', command: '/app', args: ['--quamor-tools-mcp'], env: [] };
    fake.answers.set('prepare_acp_tools', () => server);
    fake.answers.set('revoke_acp_tools', () => null);
    const { AcpRuntime } = await import('./runtime');
    const { createAgentConversation } = await import('./conversations');
    const { readBindings, BINDINGS_KEY } = await import('./bindings');
    const { prepareAcpTools } = await import('../../bridge/commands');
    // Capabilities as the pinned Codex adapter states them: each one an object.
    const { host, sent } = scriptedHost({ sessionCapabilities: { close: {}, systemPrompt: {} } }, answer);
    const runtime = new AcpRuntime(host, AGENT);
    await runtime.connect();
    // The engine's roles and skills: a user agent that may not run shell commands.
    const ports: ProfilePorts = {
      roles: async () => [
        {
          name: 'user/stats',
          description: 'Statistics',
          prompt: 'Fit the models.',
          rules: [
            { permission: '*', pattern: '*', action: 'allow' },
            { permission: 'bash', pattern: '*', action: 'deny' },
          ],
        },
        { name: 'reviewer', description: 'Reviews', prompt: '', rules: [{ permission: 'edit', pattern: '*', action: 'deny' }] },
        { name: 'build', description: 'Main', prompt: '', rules: [] },
      ],
      skills: async () => [
        { name: 'plotting', description: 'Plots', location: '/skills/plotting/SKILL.md' },
        { name: 'classic-search', description: 'Lab search', location: '/skills/classic-search/SKILL.md' },
        { name: 'bundled', description: 'Bundled', location: '<built-in>' },
      ],
      cloudSignedIn: () => false,
      labProjectId: () => null,
      prepare: (r) => prepareAcpTools(r),
    };
    return { fake, server, runtime, sent, ports, createAgentConversation, readBindings, BINDINGS_KEY };
  }

  test('a role conversation is created under its grant, its limits, its prompt and its mode, and its binding is saved', async () => {
    const t = await setup(() => ({ result: { sessionId: 'acc-1' } }));
    const id = await t.createAgentConversation(
      { agentId: AGENT.id, text: `  ${'w'.repeat(90)}`, directory: '/w', jobAgent: 'user/stats' },
      async () => t.runtime,
      localStorage,
      t.ports,
    );
    expect(id).toBe('acc-1');
    const grant = t.fake.calls.find((c) => c.cmd === 'prepare_acp_tools')!.args as Record<string, unknown>;
    expect(grant.key).toMatch(/^quamor-role-[0-9a-f-]{36}$/);
    expect(grant).toMatchObject({
      directory: '/w',
      skills: [{ name: 'plotting', location: '/skills/plotting/SKILL.md' }],
      allowLab: false,
      policy: { denied: ['task', 'bash'], fileTools: true },
      delegation: {
        accountId: AGENT.id,
        roles: [
          { name: 'user/stats', access: { denied: ['task', 'bash'], skills: ['plotting'] } },
          { name: 'reviewer', access: { denied: ['task', 'bash', 'edit'], skills: ['plotting'] } },
        ],
      },
    });
    const created = t.sent.find((m) => m.method === 'session/new')!.params as Record<string, unknown>;
    expect(created).toMatchObject({ cwd: '/w', mcpServers: [t.server], _meta: { quamorPermissions: { denied: ['task', 'bash'] } } });
    const prompt = (created.systemPrompt as { content: { text: string }[] }).content[0].text;
    expect(prompt).toContain('"user/stats"');
    expect(prompt).toContain('Fit the models.');
    expect(prompt).toContain('- plotting: Plots');
    expect(t.sent.find((m) => m.method === 'session/set_mode')?.params).toEqual({ sessionId: 'acc-1', modeId: 'read-only' });
    expect(t.readBindings(localStorage)['acc-1']).toMatchObject({
      agentId: AGENT.id,
      title: 'w'.repeat(80),
      directory: '/w',
      jobAgent: 'user/stats',
      toolsKey: grant.key,
    });
  });

  test('a role that is no longer installed stops the conversation before anything is created', async () => {
    const t = await setup(() => ({ result: { sessionId: 'acc-9' } }));
    await expect(
      t.createAgentConversation({ agentId: AGENT.id, text: 'hi', directory: '/w', jobAgent: 'user/gone' }, async () => t.runtime, localStorage, t.ports),
    ).rejects.toThrow('The Quamor agent user/gone is no longer installed. Choose another agent before sending.');
    expect(t.sent.some((m) => m.method === 'session/new')).toBe(false);
  });

  test('an id another conversation owns is refused, that binding stays, and the grant is revoked', async () => {
    const t = await setup((m) => (m === 'session/new' ? { result: { sessionId: 'taken' } } : { result: {} }));
    localStorage.setItem(t.BINDINGS_KEY, JSON.stringify({ taken: { agentId: 'other', title: 'mine', directory: '/x' } }));
    await expect(t.createAgentConversation({ agentId: AGENT.id, text: 'hi', directory: '/w' }, async () => t.runtime, localStorage, t.ports)).rejects.toThrow(
      'The agent returned a session ID that already belongs to another conversation. No message was sent.',
    );
    expect(t.readBindings(localStorage).taken).toMatchObject({ agentId: 'other', title: 'mine' });
    expect(t.fake.calls.some((c) => c.cmd === 'revoke_acp_tools')).toBe(true);
    expect(t.sent.some((m) => m.method === 'session/prompt')).toBe(false);
  });

  test('a binding that cannot be saved closes the new conversation in the agent and revokes its grant', async () => {
    const t = await setup((m) => (m === 'session/new' ? { result: { sessionId: 'acc-2' } } : { result: {} }));
    localStorage.setItem(t.BINDINGS_KEY, '{broken');
    await expect(t.createAgentConversation({ agentId: AGENT.id, text: 'hi', directory: '/w' }, async () => t.runtime, localStorage, t.ports)).rejects.toThrow(
      'Cannot save conversation ownership: the existing record is unreadable and has been preserved for recovery.',
    );
    expect(t.sent.find((m) => m.method === 'session/close')?.params).toEqual({ sessionId: 'acc-2' });
    expect(t.fake.calls.some((c) => c.cmd === 'revoke_acp_tools')).toBe(true);
    expect(localStorage.getItem(t.BINDINGS_KEY)).toBe('{broken');
  });
});
