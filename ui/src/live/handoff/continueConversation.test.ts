import { beforeEach, describe, expect, test, vi } from 'vitest';

const calls: string[] = [];
let workspace: string | null = null;

vi.mock('../../bridge/commands', async (original) => ({
  ...(await original<typeof import('../../bridge/commands')>()),
  writeHandoff: async (directory: string, name: string) => {
    calls.push(`write ${directory} ${name}`);
    return `${directory}/handoff/${name}.md`;
  },
  addPathsToWorkspace: async (paths: string[], directory: string) => {
    calls.push(`copy ${paths.join(',')} → ${directory}`);
    return paths.filter((p) => !p.endsWith('gone.csv')).map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), copied: true }));
  },
}));
vi.mock('../../agents/engineStore', async (original) => ({
  ...(await original<typeof import('../../agents/engineStore')>()),
  workspaceFolder: () => workspace,
}));

await (await import('../../i18n')).initTexts();
const { useRuntimeStore } = await import('../../agents/runtimeStore');
const { useUiStore } = await import('../../shell/uiStore');
const { useToastStore } = await import('../../base/toastStore');
const { openTranscriptDraft } = await import('./continueConversation');
const { installAppPorts } = await import('../../shell/ports');

const ports = { runtime: [] as string[] };

beforeEach(() => {
  calls.length = 0;
  ports.runtime = [];
  workspace = null;
  useUiStore.setState({ composerDraft: null });
  useToastStore.setState({ toasts: [] });
  useRuntimeStore.setState({
    draftWorkspaces: {},
    sendingSessions: {},
    startDraftInWorkspace: async (folder: string, key: string) => {
      calls.push(`draft ${key} in ${folder}`);
      useRuntimeStore.setState({ draftWorkspaces: { [key]: folder } });
      workspace = folder;
    },
    switchWorkspace: async (target: { path: string } | { dated: string }, key?: string) => {
      const folder = `/lib/${'dated' in target ? 'dated' : 'x'}`;
      calls.push(`switch ${key} to ${folder}`);
      useRuntimeStore.setState({ draftWorkspaces: { [key as string]: folder } });
      return true;
    },
  });
  installAppPorts({
    handoff: {
      focusedLeaf: () => 'leaf1',
      openInNewGroup: () => 'leaf2',
      setDraftRuntime: (key, runtime) => void ports.runtime.push(`runtime ${key} ${runtime}`),
      setDraftAcpConfigOption: async (key, config, value) => void ports.runtime.push(`option ${key} ${config}=${value}`),
      setSessionModel: (key, model) => void ports.runtime.push(`model ${key} ${model}`),
      setAgentMode: (key, mode) => void ports.runtime.push(`mode ${key} ${mode}`),
    },
  });
});

const source = { folder: '/w/biome', title: 'Fit', sourceName: 'Claude', transcript: '# Fit\n' };

describe('openTranscriptDraft', () => {
  test('writes the transcript in the folder, opens the draft there on the target, and prepares the message', async () => {
    const key = await openTranscriptDraft(source, { agentId: 'cli-codex~a1', configId: 'model', modelID: 'gpt' });
    expect(key).toBe('draft:leaf2');
    expect(calls).toEqual(['write /w/biome Fit', 'draft draft:leaf2 in /w/biome']);
    expect(ports.runtime).toEqual(['runtime draft:leaf2 cli-codex~a1', 'option draft:leaf2 model=gpt']);
    const draft = useUiStore.getState().composerDraft ?? '';
    expect(draft).toContain('Pick up the conversation “Fit”, held so far with Claude.');
    expect(draft).toContain('`/w/biome/handoff/Fit.md`');
  });

  test('an engine target sets the model and, with the plan flag, the plan mode', async () => {
    await openTranscriptDraft(source, { key: 'prov/model' }, { samePane: true, plan: true });
    expect(ports.runtime).toEqual(['runtime draft:leaf1 engine', 'model draft:leaf1 prov/model', 'mode draft:leaf1 plan']);
  });

  test('the same pane while its draft is being sent refuses, and nothing is written', async () => {
    useRuntimeStore.setState({ sendingSessions: { 'draft:leaf1': true } });
    await expect(openTranscriptDraft(source, null, { samePane: true })).rejects.toThrow('Waiting for the reply…');
    expect(calls).toEqual([]);
  });

  test('a draft that did not land in the folder fails with the folder sentence', async () => {
    useRuntimeStore.setState({ startDraftInWorkspace: async () => {} });
    await expect(openTranscriptDraft(source, null)).rejects.toThrow('The folder for this mode is unavailable.');
  });

  test('from Chat: a dated folder, safe attachments copied, the others named in one toast', async () => {
    await openTranscriptDraft({ ...source, folder: '/lib/.quamor-chats' }, null, {
      attachments: ['/lib/.quamor-chats/a.csv', '/lib/.quamor-chats/gone.csv', '/lib/.quamor-chats/bad\nname'],
    });
    expect(calls).toEqual([
      'switch draft:leaf2 to /lib/dated',
      'copy /lib/.quamor-chats/a.csv,/lib/.quamor-chats/gone.csv → /lib/dated',
      'write /lib/dated Fit',
    ]);
    expect(useToastStore.getState().toasts.map((t) => t.message)).toEqual([
      'Some older attachments could not be copied out of Chat: bad\nname, gone.csv. Attach them again if you need them.',
    ]);
  });
});
