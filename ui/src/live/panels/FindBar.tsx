// The find bar of a conversation pane (Ctrl+F): searches the text of the rendered thread,
// highlights the matches near the visible part in an overlay layer of the thread, and moves
// between them with Enter and Shift+Enter.
import { useCallback, useEffect, useRef, useState, type JSX } from 'react';
import { useTranslation } from '../../i18n';
import { findInTexts, stepMatch, threadTextNodes, type FindOptions } from './find';
import './panels.css';

interface Hit {
  range: Range;
}

function scrollParent(el: HTMLElement): HTMLElement {
  for (let p: HTMLElement | null = el; p; p = p.parentElement) {
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY) && p.scrollHeight > p.clientHeight) return p;
  }
  return el;
}

export function FindBar(props: { sessionId: string; onClose: () => void }): JSX.Element {
  const { t } = useTranslation('session');
  const bar = useRef<HTMLDivElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const [query, setQuery] = useState('');
  const [options, setOptions] = useState<FindOptions>({ matchCase: false, regex: false });
  const [hits, setHits] = useState<Hit[]>([]);
  const [current, setCurrent] = useState(-1);
  const [version, setVersion] = useState(0);

  const thread = useCallback((): HTMLElement | null => {
    const pane = bar.current?.closest<HTMLElement>(`[data-session="${CSS.escape(props.sessionId)}"]`);
    return pane?.querySelector<HTMLElement>('[role="log"]') ?? pane ?? null;
  }, [props.sessionId]);

  // The search runs again whenever the thread grows.
  useEffect(() => {
    const root = thread();
    if (!root) return;
    const observer = new MutationObserver((records) => {
      if (records.some((r) => !(r.target instanceof Element && r.target.closest('[data-tep-find-overlay]')))) setVersion((v) => v + 1);
    });
    observer.observe(root, { childList: true, subtree: true, characterData: true });
    return () => observer.disconnect();
  }, [thread]);

  useEffect(() => {
    const root = thread();
    if (!root) return setHits([]);
    const nodes = threadTextNodes(root);
    const matches = findInTexts(
      nodes.map((n) => n.data),
      query,
      options,
    );
    const next = matches.map((m) => {
      const range = document.createRange();
      range.setStart(nodes[m.node], m.start);
      range.setEnd(nodes[m.node], m.end);
      return { range };
    });
    setHits(next);
    setCurrent((c) => (next.length === 0 ? -1 : Math.min(Math.max(c, 0), next.length - 1)));
  }, [query, options, version, thread]);

  // Highlights of the matches within one screen height of the visible part.
  useEffect(() => {
    const root = thread();
    if (!root) return;
    const box = scrollParent(root);
    const layer = document.createElement('div');
    layer.setAttribute('data-tep-find-overlay', '');
    layer.setAttribute('aria-hidden', 'true');
    if (getComputedStyle(box).position === 'static') box.style.position = 'relative';
    box.appendChild(layer);
    const draw = () => {
      const frame = box.getBoundingClientRect();
      const shown: HTMLElement[] = [];
      hits.forEach((hit, i) => {
        for (const r of hit.range.getClientRects()) {
          if (r.bottom < frame.top - frame.height || r.top > frame.bottom + frame.height) continue;
          const mark = document.createElement('div');
          mark.className = i === current ? 'tep-find-hit tep-find-hit-current' : 'tep-find-hit';
          mark.style.cssText = `left:${r.left - frame.left + box.scrollLeft}px;top:${r.top - frame.top + box.scrollTop}px;width:${r.width}px;height:${r.height}px`;
          shown.push(mark);
        }
      });
      layer.replaceChildren(...shown);
    };
    draw();
    box.addEventListener('scroll', draw, { passive: true });
    window.addEventListener('resize', draw);
    return () => {
      box.removeEventListener('scroll', draw);
      window.removeEventListener('resize', draw);
      layer.remove();
    };
  }, [hits, current, thread]);

  // The current match is scrolled to the centre and selected.
  useEffect(() => {
    const hit = hits[current];
    if (!hit) return;
    const el = hit.range.startContainer.parentElement;
    el?.scrollIntoView({ block: 'center' });
    const selection = window.getSelection();
    selection?.removeAllRanges();
    selection?.addRange(hit.range);
  }, [current, hits]);

  const close = useCallback(() => {
    const root = thread();
    const selection = window.getSelection();
    if (root && selection && selection.rangeCount > 0 && root.contains(selection.anchorNode)) selection.removeAllRanges();
    props.onClose();
  }, [props, thread]);

  useEffect(() => {
    field.current?.focus();
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      if (document.querySelector('[role="dialog"], [role="alertdialog"], [role="menu"]')) return;
      close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [close]);

  const go = (back: boolean) => setCurrent((c) => stepMatch(c, hits.length, back));
  const toggle = (key: keyof FindOptions) => setOptions((o) => ({ ...o, [key]: !o[key] }));

  return (
    <div className="find-bar" role="search" ref={bar} data-find-skip>
      <input
        ref={field}
        type="search"
        aria-label={t('panels.find.field')}
        placeholder={t('panels.find.field')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            go(e.shiftKey);
          }
        }}
      />
      <span className="find-count" aria-live="polite">
        {query && hits.length === 0 ? t('panels.find.none') : hits.length ? `${current + 1}/${hits.length}` : ''}
      </span>
      <button
        type="button"
        aria-pressed={options.matchCase}
        title={t('panels.find.matchCase')}
        aria-label={t('panels.find.matchCase')}
        onClick={() => toggle('matchCase')}
      >
        Aa
      </button>
      <button type="button" aria-pressed={options.regex} title={t('panels.find.regex')} aria-label={t('panels.find.regex')} onClick={() => toggle('regex')}>
        .*
      </button>
      <button type="button" aria-label={t('panels.find.previous')} disabled={hits.length === 0} onClick={() => go(true)}>
        ↑
      </button>
      <button type="button" aria-label={t('panels.find.next')} disabled={hits.length === 0} onClick={() => go(false)}>
        ↓
      </button>
      <button type="button" aria-label={t('panels.find.close')} onClick={close}>
        ×
      </button>
    </div>
  );
}
