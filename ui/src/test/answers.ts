// Answers of backend commands in the shape the real handlers give, for test stand-ins that
// only care about a few fields: every key the command always sends is filled in, so the
// contract check of the stand-in passes and the code under test sees what it would see.

type Obj = Record<string, unknown>;

// One item of the instruction queue as the queue host lists it.
export function queueItem<T extends object>(item: T): T & Obj {
  return { agentId: null, attachments: [], attempt: null, error: null, ...item };
}

// An answer of `instruction_queue`: the items and the claimed one, with the task lists the
// request asked for.
export function queueSnapshot(snapshot: { items?: object[]; claimed?: object | null; [key: string]: unknown } = {}): Obj {
  const { items = [], claimed = null, ...rest } = snapshot;
  return { ...rest, items: items.map(queueItem), claimed: claimed ? queueItem(claimed) : null };
}

// One run record as `list_runs`, `record_run` and the run index give it.
export function runRecord<T extends object>(run: T): T & { code: unknown[]; outputs: unknown[] } {
  return { code: [], outputs: [], ...run };
}

// One project as `list_projects` and `create_project` give it.
export function projectRecord<T extends object>(project: T): T & { createdAt: number; imported: boolean; pinned: boolean } {
  return { createdAt: 0, imported: false, pinned: false, ...project };
}

// The library's state as `library_status` and `initialize_library` give it.
export function libraryStatus<T extends object>(status: T): T & Obj {
  return { mappings: [], migration: 'Complete', warnings: [], ...status };
}

// JupyterLab's state as `jupyter_status` and `start_jupyter` give it.
export function jupyterStatus<T extends object>(status: T): T & Obj {
  return { installed: true, running: false, url: null, token: null, mcp_command: null, ...status };
}

// The cloud account's status as `quamor_status`, `quamor_refresh_account` and
// `quamor_set_cloud_enabled` give it: signed out with the cloud on unless told otherwise.
export function quamorStatus<T extends object>(status: T): T & Obj {
  return {
    managed: true,
    cloudEnabled: true,
    signedIn: false,
    labName: null,
    historyOwner: null,
    role: null,
    cloudHistoryEnabled: false,
    ...status,
  };
}
