// The normalisation pass run over a presentation before the previewer sees it. The
// previewer trips over content types that name parts the archive lacks, and over runs that
// rely on their paragraph's default run properties; both are mended here. It also writes
// run text in a form the previewer shows as text: it assigns run text as markup, so a run
// reading "<img onerror=…>" would otherwise become an element in the application's page.
import type JSZip from 'jszip';

const XML_ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function decodeXml(s: string): string {
  return s.replace(/&(#x[0-9a-fA-F]+|#\d+|amp|lt|gt|quot|apos);/g, (_, e: string) => {
    if (e[0] !== '#') return XML_ENTITIES[e];
    const code = e[1] === 'x' ? parseInt(e.slice(2), 16) : parseInt(e.slice(1), 10);
    try {
      return String.fromCodePoint(code);
    } catch {
      return '';
    }
  });
}

const escapeXml = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/**
 * Rewrites the text of every <a:t> element so that, once the XML is read, it holds the
 * HTML-escaped text: markup assigned from it then shows the characters as they were.
 */
export function escapeRunText(xml: string): string {
  return xml.replace(/(<a:t(?:\s[^>]*)?>)([\s\S]*?)(<\/a:t>)/g, (_, open: string, body: string, close: string) => {
    const text = decodeXml(body);
    const html = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
    return open + escapeXml(html) + close;
  });
}

/** Drops every Override whose part is missing from the archive. */
export function pruneContentTypes(xml: string, has: (part: string) => boolean): string {
  return xml.replace(/<Override\b[^>]*?\/>/g, (tag) => {
    const name = /PartName="([^"]*)"/.exec(tag)?.[1];
    if (name === undefined) return tag;
    return has(decodeXml(name).replace(/^\//, '')) ? tag : '';
  });
}

/** Gives every run and field the default run properties of its paragraph that it lacks. */
export function applyDefaultRunProperties(xml: string, parser: DOMParser, serializer: XMLSerializer): string {
  const doc = parser.parseFromString(xml, 'application/xml');
  if (doc.getElementsByTagName('parsererror').length) return xml;
  const A = 'http://schemas.openxmlformats.org/drawingml/2006/main';
  let changed = false;
  for (const p of Array.from(doc.getElementsByTagNameNS(A, 'p'))) {
    const pPr = Array.from(p.children).find((c) => c.localName === 'pPr');
    const def = pPr && Array.from(pPr.children).find((c) => c.localName === 'defRPr');
    if (!def) continue;
    for (const run of Array.from(p.children).filter((c) => c.localName === 'r' || c.localName === 'fld')) {
      let rPr = Array.from(run.children).find((c) => c.localName === 'rPr');
      if (!rPr) {
        rPr = doc.createElementNS(A, 'a:rPr');
        run.insertBefore(rPr, run.firstChild);
        changed = true;
      }
      for (const attr of Array.from(def.attributes)) {
        if (!rPr.hasAttribute(attr.name)) {
          rPr.setAttribute(attr.name, attr.value);
          changed = true;
        }
      }
      for (const child of Array.from(def.children)) {
        if (!Array.from(rPr.children).some((c) => c.localName === child.localName)) {
          rPr.appendChild(child.cloneNode(true));
          changed = true;
        }
      }
    }
  }
  return changed ? serializer.serializeToString(doc) : xml;
}

/**
 * The presentation as the previewer should read it. Run text is always rewritten, so a
 * failure here refuses the file rather than handing the previewer the raw archive.
 */
export async function normalisePresentation(bytes: Uint8Array, zip: typeof JSZip): Promise<Uint8Array> {
  const archive = await zip.loadAsync(bytes);
  let changed = false;
  const types = archive.file('[Content_Types].xml');
  if (types) {
    const xml = await types.async('string');
    const next = pruneContentTypes(xml, (part) => archive.file(part) !== null);
    if (next !== xml) {
      archive.file('[Content_Types].xml', next);
      changed = true;
    }
  }
  const dom = typeof DOMParser !== 'undefined' && typeof XMLSerializer !== 'undefined' ? { p: new DOMParser(), s: new XMLSerializer() } : null;
  for (const name of Object.keys(archive.files)) {
    if (!/^ppt\/.*\.xml$/.test(name)) continue;
    const file = archive.file(name);
    if (!file) continue;
    const xml = await file.async('string');
    let next = xml;
    if (dom && /^ppt\/slides\/slide\d+\.xml$/.test(name)) next = applyDefaultRunProperties(next, dom.p, dom.s);
    next = escapeRunText(next);
    if (next !== xml) {
      archive.file(name, next);
      changed = true;
    }
  }
  return changed ? archive.generateAsync({ type: 'uint8array' }) : bytes;
}
