// Where a display formula goes when it is inserted from the "/" menu.
import type { EditorState, Transaction } from '@milkdown/kit/prose/state';

// The formula replaces the (emptied) block the "/" was typed in. A list item must start with
// a paragraph, so a formula put first in an item would get an empty paragraph in front of
// it, which the editor writes to the file as a stray "<br />" line: there the formula goes
// inline in the item's paragraph instead.
export function placeFormula(state: EditorState, value: string): Transaction {
  const { $from } = state.selection;
  const { math_block: block, math_inline: inline } = state.schema.nodes;
  const container = $from.depth >= 2 ? $from.node($from.depth - 1) : null;
  const leadsItem = container?.type.name === 'list_item' && $from.index($from.depth - 1) === 0;
  if (leadsItem) return state.tr.replaceSelectionWith(inline.create({ value }), false);
  return state.tr.replaceWith($from.before(), $from.after(), block.create({ value }));
}
