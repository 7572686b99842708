// The record of which outside agent each conversation runs on, kept in local storage. A
// binding keeps only fields that are valid; a damaged record is never overwritten, so it
// can still be recovered.

export interface Binding {
  agentId: string;
  title: string;
  titleEdited?: true;
  directory?: string;
  created?: number;
  updated?: number;
  archived?: number;
  experimentRoot?: true;
  experimentAssistant?: string;
  experimentFolder?: string;
  originSessionId?: string;
  historyOwner?: string | null;
  delegateAccountId?: string | null;
  delegateModelConfig?: Record<string, string>;
  parentSessionId?: string;
  taskId?: string;
  jobAgent?: string | null;
  toolsKey?: string;
}

export const BINDINGS_KEY = 'vexa.acp.sessionBindings.v2';
const LEGACY_KEY = 'vexa.acp.sessions.v1';

type Obj = Record<string, unknown>;
const CONTROL = /[\u0000-\u001f\u007f]/;
const ACCOUNT = /^cli-(claude-code|codex)~[A-Za-z0-9_-]{1,128}$/;
const TASK = /^task-[A-Za-z0-9_-]{1,128}$/;
const TOOLS_KEY = /^[A-Za-z0-9:_-]{1,256}$/;

const text = (v: unknown, max: number) => typeof v === 'string' && v.length >= 1 && v.length <= max && !CONTROL.test(v);
const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

export function validModelConfig(v: unknown): v is Record<string, string> {
  if (!v || typeof v !== 'object' || Array.isArray(v)) return false;
  const entries = Object.entries(v as Obj);
  return entries.length <= 16 && entries.every(([k, val]) => text(k, 128) && k !== 'mode' && typeof val === 'string' && text(val, 2048));
}

export function readBinding(raw: unknown): Binding | null {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const r = raw as Obj;
  if (typeof r.agentId !== 'string' || r.agentId === '') return null;
  const b: Binding = { agentId: r.agentId, title: typeof r.title === 'string' ? r.title : 'Session' };
  if (r.titleEdited === true) b.titleEdited = true;
  if (typeof r.directory === 'string') b.directory = r.directory;
  if (finite(r.created)) b.created = r.created;
  if (finite(r.updated)) b.updated = r.updated;
  if (finite(r.archived) && r.archived > 0) b.archived = r.archived;
  if (r.experimentRoot === true) b.experimentRoot = true;
  if (typeof r.experimentAssistant === 'string' && typeof r.experimentFolder === 'string' && typeof r.originSessionId === 'string') {
    b.experimentAssistant = r.experimentAssistant;
    b.experimentFolder = r.experimentFolder;
    b.originSessionId = r.originSessionId;
  }
  if (r.historyOwner === null || typeof r.historyOwner === 'string') b.historyOwner = r.historyOwner;
  if (r.delegateAccountId === null || (typeof r.delegateAccountId === 'string' && ACCOUNT.test(r.delegateAccountId))) {
    b.delegateAccountId = r.delegateAccountId;
  }
  if (r.delegateModelConfig !== undefined) {
    if (validModelConfig(r.delegateModelConfig)) b.delegateModelConfig = r.delegateModelConfig;
    else b.delegateAccountId = null;
  }
  if (text(r.parentSessionId, 256)) b.parentSessionId = r.parentSessionId as string;
  if (typeof r.taskId === 'string' && TASK.test(r.taskId)) b.taskId = r.taskId;
  if (r.jobAgent === null || text(r.jobAgent, 256)) b.jobAgent = r.jobAgent as string | null;
  if (typeof r.toolsKey === 'string' && TOOLS_KEY.test(r.toolsKey)) b.toolsKey = r.toolsKey;
  return b;
}

export function readBindings(storage: Pick<Storage, 'getItem'>): Record<string, Binding> {
  const out: Record<string, Binding> = {};
  const raw = storage.getItem(BINDINGS_KEY);
  if (raw === null) {
    try {
      const legacy = JSON.parse(storage.getItem(LEGACY_KEY) ?? '[]') as unknown;
      if (Array.isArray(legacy)) {
        for (const id of legacy) if (typeof id === 'string') out[id] = { agentId: 'legacy-unassigned', title: 'Saved agent conversation' };
      }
    } catch {
      // Nothing to carry over.
    }
    return out;
  }
  try {
    const parsed = JSON.parse(raw) as unknown;
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [id, value] of Object.entries(parsed as Obj)) {
        const b = readBinding(value);
        if (b) out[id] = b;
      }
    }
  } catch {
    // An unreadable record reads as empty and is left in place for recovery.
  }
  return out;
}

export function writeBindings(storage: Pick<Storage, 'getItem' | 'setItem'> | null, bindings: Record<string, Binding>): void {
  if (!storage) throw new Error('Cannot save conversation ownership: local storage is unavailable.');
  const existing = storage.getItem(BINDINGS_KEY);
  if (existing !== null) {
    let ok = false;
    try {
      const parsed = JSON.parse(existing) as unknown;
      ok = !!parsed && typeof parsed === 'object' && !Array.isArray(parsed);
    } catch {
      ok = false;
    }
    if (!ok) throw new Error('Cannot save conversation ownership: the existing record is unreadable and has been preserved for recovery.');
  }
  try {
    storage.setItem(BINDINGS_KEY, JSON.stringify(bindings));
  } catch {
    throw new Error('Cannot save conversation ownership: local storage is full or unavailable. No message was sent.');
  }
}

// The binding of one conversation, or null for an engine conversation.
export function bindingOf(sessionId: string, store: Pick<Storage, 'getItem'> | null = defaultStorage()): Binding | null {
  return store ? (readBindings(store)[sessionId] ?? null) : null;
}

function defaultStorage(): Storage | null {
  try {
    return localStorage;
  } catch {
    return null;
  }
}
