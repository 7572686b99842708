// Files dropped on the window from the file manager reach the page as the shell's
// "window:drag-drop" event with their local paths and the pointer's position; the composer
// of the pane under the pointer attaches them.
export interface WindowDrop {
  paths: string[];
  position: { x: number; y: number };
}

// The drop as the shell sends it, or null for anything else (only absolute local paths).
export function readWindowDrop(payload: unknown): WindowDrop | null {
  if (!payload || typeof payload !== 'object') return null;
  const { paths, position } = payload as { paths?: unknown; position?: { x?: unknown; y?: unknown } };
  if (!Array.isArray(paths) || !position || typeof position.x !== 'number' || typeof position.y !== 'number') return null;
  const local = paths.filter((p): p is string => typeof p === 'string' && p.startsWith('/'));
  if (local.length === 0) return null;
  return { paths: local, position: { x: position.x, y: position.y } };
}

export function dropLandsIn(position: { x: number; y: number }, box: { left: number; top: number; right: number; bottom: number }): boolean {
  return position.x >= box.left && position.x < box.right && position.y >= box.top && position.y < box.bottom;
}
