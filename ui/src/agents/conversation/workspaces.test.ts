// Drafts, workspace switching and projects, with the backend answered from the commands'
// descriptions and a scripted engine behind the connection.
import { afterEach, describe, expect, test } from 'vitest';
import { installWindow, uninstallWindow } from '../../test/fakeWindow';
import { projectRecord } from '../../test/answers';

async function setup() {
  const host = installWindow({ desktop: true });
  let workspace = '/lib/a';
  host.answers.set('workspace_path', () => workspace);
  host.answers.set('set_workspace', (args) => (workspace = (args as { path: string }).path));
  host.answers.set('new_dated_workspace', (args) => {
    const { name, activate } = args as { name: string; activate: boolean };
    if (activate) workspace = `/lib/${name}`;
    return `/lib/${name}`;
  });
  host.answers.set('kernel_reset', () => null);
  host.answers.set('runtime_failure', () => ({ exits: 0, message: '' }));
  await (await import('../../i18n')).initTexts();
  const engine = await import('../engineStore');
  const { EngineClient } = await import('../engine/client');
  const json = (data: unknown) => new Response(JSON.stringify(data), { status: 200, headers: { 'content-type': 'application/json' } });
  const sessions: { id: string; directory: string }[] = [];
  const requests: { method: string; url: string; body: string }[] = [];
  (await import('../ports')).installConversationPorts({
    engineClient: (s) =>
      new EngineClient({
        ...s,
        fetch: async (url: string, init?: RequestInit) => {
          if (/\/event(\?|$)/.test(url)) return new Response(new ReadableStream(), { status: 200 });
          requests.push({ method: init?.method ?? 'GET', url, body: String(init?.body ?? '') });
          if (/\/session(\?|$)/.test(url))
            return json(sessions.map((x) => ({ id: x.id, title: x.id, directory: x.directory, time: { created: 1, updated: 1 } })));
          return json({ data: [] });
        },
      }),
  });
  const store = await import('../runtimeStore');
  (await import('../start')).installAgentPorts();
  await engine.useEngineStore.getState().connectRetry(1);
  return { host, engine, store, sessions, requests, workspace: () => workspace };
}

afterEach(() => uninstallWindow());

describe('drafts and workspaces', { timeout: 20000 }, () => {
  test('switching the workspace moves the engine, resets the kernel and aims the default draft there', async () => {
    const { host, engine, store, workspace } = await setup();
    const s = store.useRuntimeStore.getState();
    s.aimDraft('draft', '/lib/old');
    await expect(s.switchWorkspace({ path: '/lib/b' })).resolves.toBe(true);
    expect(workspace()).toBe('/lib/b');
    expect(engine.workspaceFolder()).toBe('/lib/b');
    expect(host.calls.some((c) => c.cmd === 'kernel_reset')).toBe(true);
    expect(store.useRuntimeStore.getState().draftWorkspaces.draft).toBe('/lib/b');
    expect(store.useRuntimeStore.getState().switching).toBe(false);

    host.answers.set('set_workspace', () => {
      throw 'That folder is not reachable.';
    });
    await expect(s.switchWorkspace({ path: '/lib/gone' })).resolves.toBe(false);
    expect(store.useRuntimeStore.getState().error).toBe('That folder is not reachable.');
    expect(store.useRuntimeStore.getState().draftWorkspaces.draft).toBe('/lib/b');
    expect(store.useRuntimeStore.getState().switching).toBe(false);
  });

  test('a draft without a folder gets one dated workspace, made once and not activated', async () => {
    const { host, store, workspace } = await setup();
    const s = store.useRuntimeStore.getState();
    const [a, b] = await Promise.all([s.ensureDraftWorkspace('draft:x', null), s.ensureDraftWorkspace('draft:x', null)]);
    expect(a).toBe(b);
    expect(a).toMatch(/^\/lib\/\d{4}-\d\d-\d\d-\d{4}$/);
    expect(host.calls.filter((c) => c.cmd === 'new_dated_workspace')).toHaveLength(1);
    expect(workspace()).toBe('/lib/a');
    await expect(s.ensureDraftWorkspace('draft:x', null)).resolves.toBe(a);
    await expect(s.ensureDraftWorkspace('draft:x', 'unknown-session')).rejects.toThrow();
  });

  test("a draft's first prompt without a folder moves the engine to a new dated workspace before its conversation is made", async () => {
    const { host, engine, store } = await setup();
    await store.useRuntimeStore.getState().sendPrompt('hello', null);
    const made = host.calls.find((c) => c.cmd === 'new_dated_workspace')?.args as { name: string; activate: boolean };
    expect(made).toMatchObject({ name: expect.stringMatching(/^\d{4}-\d\d-\d\d-\d{4}$/), activate: true });
    expect(engine.workspaceFolder()).toBe(`/lib/${made.name}`);
    expect(host.calls.some((c) => c.cmd === 'kernel_reset')).toBe(true);
  });

  test('leaving Chat copies only the plain file names the conversation was given into a new Work folder, and says which stayed', async () => {
    const { host, store, requests, workspace } = await setup();
    host.answers.set('add_paths_to_workspace', () => [
      { name: 'data.csv', copied: true },
      { name: 'fig.png', copied: false },
    ]);
    const s = store.useRuntimeStore.getState();
    store.useRuntimeStore.setState({
      sessions: [{ id: 'c1', title: 'c1', directory: '/lib/.quamor-chats', created: 1, updated: 1, archived: 0, metadata: {} }],
      threads: {
        c1: { blocks: [{ kind: 'user', text: 'look\n\nFiles added to the workspace: data.csv, ../../etc/passwd, fig.png' }], index: {}, loaded: true },
      },
    });
    await s.setSessionChat('c1', false, ['notes/x.md']);
    const made = host.calls.find((c) => c.cmd === 'new_dated_workspace')?.args as { name: string; activate: boolean };
    expect(made.activate).toBe(false);
    expect(host.calls.find((c) => c.cmd === 'add_paths_to_workspace')?.args).toEqual({
      paths: ['/lib/.quamor-chats/data.csv', '/lib/.quamor-chats/fig.png'],
      directory: `/lib/${made.name}`,
    });
    expect((await import('../../base/toastStore')).useToastStore.getState().toasts.map((t) => t.message)).toContain(
      'These files stayed in the Chat folder: fig.png',
    );
    // The conversation moves to the new folder without its changes, and the workspace stays.
    const move = requests.find((r) => r.url.endsWith('/experimental/control-plane/move-session'));
    expect(move && JSON.parse(move.body)).toEqual({ sessionID: 'c1', destination: { directory: `/lib/${made.name}` }, moveChanges: false });
    expect(store.useRuntimeStore.getState().error).toBeNull();
    expect(workspace()).toBe('/lib/a');
    localStorage.setItem('vexa.acp.sessionBindings.v2', JSON.stringify({ ext: { agentId: 'cli-codex~a', title: 't', directory: '/lib/a' } }));
    await expect(s.moveSessionToWorkspace('ext', '/lib/b')).rejects.toThrow('This agent does not support moving a conversation to another workspace.');
  });

  test('a folder whose project document cannot be read is told once and never listed as a project', async () => {
    const { host, store } = await setup();
    const sentence = 'The project document of /lib/projects/broken is a link, so it was not read.';
    host.answers.set('list_projects', () => [
      projectRecord({ id: 'p1', name: 'Good', path: '/lib/projects/good' }),
      projectRecord({ id: '', name: 'broken', path: '/lib/projects/broken', unreadable: sentence }),
    ]);
    await store.useRuntimeStore.getState().refreshProjects();
    await store.useRuntimeStore.getState().refreshProjects();
    expect(store.useRuntimeStore.getState().projects.map((p) => p.id)).toEqual(['p1']);
    const told = (await import('../../base/toastStore')).useToastStore.getState().toasts.filter((t) => t.message === sentence);
    expect(told).toHaveLength(1);
  });

  test('a project list asked for earlier never replaces one asked for later', async () => {
    const { host, store } = await setup();
    let answerFirst: (value: unknown) => void = () => {};
    const lists = [
      new Promise((resolve) => (answerFirst = resolve)),
      Promise.resolve([
        projectRecord({ id: 'p1', name: 'Old', path: '/lib/projects/old' }),
        projectRecord({ id: 'p2', name: 'Received', path: '/lib/projects/received' }),
      ]),
    ];
    host.answers.set('list_projects', () => lists.shift());
    const s = store.useRuntimeStore.getState();
    const earlier = s.refreshProjects();
    await s.refreshProjects();
    answerFirst([projectRecord({ id: 'p1', name: 'Old', path: '/lib/projects/old' })]);
    await earlier;
    expect(store.useRuntimeStore.getState().projects.map((p) => p.id)).toEqual(['p1', 'p2']);
  });

  test("a chat draft is aimed at the base workspace's chat folder and back to the default", async () => {
    const { host, store } = await setup();
    host.answers.set('workspace_base', () => '/lib/');
    const s = store.useRuntimeStore.getState();
    await s.setDraftChat(true, 'draft:c');
    expect(store.useRuntimeStore.getState().draftWorkspaces['draft:c']).toBe('/lib/.quamor-chats');
    await s.setDraftChat(false, 'draft:c');
    expect(store.useRuntimeStore.getState().draftWorkspaces['draft:c']).toBeUndefined();
  });

  test('the first prompt of a draft aimed elsewhere is refused when the engine stays in another folder', async () => {
    const { host, store } = await setup();
    // The backend accepts the switch but the workspace stays where it was.
    host.answers.set('set_workspace', () => '/lib/a');
    const s = store.useRuntimeStore.getState();
    s.aimDraft('draft', '/lib/elsewhere');
    const sent = await s.sendPrompt('hello', null, { draftKey: 'draft' });
    expect(sent).toMatchObject({ sessionId: null, attempted: false });
    expect(store.useRuntimeStore.getState().error).toBe(
      'The runtime is working in /lib/a, not /lib/elsewhere, so this conversation would be filed apart from the files it creates. Try again.',
    );
  });
});

describe('projects', { timeout: 20000 }, () => {
  test('a rename refused while a conversation there runs; after a rename drafts and bindings follow and moves are cleared', async () => {
    const { host, engine, store } = await setup();
    const project = projectRecord({ id: 'p1', name: 'a', path: '/lib/a' });
    const renamed = projectRecord({ id: 'p1', name: 'b', path: '/lib/b', movedFrom: ['/lib/a'] });
    let listed: unknown[] = [project];
    host.answers.set('list_projects', () => listed);
    host.answers.set('rename_project', () => ((listed = [renamed]), { from: '/lib/a', to: '/lib/b' }));
    host.answers.set('clear_project_moves', () => null);
    store.useRuntimeStore.setState({ sessions: [{ id: 's1', directory: '/lib/a/sub' } as never] });
    engine.useEngineStore.setState({ runningSessions: { s1: true } });
    await store.useRuntimeStore.getState().renameBiome(project, 'b');
    expect(host.calls.some((c) => c.cmd === 'rename_project')).toBe(false);

    engine.useEngineStore.setState({ runningSessions: {} });
    localStorage.setItem(
      'vexa.acp.sessionBindings.v2',
      JSON.stringify({ c1: { agentId: 'cli-codex~w', title: 't', directory: '/lib/a/x' }, c2: { agentId: 'cli-codex~w', title: 't', directory: '/lib/ab' } }),
    );
    store.useRuntimeStore.getState().aimDraft('draft:k', '/lib/a/notes');
    await store.useRuntimeStore.getState().renameBiome(project, 'b');
    expect(store.useRuntimeStore.getState().draftWorkspaces['draft:k']).toBe('/lib/b/notes');
    const bindings = JSON.parse(localStorage.getItem('vexa.acp.sessionBindings.v2')!);
    expect([bindings.c1.directory, bindings.c2.directory]).toEqual(['/lib/b/x', '/lib/ab']);
    expect(host.calls.find((c) => c.cmd === 'clear_project_moves')?.args).toEqual({ id: 'p1', done: ['/lib/a'] });
  });

  test('removing a biome is refused while a conversation there runs, and otherwise refreshes the list', async () => {
    const { host, engine, store } = await setup();
    const project = { id: 'p1', name: 'a', path: '/lib/a' };
    host.answers.set('list_projects', () => []);
    host.answers.set('delete_biome', () => null);
    store.useRuntimeStore.setState({ sessions: [{ id: 's1', directory: '/lib/a' } as never], projects: [project] });
    engine.useEngineStore.setState({ runningSessions: { s1: true } });
    // The refusal reaches the caller, which shows it where the user asked.
    await expect(store.useRuntimeStore.getState().deleteBiome(project)).rejects.toThrow('Wait for the answers in this biome to finish before deleting it.');
    expect(host.calls.some((c) => c.cmd === 'delete_biome')).toBe(false);
    engine.useEngineStore.setState({ runningSessions: {} });
    await store.useRuntimeStore.getState().deleteBiome(project);
    expect(host.calls.find((c) => c.cmd === 'delete_biome')?.args).toEqual({ id: 'p1' });
    expect(store.useRuntimeStore.getState().projects).toEqual([]);
  });

  test.each([
    ['deleteBiome', 'delete_biome'],
    ['removeBiomeCopy', 'remove_biome_copy'],
  ] as const)('a failing %s rejects to its caller and keeps the biome listed', async (action, command) => {
    const { host, store } = await setup();
    const project = { id: 'p1', name: 'a', path: '/lib/a' };
    host.answers.set(command, () => {
      throw new Error('The biome folder could not be moved to the trash.');
    });
    store.useRuntimeStore.setState({ projects: [project], error: null });
    await expect(store.useRuntimeStore.getState()[action](project)).rejects.toThrow('The biome folder could not be moved to the trash.');
    // The caller shows the failure; the store's own error line is left to its own failures.
    expect(store.useRuntimeStore.getState().error).toBeNull();
    expect(store.useRuntimeStore.getState().projects).toEqual([project]);
    expect(host.calls.some((c) => c.cmd === 'list_projects')).toBe(false);
  });
});
