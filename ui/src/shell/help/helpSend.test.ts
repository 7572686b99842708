// A question to Help goes through the conversation store: the page context travels as the
// turn's system context (never inside the message), the help agent answers, the new
// conversation is marked as help, stays in the current folder and does not become the
// current conversation. The engine is a recording fetch.
import { afterEach, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';

afterEach(() => uninstallWindow());

test('a first question creates a help conversation and sends its context beside the message', async () => {
  const fake = installWindow({ desktop: true });
  fake.answers.set('workspace_path', () => '/w');
  fake.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
  await (await import('../../i18n')).initTexts();
  const engine = await import('../../agents/engineStore');
  const { EngineClient } = await import('../../agents/engine/client');
  const sent: { method: string; path: string; body: unknown }[] = [];
  const json = (body: unknown) => new Response(JSON.stringify(body), { status: 200, headers: { 'content-type': 'application/json' } });
  (await import('../../agents/ports')).installConversationPorts({
    engineClient: (s) =>
      new EngineClient({
        ...s,
        turnRoad: 'root',
        fetch: async (url, init) => {
          const path = new URL(String(url)).pathname;
          if (/\/event(\?|$)/.test(path)) return new Response(new ReadableStream(), { status: 200 });
          const method = init?.method ?? 'GET';
          if (method !== 'GET') sent.push({ method, path, body: init?.body ? JSON.parse(String(init.body)) : null });
          if (method === 'POST' && path === '/api/session') return json({ data: { id: 'help-1' } });
          // The folder lists a model, as the engine does once it serves the folder.
          if (path === '/api/model') return json({ data: [{ id: 'helper', providerID: 'fake' }] });
          // A message the engine does not hold, as it answers before the first send.
          if (/^\/session\/[^/]+\/message\/[^/]+$/.test(path)) return new Response('{"name":"NotFoundError"}', { status: 404 });
          return json({ data: [] });
        },
      }),
  });
  await engine.useEngineStore.getState().connectRetry(1);
  const { useRuntimeStore } = await import('../../agents/runtimeStore');
  const { useHelpStore } = await import('./helpStore');
  const { sendHelpQuestion } = await import('./actions');
  useRuntimeStore.setState({ currentId: 'work-1' });

  expect(await sendHelpQuestion('Where do I change the model?', '<quamor_guide>\nguide\n</quamor_guide>', true)).toBe('help-1');

  expect(sent.find((r) => r.method === 'PATCH' && r.path === '/session/help-1')?.body).toMatchObject({ metadata: { vexa: { help: true } } });
  expect(sent.find((r) => r.path === '/api/session/help-1/agent')?.body).toEqual({ agent: 'help' });
  const prompt = sent.find((r) => r.path === '/session/help-1/prompt_async')?.body as Record<string, unknown>;
  // The guide goes beside the message as the turn's own context, not inside its text; the
  // turn names the help agent and, since the help agent has its own model here, no model.
  const guide = '<quamor_guide>\nguide\n</quamor_guide>';
  expect(prompt).toMatchObject({ parts: [{ type: 'text', text: 'Where do I change the model?' }], agent: 'help', system: guide });
  expect(prompt.model).toBeUndefined();
  expect(prompt.metadata).toBeUndefined();
  expect(sent.some((r) => r.path === '/api/session/help-1/model')).toBe(false);
  // No dated folder was made for it, and the user's conversation stays the current one.
  expect(fake.calls.some((c) => c.cmd === 'new_dated_workspace')).toBe(false);
  expect(sent.filter((r) => /\/prompt(_async)?$/.test(r.path))).toHaveLength(1);
  expect(useRuntimeStore.getState().currentId).toBe('work-1');
  expect(useHelpStore.getState().conversation).toEqual({ id: 'help-1', directory: '/w' });
});
