// Rearranging panes by dragging: a press on a pane title (or on a conversation in a list)
// becomes a drag after the pointer moved 5 pixels. Under the pointer the target is a pane
// (its edge chosen by the pointer's offset from the pane's centre), a screen tab (hovering
// one for 400 ms activates that screen) or an empty screen.
import { useDragStore, type DragPayload } from './dragStore';
import { findLeaf, leaves, MIN_SIZE, type Edge } from './tree';
import { useLayoutStore } from './layoutStore';

export const DRAG_THRESHOLD = 5;
export const TAB_HOVER_MS = 400;
// The drop's own click is dispatched with the release, in the same task: the guard ends at
// the next one.
export const SWALLOW_CLICK_MS = 0;

// The edge of a pane nearest the pointer: the side of the larger offset from the centre,
// each offset measured against half the pane's width or height; horizontal wins ties.
export function dropEdge(rect: { left: number; top: number; width: number; height: number }, x: number, y: number): Edge {
  const dx = (x - (rect.left + rect.width / 2)) / (rect.width / 2 || 1);
  const dy = (y - (rect.top + rect.height / 2)) / (rect.height / 2 || 1);
  if (Math.abs(dx) >= Math.abs(dy)) return dx < 0 ? 'left' : 'right';
  return dy < 0 ? 'top' : 'bottom';
}

// New sizes of a split while its divider between children i and i+1 is dragged: the
// pointer's position as a fraction of the split gives the boundary, clamped so that both
// neighbours keep at least MIN_SIZE; the other children keep their sizes.
export function dividerSizes(sizes: readonly number[], i: number, fraction: number): number[] {
  const before = sizes.slice(0, i).reduce((a, b) => a + b, 0);
  const pairTotal = sizes[i] + sizes[i + 1];
  const low = before + MIN_SIZE;
  const high = before + pairTotal - MIN_SIZE;
  if (high < low) return [...sizes];
  const boundary = Math.min(high, Math.max(low, fraction));
  const out = [...sizes];
  out[i] = boundary - before;
  out[i + 1] = pairTotal - out[i];
  return out;
}

// Performs a drop; exported for the tests and for keyboard-free callers.
export function dropOn(payload: DragPayload, target: { leafId: string; edge: Edge } | { emptyScreen: true }): void {
  const layout = useLayoutStore.getState();
  if ('emptyScreen' in target) {
    if (payload.kind === 'session') layout.dockSession('', 'right', payload.sessionId);
    else layout.moveLeafToActiveGroup(payload.leafId, null, 'right');
    return;
  }
  const { leafId, edge } = target;
  if (payload.kind === 'pane') {
    if (payload.leafId === leafId) return;
    if (findLeaf(layout.tree, payload.leafId)) layout.moveLeaf(payload.leafId, leafId, edge);
    else layout.moveLeafToActiveGroup(payload.leafId, leafId, edge);
    return;
  }
  const shown = leaves(layout.tree).find((l) => l.sessionId === payload.sessionId);
  if (shown) layout.moveLeaf(shown.id, leafId, edge);
  else layout.dockSession(leafId, edge, payload.sessionId);
}

type Over = { tab: string } | { leafId: string; edge: Edge } | { empty: true } | null;

function targetAt(x: number, y: number): Over {
  const el = document.elementFromPoint(x, y) as HTMLElement | null;
  const tab = el?.closest<HTMLElement>('[data-screen-tab]');
  if (tab) return { tab: tab.dataset.screenTab ?? '' };
  const pane = el?.closest<HTMLElement>('[data-drop-leaf]');
  if (pane) return { leafId: pane.dataset.dropLeaf!, edge: dropEdge(pane.getBoundingClientRect(), x, y) };
  if (el?.closest('[data-empty-screen]')) return { empty: true };
  return null;
}

// Starts watching a press that may become a drag. Call from a pointerdown handler.
export function beginPaneDrag(event: { clientX: number; clientY: number; button: number; pointerId?: number }, payload: DragPayload): void {
  if (event.button !== 0) return;
  const startX = event.clientX;
  const startY = event.clientY;
  let dragging = false;
  let tabTimer: ReturnType<typeof setTimeout> | null = null;
  let empty = false;
  const drag = useDragStore.getState();

  const clearTab = () => {
    if (tabTimer) clearTimeout(tabTimer);
    tabTimer = null;
  };
  const move = (e: PointerEvent) => {
    if (!dragging) {
      if (Math.hypot(e.clientX - startX, e.clientY - startY) < DRAG_THRESHOLD) return;
      dragging = true;
      document.body.classList.add('tep-pane-dragging');
      drag.set({ payload });
    }
    e.preventDefault();
    const at = targetAt(e.clientX, e.clientY);
    empty = !!at && 'empty' in at;
    if (at && 'tab' in at) {
      if (useDragStore.getState().overTab !== at.tab) {
        clearTab();
        const id = at.tab;
        tabTimer = setTimeout(() => useLayoutStore.getState().setActiveGroup(id), TAB_HOVER_MS);
      }
      drag.set({ overTab: at.tab, overLeaf: null });
      return;
    }
    clearTab();
    drag.set({ overTab: null, overLeaf: at && 'leafId' in at ? { leafId: at.leafId, edge: at.edge } : null });
  };
  const up = () => {
    window.removeEventListener('pointermove', move, true);
    window.removeEventListener('pointerup', up, true);
    clearTab();
    if (!dragging) return;
    document.body.classList.remove('tep-pane-dragging');
    const over = useDragStore.getState().overLeaf;
    drag.set({ payload: null, overLeaf: null, overTab: null });
    if (over) dropOn(payload, over);
    else if (empty) dropOn(payload, { emptyScreen: true });
    // The click the browser makes of the drop's own release must not act on what lies under
    // the pointer. It is dispatched with the release, so only that one click is swallowed,
    // and never one that comes later: a deliberate click or a key that activates a button
    // right after a drop still acts.
    const swallow = (e: MouseEvent) => {
      e.stopPropagation();
      e.preventDefault();
      window.removeEventListener('click', swallow, true);
    };
    window.addEventListener('click', swallow, true);
    setTimeout(() => window.removeEventListener('click', swallow, true), SWALLOW_CLICK_MS);
  };
  window.addEventListener('pointermove', move, true);
  window.addEventListener('pointerup', up, true);
}
