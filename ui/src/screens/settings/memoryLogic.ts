// The memory editor's bookkeeping, apart from the window: the text the person is writing,
// the file text it started from, and what a fresh read of the file means for both. The
// rule is that nobody's words are lost silently: a file changed elsewhere while the person
// has unsaved text is never overwritten without the person seeing the warning first.

export interface MemoryDraft {
  // The file's text the draft started from (what was last read or written).
  base: string;
  // What the editor holds.
  text: string;
  // The file changed elsewhere while the draft held unsaved text.
  conflict: boolean;
}

export const freshDraft = (file: string): MemoryDraft => ({ base: file, text: file, conflict: false });

export const isDirty = (d: MemoryDraft) => d.text !== d.base;

// A read of the file (at focus, after a sync or another editor's save). Without unsaved
// text the editor follows the file; with it, a different file raises the warning and
// becomes the new base, so that saving again knowingly replaces that version.
export function onRead(d: MemoryDraft, file: string): MemoryDraft {
  if (file === d.base) return d;
  if (!isDirty(d) || file === d.text) return freshDraft(file);
  return { base: file, text: d.text, conflict: true };
}

// The decision before a save, made on a read taken just before it: write, or show the
// warning instead.
export function beforeSave(d: MemoryDraft, file: string): { write: boolean; draft: MemoryDraft } {
  if (file !== d.base && file !== d.text) return { write: false, draft: { base: file, text: d.text, conflict: true } };
  return { write: true, draft: d };
}

export const afterSave = (d: MemoryDraft): MemoryDraft => freshDraft(d.text);

// "Use the new version": the person's text gives way to the file's.
export const takeFile = (d: MemoryDraft): MemoryDraft => freshDraft(d.base);

// Unsaved drafts live per scope and folder for as long as the page does.
const drafts = new Map<string, MemoryDraft>();
export const draftKey = (scope: string, directory: string | null | undefined) => `${scope}\u0000${directory ?? ''}`;
export const keptDraft = (key: string) => drafts.get(key) ?? null;
export function keepDraft(key: string, d: MemoryDraft | null): void {
  if (d && isDirty(d)) drafts.set(key, d);
  else drafts.delete(key);
}
