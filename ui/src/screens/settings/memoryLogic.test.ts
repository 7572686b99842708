import { describe, expect, test } from 'vitest';
import { afterSave, beforeSave, freshDraft, isDirty, onRead, takeFile } from './memoryLogic';

describe('memory editor', () => {
  test('without unsaved text the editor follows the file', () => {
    expect(onRead(freshDraft('a'), 'b')).toEqual(freshDraft('b'));
  });

  test('a file changed elsewhere while editing warns, and saving again replaces it', () => {
    const editing = { ...freshDraft('v1'), text: 'mine' };
    const read = onRead(editing, 'v2 from elsewhere');
    expect(read).toEqual({ base: 'v2 from elsewhere', text: 'mine', conflict: true });
    // The warning was seen: the next save, with the file unchanged since, writes.
    expect(beforeSave(read, 'v2 from elsewhere').write).toBe(true);
  });

  test('a change between the last read and the save stops the save and keeps the text', () => {
    const editing = { ...freshDraft('v1'), text: 'mine' };
    const decision = beforeSave(editing, 'v2');
    expect(decision.write).toBe(false);
    expect(decision.draft).toEqual({ base: 'v2', text: 'mine', conflict: true });
  });

  test('a file that already holds the person text is no conflict', () => {
    const editing = { ...freshDraft('v1'), text: 'same' };
    expect(beforeSave(editing, 'same').write).toBe(true);
    expect(onRead(editing, 'same')).toEqual(freshDraft('same'));
  });

  test('after a save or taking the new version nothing is unsaved', () => {
    const d = { base: 'v2', text: 'mine', conflict: true };
    expect(isDirty(afterSave(d))).toBe(false);
    expect(afterSave(d).base).toBe('mine');
    expect(takeFile(d)).toEqual(freshDraft('v2'));
  });
});
