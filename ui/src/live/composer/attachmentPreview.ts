// What the preview of an attached file shows, decided from the backend's read of it: an
// image, the first lines of a text, Markdown or table file with their count, an empty
// file, a file with no inline form, or a file the workspace would not give back.
import type { ArtifactRead } from '../../bridge/commands';

export const PREVIEW_LINES = 8;

export type AttachmentPreview =
  | { kind: 'image'; src: string; size: number }
  | { kind: 'text'; lines: string[]; count: number; size: number }
  | { kind: 'empty'; size: number }
  | { kind: 'none'; size: number }
  | { kind: 'unreadable' };

const TEXTUAL = new Set([
  'txt',
  'text',
  'md',
  'markdown',
  'csv',
  'tsv',
  'log',
  'json',
  'yaml',
  'yml',
  'xml',
  'tex',
  'rst',
  'ini',
  'toml',
  'py',
  'r',
  'jl',
  'sh',
  'js',
  'ts',
  'c',
  'h',
  'cpp',
  'f90',
  'm',
]);

function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export function attachmentPreview(name: string, read: ArtifactRead | null): AttachmentPreview {
  if (!read || typeof read.data !== 'string') return { kind: 'unreadable' };
  const size = Number.isFinite(read.size) ? read.size : read.data.length;
  if (size === 0) return { kind: 'empty', size };
  const mime = (read.mime || '').toLowerCase();
  if (mime.startsWith('image/') && read.encoding === 'base64') return { kind: 'image', src: `data:${mime};base64,${read.data}`, size };
  const textual = mime.startsWith('text/') || TEXTUAL.has(extensionOf(name));
  if (textual && read.encoding === 'utf8') {
    const all = read.data.replace(/\r\n?/g, '\n').split('\n');
    // A final line break ends the last line; it does not start another.
    if (all.length > 1 && all[all.length - 1] === '') all.pop();
    return { kind: 'text', lines: all.slice(0, PREVIEW_LINES), count: all.length, size };
  }
  return { kind: 'none', size };
}

// The size as the preview writes it: whole bytes, else kilobytes or megabytes with one decimal.
export function sizeParts(bytes: number): { unit: 'bytes' | 'kilobytes' | 'megabytes'; size: string } {
  if (bytes < 1024) return { unit: 'bytes', size: String(Math.max(0, Math.round(bytes))) };
  if (bytes < 1024 * 1024) return { unit: 'kilobytes', size: (bytes / 1024).toFixed(1) };
  return { unit: 'megabytes', size: (bytes / (1024 * 1024)).toFixed(1) };
}
