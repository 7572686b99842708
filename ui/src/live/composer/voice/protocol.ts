// The voice exchange's wire rules: the grant the voice host answers, the payloads of the
// procedures the voice agent calls, the reply reduced to speakable text and cut into data
// messages. Everything that arrives from the host or the room is checked here before use.

export const MAX_TOKEN = 16384;
export const MAX_NAME = 256;
export const MAX_PAYLOAD_BYTES = 16384;
export const MAX_TURN_CHARS = 4000;
export const MAX_TURN_BYTES = 12000;
export const CHUNK_CHARS = 1000;
export const REPLY_LIMIT = 24000;
export const MAX_SEEN_IDS = 256;

export interface VoiceGrant {
  url: string;
  token: string;
  room: string;
  generation: string;
}

const bytes = (s: string) => new TextEncoder().encode(s).length;

// A grant is used only with a wss or https address that names a host and carries no user
// or password, and with bounded token and names. Null refuses it.
export function readGrant(raw: unknown): VoiceGrant | null {
  if (!raw || typeof raw !== 'object') return null;
  const g = raw as Record<string, unknown>;
  const generation = typeof g.generation === 'number' ? String(g.generation) : g.generation;
  if (typeof g.url !== 'string' || typeof g.token !== 'string' || typeof g.room !== 'string' || typeof generation !== 'string') return null;
  let url: URL;
  try {
    url = new URL(g.url);
  } catch {
    return null;
  }
  if ((url.protocol !== 'wss:' && url.protocol !== 'https:') || !url.hostname || url.username || url.password) return null;
  if (!g.token || g.token.length > MAX_TOKEN || !g.room || g.room.length > MAX_NAME || !generation || generation.length > MAX_NAME) return null;
  return { url: g.url, token: g.token, room: g.room, generation };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export type TurnCall = { kind: 'turn'; id: string; text: string } | { kind: 'cancel'; id: string } | { kind: 'invalid' };

// The payload of "quamor.voice.turn" or "quamor.voice.cancel".
export function readCall(method: string, payload: string): TurnCall {
  if (bytes(payload) > MAX_PAYLOAD_BYTES) return { kind: 'invalid' };
  let o: Record<string, unknown>;
  try {
    const parsed: unknown = JSON.parse(payload);
    if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return { kind: 'invalid' };
    o = parsed as Record<string, unknown>;
  } catch {
    return { kind: 'invalid' };
  }
  if (o.v !== 1 || typeof o.id !== 'string' || !UUID.test(o.id)) return { kind: 'invalid' };
  if (method === 'quamor.voice.cancel') return { kind: 'cancel', id: o.id };
  if (method !== 'quamor.voice.turn') return { kind: 'invalid' };
  if (typeof o.text !== 'string' || !o.text.trim() || o.text.length > MAX_TURN_CHARS || bytes(o.text) > MAX_TURN_BYTES) return { kind: 'invalid' };
  return { kind: 'turn', id: o.id, text: o.text };
}

// What can be read aloud: code, inline code, HTML, images, link definitions, anything after
// a stray backtick and web addresses removed, white space collapsed.
export function speakable(text: string): string {
  let s = text.replace(/```[\s\S]*?```/g, ' ');
  s = s.replace(/`[^`\n]*`/g, ' ');
  s = s.replace(/`[\s\S]*$/, ' ');
  s = s.replace(/!\[[^\]]*\]\([^)]*\)/g, ' ');
  s = s.replace(/^\s*\[[^\]]+\]:\s*\S+.*$/gm, ' ');
  s = s.replace(/<[^>]+>/g, ' ');
  s = s.replace(/\[([^\]]*)\]\([^)]*\)/g, '$1');
  s = s.replace(/\b(?:https?:\/\/|www\.)\S+/gi, ' ');
  return s.replace(/\s+/g, ' ').trim();
}

export interface ReplyMessage {
  v: 1;
  id: string;
  seq: number;
  type: 'waiting' | 'text' | 'done' | 'error';
  text?: string;
}

// The reply's text messages: chunks of at most 1000 characters up to 24000 in all, then
// "done"; `truncated` tells the caller to show that the rest stays in the chat. Sequence
// numbers continue from `seq`.
export function replyMessages(id: string, text: string, seq: number): { messages: ReplyMessage[]; truncated: boolean } {
  const messages: ReplyMessage[] = [];
  const kept = text.slice(0, REPLY_LIMIT);
  for (let at = 0; at < kept.length; at += CHUNK_CHARS) messages.push({ v: 1, id, seq: seq++, type: 'text', text: kept.slice(at, at + CHUNK_CHARS) });
  messages.push({ v: 1, id, seq: seq++, type: 'done' });
  return { messages, truncated: text.length > REPLY_LIMIT };
}

// Remembers call ids: a repeat is ignored, and more than 256 distinct ids end the session.
export class SeenIds {
  private ids = new Set<string>();
  // 'new', 'repeat' or 'overflow'.
  see(id: string): 'new' | 'repeat' | 'overflow' {
    if (this.ids.has(id)) return 'repeat';
    if (this.ids.size >= MAX_SEEN_IDS) return 'overflow';
    this.ids.add(id);
    return 'new';
  }
}
