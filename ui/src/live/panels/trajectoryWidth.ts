// The width of the trajectory panel when it is a column beside the thread, kept between
// sessions. A stored value that is not a sensible width is ignored rather than trusted.
export const TRAJECTORY_WIDTH_KEY = 'quamor.trajectory.width';
export const MIN_WIDTH = 240;
export const MAX_WIDTH = 1600;

export function readTrajectoryWidth(store: Pick<Storage, 'getItem'>): number | null {
  let raw: string | null = null;
  try {
    raw = store.getItem(TRAJECTORY_WIDTH_KEY);
  } catch {
    return null;
  }
  const n = raw === null ? NaN : Number(raw);
  return Number.isFinite(n) && n >= MIN_WIDTH && n <= MAX_WIDTH ? Math.round(n) : null;
}

export function clampTrajectoryWidth(px: number): number {
  return Math.round(Math.min(MAX_WIDTH, Math.max(MIN_WIDTH, px)));
}

export function saveTrajectoryWidth(store: Pick<Storage, 'setItem'>, px: number): void {
  try {
    store.setItem(TRAJECTORY_WIDTH_KEY, String(clampTrajectoryWidth(px)));
  } catch {
    // A full storage keeps the width for this session only.
  }
}
