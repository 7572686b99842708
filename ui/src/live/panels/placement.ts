// Where the branches and files panel sits: beside the thread, or above it in a pane too
// narrow for a column. An unmeasured pane (before its first layout) takes the column.
export const NARROW_PANE_PX = 720;

export function branchesPlacement(paneWidth: number | null): 'column' | 'above' {
  return paneWidth !== null && paneWidth < NARROW_PANE_PX ? 'above' : 'column';
}
