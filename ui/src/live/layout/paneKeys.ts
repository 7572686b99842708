// The text zoom steps of a pane and the keyboard shortcuts of the pane layout.

export const ZOOM_STEPS = [0.5, 0.6, 0.67, 0.75, 0.8, 0.9, 1, 1.1, 1.25, 1.5, 1.75, 2] as const;

// The next step up or down from any zoom, including one between steps (a default of 0.9
// for two panes, or a value stored by an older build); the ends of the range hold.
export function stepZoom(current: number, dir: 1 | -1): number {
  const eps = 1e-6;
  if (dir > 0) return ZOOM_STEPS.find((z) => z > current + eps) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1];
  return [...ZOOM_STEPS].reverse().find((z) => z < current - eps) ?? ZOOM_STEPS[0];
}

export type PaneShortcut = 'next' | 'prev' | 'zoom' | 'close';

// Ctrl (Cmd on a Mac) with Shift and "]" or "[" moves the focus to the next or previous pane,
// with Shift and Enter maximises or restores the focused pane, and with Shift and W closes
// it. The physical key is read so that a layout where "]" needs another modifier still works.
export function paneShortcut(event: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>, mac: boolean): PaneShortcut | null {
  const mod = mac ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
  if (!mod || !event.shiftKey || event.altKey) return null;
  switch (event.code) {
    case 'BracketRight':
      return 'next';
    case 'BracketLeft':
      return 'prev';
    case 'Enter':
    case 'NumpadEnter':
      return 'zoom';
    case 'KeyW':
      return 'close';
    default:
      return null;
  }
}
