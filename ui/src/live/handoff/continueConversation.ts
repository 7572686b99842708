// Hand-off: a conversation continues with another AI. The conversation is written as a
// Markdown transcript into its folder and a new draft opens in the same folder on the chosen
// runtime, its composer holding a first message that points the new agent at the transcript.
// The pane and draft-runtime operations belong to the live layout and the composer; they
// reach this module through the app's hand-off ports, whose defaults keep the draft in the
// focused pane.
import { addPathsToWorkspace, writeHandoff } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { tr } from '../../i18n';
import { toast } from '../../base/toastStore';
import { appPorts } from '../../shell/ports';
import { useUiStore } from '../../shell/uiStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { workspaceFolder } from '../../agents/engineStore';
import { datedName, isChatFolder } from '../../agents/conversation/workspaces';
import { safeName, threadToMarkdown } from './transcript';
import { baseName, withoutTrailingSlash } from '../../base/paths';

export type HandoffTarget = { agentId: string; configId: string; modelID: string } | { key: string };

export interface TranscriptSource {
  folder: string;
  title: string;
  sourceName: string;
  transcript: string;
  handoffPath?: string | null;
  preferredRuntime?: string | null;
}

const ENGINE = 'engine';

const folderError = () => new Error(tr('session:handoff.folderUnavailable'));

export function handoffPrompt(title: string, agent: string, path: string): string {
  return tr('session:handoff.prompt', { title, agent, path, interpolation: { escapeValue: false } });
}

export interface OpenOptions {
  samePane?: boolean;
  jobAgent?: string | null;
  attachments?: string[];
  plan?: boolean;
}

// Opens the draft that continues a transcript; resolves with the draft key.
export async function openTranscriptDraft(source: TranscriptSource, target: HandoffTarget | null, options: OpenOptions = {}): Promise<string> {
  const store = useRuntimeStore.getState;
  const ports = appPorts().handoff;
  const same = options.samePane === true || hostCaps.web;
  const leaf = same ? ports.focusedLeaf() : (ports.openInNewGroup() ?? ports.focusedLeaf());
  if (!leaf) throw folderError();
  const key = `draft:${leaf}`;
  if (same && ports.draftBusy(key)) throw new Error(tr('session:handoff.waiting'));

  let path: string;
  if (!isChatFolder(source.folder)) {
    path = source.handoffPath ?? (await writeHandoff(source.folder, source.title, source.transcript));
    await store().startDraftInWorkspace(source.folder, key);
    if (store().draftWorkspaces[key] !== source.folder || workspaceFolder() !== source.folder) throw folderError();
  } else {
    const ok = await store().switchWorkspace({ dated: datedName() }, key);
    const folder = store().draftWorkspaces[key];
    if (!ok || !folder || isChatFolder(folder)) throw folderError();
    const attachments = (options.attachments ?? []).filter((p) => safeName(baseName(p)));
    const refused = (options.attachments ?? []).filter((p) => !safeName(baseName(p))).map(baseName);
    if (attachments.length > 0) {
      try {
        const copied = new Set((await addPathsToWorkspace(attachments, folder)).map((f) => f.name));
        for (const p of attachments) if (!copied.has(baseName(p))) refused.push(baseName(p));
      } catch {
        refused.push(...attachments.map(baseName));
      }
    }
    if (refused.length > 0) toast.error(tr('session:handoff.attachmentsLeft', { names: refused.join(', ') }));
    path = await writeHandoff(folder, source.title, source.transcript);
  }

  if (target || source.preferredRuntime) {
    ports.setDraftRuntime(key, target && 'agentId' in target ? target.agentId : (source.preferredRuntime ?? ENGINE));
  }
  if (target && 'agentId' in target) {
    await ports.setDraftAcpConfigOption(key, target.configId, target.modelID).catch((error) => toast.error(errorText(error)));
  } else if (target) {
    ports.setSessionModel(key, target.key);
    if (options.plan) ports.setAgentMode(key, 'plan');
  }
  if (options.jobAgent) ports.setJobAgent(key, options.jobAgent);
  useUiStore.getState().setComposerDraft(handoffPrompt(source.title, source.sourceName, path));
  return key;
}

export interface ContinueInfo {
  // The account's display name for an agent-protocol conversation ("name · detail").
  accountName?: string | null;
  agentId?: string | null;
  agentMode?: string | null;
}

// Hands a conversation over to another runtime.
export async function continueConversation(
  sessionId: string,
  target: HandoffTarget | null,
  options: { samePane?: boolean; jobAgent?: string | null } & ContinueInfo = {},
): Promise<string> {
  const state = useRuntimeStore.getState();
  const session = state.sessions.find((s) => s.id === sessionId);
  const thread = state.threads[sessionId];
  const folder = session?.directory;
  if (!folder || !thread?.loaded || thread.historyError) throw state.error ? new Error(state.error) : folderError();
  const title = session.title || 'Session';
  const sourceName = options.accountName ? options.accountName.split(' · ')[0] : (options.agentId ?? 'Quamor');
  const transcript = threadToMarkdown(title, sourceName, thread.blocks);
  const attachments = isChatFolder(folder)
    ? await appPorts()
        .handoff.attachmentPaths(sessionId)
        .catch(() => [])
    : [];
  return openTranscriptDraft({ folder, title, sourceName, transcript }, target, {
    samePane: options.samePane,
    jobAgent: options.jobAgent,
    attachments,
    plan: options.agentMode === 'plan',
  });
}
