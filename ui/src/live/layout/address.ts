// The Live screen's address and its panes kept in step. The address names the
// conversation to show; the focused pane names the conversation the address should hold.
import { useLayoutStore, type LayoutState } from './layoutStore';
import { findLeaf, leaves } from './tree';

export type AddressStep =
  | { kind: 'none' }
  | { kind: 'focus'; leafId: string }
  | { kind: 'activate'; groupId: string; leafId: string }
  | { kind: 'reset'; sessionId: string }
  | { kind: 'bind'; leafId: string; sessionId: string };

// What the address asks of the panes, when it names a conversation other than the
// focused pane's: a pane of the active screen that shows it is focused; else one of
// another screen (its screen activated); else an empty or unfocused screen is reset to
// it; else the focused pane takes it.
export function addressToPanes(state: Pick<LayoutState, 'groups' | 'activeGroupId'>, sessionId: string | null): AddressStep {
  if (!sessionId) return { kind: 'none' };
  const active = state.groups.find((g) => g.id === state.activeGroupId);
  const focused = findLeaf(active?.tree ?? null, active?.focusedLeafId);
  if (focused?.sessionId === sessionId) return { kind: 'none' };
  const here = leaves(active?.tree ?? null).find((l) => l.sessionId === sessionId);
  if (here) return { kind: 'focus', leafId: here.id };
  for (const g of state.groups) {
    const there = leaves(g.tree).find((l) => l.sessionId === sessionId);
    if (there) return { kind: 'activate', groupId: g.id, leafId: there.id };
  }
  if (!active?.tree || !focused) return { kind: 'reset', sessionId };
  return { kind: 'bind', leafId: focused.id, sessionId };
}

export function applyAddressStep(step: AddressStep): void {
  const layout = useLayoutStore.getState();
  switch (step.kind) {
    case 'focus':
      layout.focusLeaf(step.leafId);
      break;
    case 'activate':
      layout.setActiveGroup(step.groupId);
      useLayoutStore.getState().focusLeaf(step.leafId);
      break;
    case 'reset':
      layout.reset(step.sessionId);
      break;
    case 'bind':
      layout.bindSession(step.leafId, step.sessionId);
      break;
    default:
      break;
  }
}

// The address the focused pane asks for, or null when the current one may stay.
export function panesToAddress(focusedSession: string | null, addressSession: string | null, base = '/live'): string | null {
  if (!focusedSession || focusedSession === addressSession) return null;
  return `${base}/${encodeURIComponent(focusedSession)}`;
}

// Opens a pane for a new conversation draft: in a narrow window (or the web client) the
// focused pane is reused, otherwise a new pane opens in a screen of the active project,
// reusing a blank one unless another draft is on its way. Returns the pane's leaf id.
export function openDraftPane(narrow: boolean, otherDraftBusy = false): string {
  const layout = useLayoutStore.getState();
  if (narrow) {
    if (!layout.tree || !layout.focusedLeafId) {
      layout.reset(null);
      return useLayoutStore.getState().focusedLeafId!;
    }
    layout.bindSession(layout.focusedLeafId, null);
    return layout.focusedLeafId;
  }
  return layout.openInNewGroup(null, undefined, !otherDraftBusy);
}
