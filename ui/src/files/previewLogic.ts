// The decisions of the file viewer pane that do not need a page: relative links in
// markdown, the too-large test, the probe's rows, the autosave and disk checks, and the
// prompt that asks an agent to reproduce a recorded version.
import type { ProvenanceRecord } from '../bridge/commands';
import type { ViewerKind } from './kinds';
import type { KeysUnder } from '../i18n';

// The labels of a probe's rows, by the ending of their catalogue keys.
export type ProbeKey = KeysUnder<'inspector:filePreview.probe.'>;

// A markdown link is resolved against the file's folder only when it is a plain relative
// path; anything with a scheme, an absolute path or a fragment is used as it stands.
export function resolveRelative(fileDir: string, link: string): string | null {
  if (!link || /^[a-z][a-z0-9+.-]*:/i.test(link) || /^[/\\#]/.test(link)) return null;
  const cut = link.replace(/[?#].*$/, '');
  let decoded: string;
  try {
    decoded = decodeURIComponent(cut);
  } catch {
    return null;
  }
  const out = fileDir ? fileDir.split('/').filter((s) => s !== '' && s !== '.') : [];
  for (const segment of decoded.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  return out.length ? out.join('/') : null;
}

// The bytes a byte viewer is given for a file the backend read. Binary files come as
// base64. A file without a known type that holds valid UTF-8 and no NUL byte comes as
// text: DOSCAR and EIGENVAL files always do, and are encoded back into the very bytes
// they hold. Any other answer has no bytes to show.
export function bytesOfRead(read: { encoding: string; data: string } | null): Uint8Array | null {
  if (!read) return null;
  if (read.encoding === 'base64') return base64ToBytes(read.data);
  if (read.encoding === 'utf8') return new TextEncoder().encode(read.data);
  return null;
}

export function base64ToBytes(data: string): Uint8Array {
  // The engine's own decoder, where it has one, takes about half the time on a large file.
  const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
  if (typeof native === 'function') return native.call(Uint8Array, data);
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function isTooLarge(error: string | null): boolean {
  return !!error && /too large/i.test(error);
}

// The "waiting for the workspace" state: paths relative to a scope resolve against the
// active workspace, so a pane owned by another conversation must not read yet.
export function waitsForWorkspace(opts: { desktop: boolean; detached: boolean; root?: string; owner?: string | null; active?: string | null }): boolean {
  return opts.desktop && !opts.detached && opts.root !== 'base' && !!opts.owner && !!opts.active && opts.owner !== opts.active;
}

// One autosave decision. The disk check is the part that keeps an agent's write: a save is
// held whenever the file on disk no longer holds the last text this pane read or wrote.
export function shouldAutosave(s: { draft: string | null; text: string; saving: boolean; changedOnDisk: boolean }): boolean {
  return s.draft !== null && s.draft !== s.text && !s.saving && !s.changedOnDisk;
}

// The periodic disk read: a UTF-8 text that differs from both the last saved draft and the
// shown text means someone else wrote the file.
// What the body of a markdown file shows. The source view is the editor in prose mode
// (writable only where the pane may edit, so typing there starts a draft); in the desktop
// app the document view is the document editor, which itself shows the rendered page until
// it has checked that the file can be written back unchanged. Elsewhere the rendered page.
export type MarkdownBody = 'sourceEditor' | 'sourceMissing' | 'documentEditor' | 'page';

export function markdownBody(s: { view: 'preview' | 'code'; desktop: boolean; hasText: boolean }): MarkdownBody {
  if (s.view === 'code') return s.hasText ? 'sourceEditor' : 'sourceMissing';
  return s.desktop && s.hasText ? 'documentEditor' : 'page';
}

// Where the pane may edit its file: in the desktop app only, outside a detached window
// (which only reads), not for an archived conversation, once the text is loaded and while
// the history is not shown in its place.
export interface EditContext {
  desktop: boolean;
  detached: boolean;
  archived: boolean;
  hasText: boolean;
  historyShown: boolean;
}

export function canEdit(s: EditContext): boolean {
  return s.desktop && !s.detached && !s.archived && s.hasText && !s.historyShown;
}

// What the code view of html, molecule and genome files shows while there is no draft.
// Wherever the pane may edit it is the editor itself, so typing there starts the draft, as
// in the markdown source; elsewhere the read-only code view, which for molecules and genome
// tracks says where their source can be seen when no text could be had. Plain text files
// keep the read-only code view until "Edit this file" is pressed.
export type CodeViewBody = 'editor' | 'codeView' | 'sourceMissing';

export function codeViewBody(kind: ViewerKind, s: EditContext): CodeViewBody {
  if (kind !== 'text' && canEdit(s)) return 'editor';
  return s.hasText || kind === 'html' || kind === 'text' ? 'codeView' : 'sourceMissing';
}

// The folder a linked note's path (relative to the file's scope root) is opened from: a
// detached window's own folder; for workspace files the owning workspace, else the active
// one; for the other roots the root itself, whose folder the backend resolves.
export function noteFolder(s: {
  detachedDir: string | null;
  root: 'base' | 'home' | undefined;
  owner: string | null;
  active: string | null;
}): { folder: string } | { root: 'base' | 'home' } | null {
  if (s.detachedDir) return { folder: s.detachedDir };
  if (s.root) return { root: s.root };
  const folder = s.owner ?? s.active;
  return folder ? { folder } : null;
}

export function diskChanged(disk: string | null, lastSaved: string | null, shown: string): boolean {
  return disk !== null && disk !== lastSaved && disk !== shown;
}

// The probe's answer as label/value rows, in the fixed order of the panel.
export interface ProbeResult {
  error?: string;
  hint?: string;
  format?: string;
  size?: string | number;
  gzipped?: boolean;
  approx_rows?: number;
  num_rows?: number;
  approx_reads?: number;
  approx_sequences?: number;
  approx_variants?: number;
  n_columns?: number;
  read_length?: { min: number; max: number; mean: number };
  samples?: string[];
  columns?: { name: string; dtype: string }[];
  datasets?: { path: string; shape: number[]; dtype: string }[];
  sample_ids?: string[];
  note?: string;
}

export function probeRows(probe: ProbeResult, label: (key: ProbeKey) => string, num: (n: number) => string, gz: string): [string, string][] {
  const rows: [string, string][] = [];
  const add = (key: ProbeKey, value: unknown) => {
    if (value === undefined || value === null || value === '') return;
    rows.push([label(key), typeof value === 'number' ? num(value) : String(value)]);
  };
  add('format', probe.format);
  if (probe.size !== undefined && probe.size !== null) {
    const size = typeof probe.size === 'number' ? num(probe.size) : probe.size;
    add('size', probe.gzipped ? `${size} ${gz}` : size);
  }
  add('approxRows', probe.approx_rows);
  add('numRows', probe.num_rows);
  add('approxReads', probe.approx_reads);
  add('approxSequences', probe.approx_sequences);
  add('approxVariants', probe.approx_variants);
  add('columns', probe.n_columns);
  if (probe.read_length) {
    const r = probe.read_length;
    add('readLength', `${num(r.min)}–${num(r.max)} (mean ${num(r.mean)})`);
  }
  if (Array.isArray(probe.samples) && probe.samples.length) add('samples', probe.samples.join(', '));
  return rows;
}

export function parseProbe(text: string): ProbeResult {
  const value = JSON.parse(text) as unknown;
  if (!value || typeof value !== 'object' || Array.isArray(value)) {
    throw new Error('The large-file probe answered something that is not a description of the file.');
  }
  return value as ProbeResult;
}

// A fence one backtick longer than the longest run inside the content (at least three),
// so the content can never close it early.
export function fenceFor(content: string): string {
  let longest = 0;
  for (const m of content.matchAll(/`+/g)) longest = Math.max(longest, m[0].length);
  return '`'.repeat(Math.max(3, longest + 1));
}

export function lockfilePath(hash: string): string {
  return `.tepwork/env/${hash}.txt`;
}

export function versionPrompt(path: string, v: ProvenanceRecord): string {
  const q = (s: string) => `\`${s}\``;
  let out = `Reproduce ${q(path)} (provenance v${v.version}).`;
  const env = v.env;
  if (env) {
    out += ' It was produced with';
    if (env.python) out += ` Python ${env.python} on`;
    out += ` ${env.platform ?? ''}.`;
    if (env.packages) {
      out +=
        ` The environment had ${env.packages.count} installed Python packages, listed in ` +
        `${q(lockfilePath(env.packages.hash))} — if the regenerated result differs, install matching ` +
        'versions from that lockfile and re-run.';
    }
  }
  out +=
    ` Re-run its recorded generating code below, then compare the regenerated file with the current ` +
    `${q(path)} and report whether they match — and what changed if not.`;
  const content = v.content ?? '';
  if (content.endsWith('[truncated]')) {
    out +=
      ` NOTE: the recorded code below is truncated at the store's size cap — read the full record for ` +
      `${q(path)} from ${q('.tepwork/provenance.jsonl')} before re-running.`;
  }
  const fence = fenceFor(content);
  return `${out}\n\n${fence}\n${content}\n${fence}`;
}

// Scroll offsets remembered per file for as long as the interface runs.
const scrolls = new Map<string, number>();
export const rememberScroll = (key: string, top: number) => scrolls.set(key, top);
export const recallScroll = (key: string) => scrolls.get(key) ?? 0;

// Panes with unsaved edits, application-wide: the guide treats a non-empty set as busy.
const unsaved = new Set<string>();
export function markUnsaved(id: string, on: boolean): void {
  if (on) unsaved.add(id);
  else unsaved.delete(id);
}
export const hasUnsavedEdits = () => unsaved.size > 0;
