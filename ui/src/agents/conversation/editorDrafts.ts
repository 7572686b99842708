// The drafts the two builder agents hand to the live editors: an agent form (name,
// description, skills, instructions) and a connector form (name, type, command, url and an
// optional logo address). The conversation store reads them from the builders' tool calls
// and the editors from the outside agents' messages, so the checks sit here, below both.

export const NAME_MAX = 48;
export const DESCRIPTION_MAX = 1000;
export const INSTRUCTIONS_MAX = 50000;

export interface AgentDraft {
  name: string;
  description: string;
  skills: string[];
  instructions: string;
}

export interface ConnectorDraft {
  name: string;
  type: 'local' | 'remote';
  command: string[];
  url: string;
  logoUrl?: string;
}

// A proposal to a live editor: the tool call's id (or the outside agent's message id), the
// revision of the message it answers and the proposed form.
export interface EditorProposal<D> {
  id: string;
  revision: string;
  draft: D;
}

const codePoints = (s: string) => [...s].length;
export const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

// An agent form within the editor's own limits, or null.
export function readAgentDraft(raw: unknown): AgentDraft | null {
  if (!isObject(raw)) return null;
  const { name, description, skills, instructions } = raw;
  if (typeof name !== 'string' || typeof description !== 'string' || typeof instructions !== 'string') return null;
  if (!Array.isArray(skills) || !skills.every((s) => typeof s === 'string')) return null;
  if (codePoints(name) > NAME_MAX || codePoints(description) > DESCRIPTION_MAX || codePoints(instructions) > INSTRUCTIONS_MAX) return null;
  return { name, description, skills: [...skills], instructions };
}

const CONNECTOR_KEYS = new Set(['name', 'type', 'command', 'url', 'logoUrl']);
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;
const BLOCKED_SUFFIXES = [
  'localhost',
  'local',
  'localdomain',
  'internal',
  'intranet',
  'private',
  'corp',
  'lan',
  'home',
  'home.arpa',
  'test',
  'invalid',
  'example',
  'onion',
];

function parsed(text: string): URL | null {
  try {
    return new URL(text);
  } catch {
    return null;
  }
}

// An empty text, or an http(s) address naming no user or password.
function validServerUrl(url: unknown): boolean {
  if (typeof url !== 'string' || url.length > 4096) return false;
  if (url === '') return true;
  const u = parsed(url.trim());
  return !!u && (u.protocol === 'http:' || u.protocol === 'https:') && !u.username && !u.password;
}

// A logo address the interface may fetch: public https only, never a host that names this
// machine, a private network or a bare address.
export function validLogoUrl(url: unknown): boolean {
  if (typeof url !== 'string' || url.length > 2048) return false;
  if (url === '') return true;
  const u = parsed(url);
  if (!u || u.protocol !== 'https:' || u.username || u.password) return false;
  // The URL parser drops a default port; any port written in the address is refused too.
  const authority = url.slice('https://'.length).split(/[/?#]/)[0] ?? '';
  if (authority.includes(':') || authority.includes('@')) return false;
  const host = u.hostname.toLowerCase().replace(/\.$/, '');
  if (!host.includes('.') || host.includes(':') || /^[0-9.]+$/.test(host)) return false;
  if (BLOCKED_SUFFIXES.some((s) => host === s || host.endsWith(`.${s}`))) return false;
  return host.split('.').every((label) => /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/.test(label));
}

export function validConnectorDraft(value: unknown): value is ConnectorDraft {
  if (!isObject(value)) return false;
  const d = value;
  if (Object.keys(d).some((k) => !CONNECTOR_KEYS.has(k))) return false;
  if (typeof d.name !== 'string' || [...d.name].length > 100 || CONTROL.test(d.name)) return false;
  if (d.type !== 'local' && d.type !== 'remote') return false;
  if (!validServerUrl(d.url)) return false;
  if (!Array.isArray(d.command) || d.command.length > 64) return false;
  if (!d.command.every((c) => typeof c === 'string' && c.length <= 4096 && !/[\0\r\n]/.test(c))) return false;
  return !('logoUrl' in d) || validLogoUrl(d.logoUrl);
}

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// The built-in engine's `agent_builder_update` call: its draft arrives as JSON text.
export function agentToolProposal(callId: string, input: unknown): EditorProposal<AgentDraft> | null {
  if (!isObject(input) || typeof input.editor_draft !== 'string' || typeof input.editor_revision !== 'string') return null;
  const draft = readAgentDraft(parseJson(input.editor_draft));
  return draft ? { id: callId, revision: input.editor_revision, draft } : null;
}

// The built-in engine's `connector_builder_update` call; the revision must not be empty.
export function connectorToolProposal(callId: string, input: unknown): EditorProposal<ConnectorDraft> | null {
  if (!isObject(input) || typeof input.editor_draft !== 'string' || typeof input.editor_revision !== 'string' || !input.editor_revision) return null;
  const draft = parseJson(input.editor_draft);
  return validConnectorDraft(draft) ? { id: callId, revision: input.editor_revision, draft: { ...draft, command: [...draft.command] } } : null;
}
