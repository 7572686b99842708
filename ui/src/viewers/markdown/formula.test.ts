// A display formula inserted from the "/" menu, written back as markdown: on its own line
// as a $$ block, and inside a list item inline, never behind a stray "<br />".
import { parserCtx } from '@milkdown/kit/core';
import type { Node as ProseNode } from '@milkdown/kit/prose/model';
import { EditorState, TextSelection } from '@milkdown/kit/prose/state';
import { beforeAll, expect, test, vi } from 'vitest';
import type { MarkdownEngine } from './engine';
import { placeFormula } from './formula';
import { headlessEngine } from './headless';

vi.setConfig({ testTimeout: 60_000 });
let engine: MarkdownEngine;
beforeAll(async () => {
  engine = await headlessEngine();
}, 60_000);

// The document of `markdown` with the text of the paragraph reading `line` removed and the
// cursor left in it, as the "/" menu leaves it; then the formula, written back.
function insertAt(markdown: string, line: string): string {
  const parse = engine.editor.ctx.get(parserCtx) as unknown as (md: string) => ProseNode;
  let state = EditorState.create({ doc: parse(markdown) });
  let at = -1;
  state.doc.descendants((node, pos) => {
    if (node.type.name === 'paragraph' && node.textContent === line) at = pos;
  });
  expect(at).toBeGreaterThanOrEqual(0);
  const cleared = state.tr.delete(at + 1, at + 1 + line.length);
  state = state.apply(cleared.setSelection(TextSelection.create(cleared.doc, at + 1)));
  return engine.serialize(state.apply(placeFormula(state, 'x^2')).doc);
}

test.each([
  ['a paragraph of its own', 'Intro\n\n/\n\nEnd\n', 'Intro\n\n$$\nx^2\n$$\n\nEnd\n'],
  ['a bullet item', '- one\n- /\n', '* one\n* $x^2$\n'],
  ['a numbered item', '1. one\n2. /\n', '1. one\n2. $x^2$\n'],
  ['a task item', '- [ ] one\n- [ ] /\n', '* [ ] one\n* [ ] $x^2$\n'],
  ["a paragraph after an item's first", '- one\n\n  /\n', '* one\n\n  $$\n  x^2\n  $$\n'],
])('in %s', (_where, markdown, expected) => {
  const written = insertAt(markdown, '/');
  expect(written).toBe(expected);
  expect(written).not.toContain('<br');
});
