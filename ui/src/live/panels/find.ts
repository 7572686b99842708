// The find bar's search over the rendered thread: one text node at a time (a match never
// spans two nodes), scripts, styles and elements marked "data-find-skip" left out.

export const MAX_MATCHES = 2000;

export interface FindOptions {
  matchCase: boolean;
  regex: boolean;
}

export interface TextMatch {
  node: number;
  start: number;
  end: number;
}

// The expression for a query, or null when nothing can match (empty or invalid).
export function findPattern(query: string, options: FindOptions): RegExp | null {
  if (!query) return null;
  const source = options.regex ? query : query.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
  try {
    return new RegExp(source, options.matchCase ? 'gu' : 'giu');
  } catch {
    return null;
  }
}

export function findInTexts(texts: readonly string[], query: string, options: FindOptions): TextMatch[] {
  const pattern = findPattern(query, options);
  if (!pattern) return [];
  const out: TextMatch[] = [];
  texts.forEach((text, node) => {
    if (out.length >= MAX_MATCHES) return;
    pattern.lastIndex = 0;
    for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
      if (m[0].length === 0) {
        // Empty matches are skipped; step past them so the search moves on.
        pattern.lastIndex += 1;
        continue;
      }
      out.push({ node, start: m.index, end: m.index + m[0].length });
      if (out.length >= MAX_MATCHES) return;
    }
  });
  return out;
}

// The text nodes of a thread in document order, without the skipped parts.
export function threadTextNodes(root: Node): Text[] {
  const doc = root.ownerDocument ?? (root as Document);
  const walker = doc.createTreeWalker(root, NodeFilter.SHOW_TEXT, {
    acceptNode(node) {
      const parent = node.parentElement;
      if (!parent || parent.closest('script, style, [data-find-skip], [data-tep-find-overlay]')) return NodeFilter.FILTER_REJECT;
      return node.textContent ? NodeFilter.FILTER_ACCEPT : NodeFilter.FILTER_SKIP;
    },
  });
  const nodes: Text[] = [];
  for (let n = walker.nextNode(); n; n = walker.nextNode()) nodes.push(n as Text);
  return nodes;
}

export const stepMatch = (current: number, count: number, back: boolean): number =>
  count === 0 ? -1 : back ? (current - 1 + count) % count : (current + 1) % count;
