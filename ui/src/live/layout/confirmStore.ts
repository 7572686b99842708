// The one question the Live screen may be asking before it closes something, and the
// unsent-draft checks conversation panes register so a close can ask first.
import { create } from 'zustand';
import { tr } from '../../i18n';
import { isTerminalUsed } from '../terminal/registry';
import { useLayoutStore } from './layoutStore';
import { findLeaf } from './tree';

export interface Question {
  title: string;
  body: string;
  action: string;
  confirm(): void;
}

export const useConfirmStore = create<{ question: Question | null; ask(q: Question | null): void }>()((set) => ({
  question: null,
  ask: (question) => set({ question }),
}));

const draftChecks = new Map<string, () => boolean>();

// A conversation pane tells whether its composer holds text that was never sent.
export function registerUnsentDraft(leafId: string, hasDraft: () => boolean): () => void {
  draftChecks.set(leafId, hasDraft);
  return () => {
    if (draftChecks.get(leafId) === hasDraft) draftChecks.delete(leafId);
  };
}

// Closes a pane, asking first when something would be lost: a terminal the person used,
// or a conversation pane with an unsent draft.
export function requestClosePane(leafId: string): void {
  const layout = useLayoutStore.getState();
  const holder = layout.groups.find((g) => findLeaf(g.tree, leafId));
  const leaf = holder && findLeaf(holder.tree, leafId);
  if (!leaf) return;
  const close = () => useLayoutStore.getState().closePane(leafId);
  if (leaf.content?.kind === 'terminal') {
    if (!isTerminalUsed(leafId)) return close();
    useConfirmStore.getState().ask({
      title: tr('session:layout.closeTerminal.title'),
      body: tr('session:layout.closeTerminal.body'),
      action: tr('session:layout.closeTerminal.action'),
      confirm: close,
    });
    return;
  }
  if (!leaf.content && !leaf.artifact && draftChecks.get(leafId)?.()) {
    useConfirmStore.getState().ask({
      title: tr('session:layout.closePanel.title'),
      body: tr('session:layout.closePanel.body'),
      action: tr('session:layout.closePanel.action'),
      confirm: close,
    });
    return;
  }
  close();
}
