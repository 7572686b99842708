// The isolated page the office previewers draw into: an open shadow root holding a style
// sheet and one ".page" element. The previewers' output comes from the file, and this page
// is the application's own origin, which can call every command; so after rendering every
// event-handler attribute goes, every link or resource whose scheme is not http, https,
// data:image or blob: goes, and link clicks never navigate (web addresses open in the
// system browser, anything else does nothing).
import { openExternal } from '../../bridge/windowHelpers';

const BASE_CSS = `
:host { display: block; }
.page { min-height: 100%; background: #ececec; color: #000; font: 14px system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
`;

export function allowedUrl(url: string): boolean {
  const u = url.trim().toLowerCase();
  return u.startsWith('http://') || u.startsWith('https://') || u.startsWith('data:image/') || u.startsWith('blob:');
}

const URL_ATTRIBUTES = ['href', 'src', 'xlink:href', 'action', 'formaction', 'poster', 'data', 'background', 'srcset', 'ping', 'srcdoc'];
// Elements that run or embed other documents have no place in a preview.
const FORBIDDEN = 'script, iframe, frame, object, embed, base, form, meta, link[rel]:not([rel="stylesheet"]), portal';

export function sanitizeTree(root: ParentNode): void {
  root.querySelectorAll(FORBIDDEN).forEach((e) => e.remove());
  root.querySelectorAll('*').forEach((el) => {
    for (const attr of [...el.attributes]) {
      const name = attr.name.toLowerCase();
      if (name.startsWith('on')) {
        el.removeAttribute(attr.name);
      } else if (URL_ATTRIBUTES.includes(name)) {
        if (name === 'srcdoc' || name === 'srcset' || !allowedUrl(attr.value)) el.removeAttribute(attr.name);
      }
    }
  });
}

/** Link clicks inside the page: web addresses to the system browser, nothing else. */
function interceptLinks(root: ShadowRoot): void {
  const handler = (event: Event) => {
    const path = event.composedPath();
    const anchor = path.find((n) => n instanceof Element && n.closest?.('a')) as Element | undefined;
    const a = anchor?.closest('a');
    if (!a) return;
    event.preventDefault();
    if (event.type === 'click') {
      const href = a.getAttribute('href') ?? '';
      if (/^https?:\/\//i.test(href)) openExternal(href);
    }
  };
  root.addEventListener('click', handler);
  root.addEventListener('auxclick', handler);
}

export interface OfficePage {
  shadow: ShadowRoot;
  page: HTMLElement;
  style: HTMLStyleElement;
  /** Cleans what the previewer drew, and keeps cleaning whatever it adds later. */
  seal(): () => void;
}

export function officePage(host: HTMLElement, css: string): OfficePage {
  const shadow = host.shadowRoot ?? host.attachShadow({ mode: 'open' });
  shadow.replaceChildren();
  const style = document.createElement('style');
  style.textContent = BASE_CSS + css;
  const page = document.createElement('div');
  page.className = 'page';
  shadow.append(style, page);
  interceptLinks(shadow);
  return {
    shadow,
    page,
    style,
    seal() {
      sanitizeTree(page);
      const observer = new MutationObserver(() => sanitizeTree(page));
      observer.observe(page, { subtree: true, childList: true, attributes: true });
      return () => observer.disconnect();
    },
  };
}
