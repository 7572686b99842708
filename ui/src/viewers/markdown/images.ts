// Relative images of a markdown file: resolved against the file's folder and loaded only
// through preview addresses, never from a path the page would fetch on its own.
import { parseMarkdown } from './check';

/**
 * The workspace path an image source names, or null when it is not a relative path: a
 * source with a scheme, or starting with "/", "\" or "#", is left alone. Query and fragment
 * are cut, percent-escapes decoded, "." dropped and ".." pops a folder (never past the start).
 */
export function resolveImagePath(fileDir: string, source: string): string | null {
  const src = source.trim();
  if (src === '' || /^[a-z][a-z0-9+.-]*:/i.test(src) || /^[/\\#]/.test(src)) return null;
  let bare = src.split(/[?#]/)[0];
  try {
    bare = decodeURIComponent(bare);
  } catch {
    // A broken escape is kept as written.
  }
  const parts: string[] = [];
  for (const seg of [...fileDir.split(/[/\\]/), ...bare.split(/[/\\]/)]) {
    if (seg === '' || seg === '.') continue;
    if (seg === '..') parts.pop();
    else parts.push(seg);
  }
  return parts.length ? parts.join('/') : null;
}

/** Every image source of the text, in order, without repeats. */
export function imageSources(text: string): string[] {
  const out = new Set<string>();
  const walk = (node: { type: string; url?: string; children?: unknown[] }) => {
    if (node.type === 'image' && node.url) out.add(node.url);
    node.children?.forEach((c) => walk(c as typeof node));
  };
  walk(parseMarkdown(text) as never);
  return [...out];
}
