// A figure the agent drew: its title with a download button, the caption and the image. A
// click on the image pins a numbered note there and tells the conversation about it.
import { useState, type MouseEvent } from 'react';
import { useTexts } from '../../i18n';
import { errorText } from '../../bridge/errors';
import { saveTextFile } from '../../bridge/windowHelpers';
import { toast } from '../../base/toastStore';
import { clickPosition, figureFileName, svgOfDataUrl, type FigureNote } from './cards';
import './threadCards.css';

export interface FigureFields {
  title?: unknown;
  src?: unknown;
  caption?: unknown;
  annotations?: unknown;
}

export type FigureCommentHandler = (note: { x: number; y: number; note: string }, title: string) => void;

// Notes the block arrived with, numbered in their order; malformed entries are skipped.
function initialNotes(raw: unknown): FigureNote[] {
  if (!Array.isArray(raw)) return [];
  const notes: FigureNote[] = [];
  for (const a of raw as { x?: unknown; y?: unknown; note?: unknown; text?: unknown }[]) {
    const note = typeof a?.note === 'string' ? a.note : typeof a?.text === 'string' ? a.text : null;
    if (typeof a?.x === 'number' && typeof a?.y === 'number' && note !== null) notes.push({ x: a.x, y: a.y, note, n: notes.length + 1 });
  }
  return notes;
}

// Outside the desktop window the file goes to the browser's downloads.
function browserDownload(name: string, svg: string): void {
  const url = URL.createObjectURL(new Blob([svg], { type: 'image/svg+xml' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

export function FigureBlock({ block, onComment }: { block: FigureFields; onComment?: FigureCommentHandler }) {
  const { t } = useTexts('session');
  const title = String(block.title ?? '');
  const [notes, setNotes] = useState<FigureNote[]>(() => initialNotes(block.annotations));
  const [pending, setPending] = useState<{ x: number; y: number } | null>(null);
  const [draft, setDraft] = useState('');
  const src = typeof block.src === 'string' ? block.src : null;

  const download = async () => {
    const name = figureFileName(title);
    try {
      const svg = svgOfDataUrl(src ?? '');
      const saved = await saveTextFile(name, svg);
      if (saved.kind === 'saved') toast.success(t('lc.figure.savedTo', { path: saved.path }));
      else if (saved.kind === 'not-desktop') {
        browserDownload(name, svg);
        toast.success(t('lc.figure.downloaded', { name }));
      }
    } catch (error) {
      toast.error(t('lc.figure.saveFailed', { name, error: errorText(error) }));
    }
  };

  const place = (e: MouseEvent<HTMLDivElement>) => {
    if (!onComment) return;
    setPending(clickPosition(e.currentTarget.getBoundingClientRect(), e.clientX, e.clientY));
    setDraft('');
  };
  const send = () => {
    const note = draft.trim();
    if (!pending || !note) return;
    setNotes([...notes, { ...pending, note, n: notes.length + 1 }]);
    onComment?.({ ...pending, note }, title);
    setPending(null);
    setDraft('');
  };

  return (
    <figure className="lc-figure">
      <figcaption className="lc-figure-head">
        <span>{title}</span>
        {src && (
          <button type="button" className="lc-hover-button" onClick={() => void download()}>
            {t('lc.figure.download')}
          </button>
        )}
      </figcaption>
      {typeof block.caption === 'string' && <p>{block.caption}</p>}
      {/* Shown only as an image, never inlined into the page: an SVG data address in an
          image element cannot run scripts. */}
      {src && (
        <div className="lc-figure-canvas" onClick={place} data-annotatable={onComment ? true : undefined}>
          <img src={src} alt={title} draggable={false} />
          {notes.map((n) => (
            <span key={n.n} className="lc-figure-dot" style={{ left: `${n.x}%`, top: `${n.y}%` }} title={n.note}>
              {n.n}
            </span>
          ))}
          {pending && (
            <div className="lc-figure-note" style={{ left: `${pending.x}%`, top: `${pending.y}%` }} onClick={(e) => e.stopPropagation()}>
              <input
                autoFocus
                value={draft}
                placeholder={t('lc.figure.notePlaceholder')}
                onChange={(e) => setDraft(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') send();
                  if (e.key === 'Escape') setPending(null);
                }}
              />
              <button type="button" disabled={!draft.trim()} onClick={send}>
                {t('lc.send')}
              </button>
            </div>
          )}
        </div>
      )}
    </figure>
  );
}
