// Pure helpers of the markdown page renderer: the math delimiters it rewrites, which
// addresses a link or an image may use, and how a relative image is resolved against the
// folder of the file that holds it. Agent replies are untrusted text drawn inside the
// application's own page, so every address passes through here before it reaches the DOM.

// LaTeX-style delimiters become the dollar forms the math reader understands:
// \[…\] → $$…$$ and \(…\) → $…$. Only applied when the text holds one of them.
export function rewriteMathDelimiters(text: string): string {
  if (!text.includes('\\[') && !text.includes('\\(')) return text;
  return text.replace(/\\\[([\s\S]*?)\\\]/g, (_m, body: string) => `$$${body}$$`).replace(/\\\(([\s\S]*?)\\\)/g, (_m, body: string) => `$${body}$`);
}

// Math syntax is read only when the (rewritten) text holds a dollar sign; plain replies
// never pay for the typesetter.
export const usesMath = (text: string): boolean => text.includes('$');

// Only web addresses ever leave the page, and only through the system browser.
export const isWebAddress = (href: string | null | undefined): href is string => typeof href === 'string' && /^https?:\/\//i.test(href.trim());

// Raster and vector figures may arrive inline as data addresses; they are shown through
// an image element only, where an SVG's scripts never run.
const IMAGE_DATA = /^data:image\/(png|jpe?g|gif|webp|svg\+xml)[;,]/i;
export const isImageData = (src: string): boolean => IMAGE_DATA.test(src.trim());

// An image whose source names a data file is not a picture: it is offered as a link.
const DATA_FILE = /\.(csv|tsv|txt|md|markdown|json|pdf|xlsx|docx|pptx)$/i;
export function isDataFileSource(src: string): boolean {
  const bare = src.split(/[?#]/)[0];
  return DATA_FILE.test(bare);
}

// Resolves an image address relative to the folder of the file that holds it: only an
// address with no scheme that does not start with "/", "\" or "#"; query and fragment are
// cut, percent-escapes decoded, "." segments dropped, ".." pops a folder but never past
// the folder itself. Null means "use the address as it is".
export function resolveRelative(baseDir: string, src: string): string | null {
  const value = src.trim();
  if (!value || /^[a-z][a-z0-9+.-]*:/i.test(value) || /^[/\\#]/.test(value)) return null;
  let path = value.split(/[?#]/)[0];
  try {
    path = decodeURIComponent(path);
  } catch {
    return null;
  }
  const out: string[] = [];
  for (const segment of path.split(/[/\\]/)) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') out.pop();
    else out.push(segment);
  }
  if (out.length === 0) return null;
  return `${baseDir.replace(/[/\\]+$/, '')}/${out.join('/')}`;
}
