// Decisions of the thread's cards, kept apart from their drawing: which reviewer findings are
// still open, how a figure's SVG is read back out of its data address and what file it is
// saved as, where a click on a figure lands, and the note sent about it.
import type { Finding } from '../../agents/conversation/thread';
import type { KeysUnder } from '../../i18n';

// The words a finding's check is shown with when it carries no tag of its own.
type CheckKey = KeysUnder<'session:lc.review.check.'>;
const CHECK_KEYS: Record<string, CheckKey> = {
  citation: 'citation',
  number: 'number',
  figure: 'figure',
  domain: 'domain',
  integrity: 'integrity',
};

// The text key of a finding's tag: null when it has its own tag (shown as it is) or no
// known check.
export const checkKey = (f: Pick<Finding, 'check' | 'tag'>): CheckKey | null => (f.tag ? null : (CHECK_KEYS[f.check ?? ''] ?? null));

export const LEVELS = ['ok', 'warn', 'error'] as const;
export const levelOf = (level: string | undefined): (typeof LEVELS)[number] => (LEVELS.includes(level as never) ? (level as (typeof LEVELS)[number]) : 'warn');

export interface ReviewView {
  // The findings still shown, with their place in the block (the key of a dismissal).
  shown: { finding: Finding; at: number }[];
  dismissed: number;
  // Findings that are neither fine nor dismissed: what a re-check asks about.
  open: Finding[];
  allDismissed: boolean;
}

export function reviewView(findings: readonly Finding[], dismissed: ReadonlySet<number>): ReviewView {
  const shown = findings.map((finding, at) => ({ finding, at })).filter(({ at }) => !dismissed.has(at));
  const gone = findings.length - shown.length;
  return {
    shown,
    dismissed: gone,
    open: shown.filter(({ finding }) => levelOf(finding.level) !== 'ok').map(({ finding }) => finding),
    allDismissed: findings.length > 0 && shown.length === 0,
  };
}

// The SVG text of a figure's image address. Only data addresses of SVG images hold one;
// anything else cannot be saved as an SVG file and says so.
export function svgOfDataUrl(src: string): string {
  const m = /^data:image\/svg\+xml((?:;[^,;]*)*),(.*)$/is.exec(src);
  if (!m) throw new Error('The figure is not an SVG image.');
  const params = m[1].toLowerCase();
  const body = m[2];
  try {
    if (params.includes(';base64')) {
      const bytes = Uint8Array.from(atob(body.replace(/\s+/g, '')), (c) => c.charCodeAt(0));
      return new TextDecoder().decode(bytes);
    }
    return decodeURIComponent(body);
  } catch {
    throw new Error('The figure data is damaged.');
  }
}

// The figure's title as a file name: path separators and control characters would make the
// suggested name point into another folder or break the save dialog, so they become "-".
export function figureFileName(title: string): string {
  // eslint-disable-next-line no-control-regex
  const name = title
    .replace(/[\\/\u0000-\u001f\u007f]/g, '-')
    .trim()
    .replace(/^\.+/, '');
  return `${name || 'figure'}.svg`;
}

export const clampPercent = (v: number) => (Number.isFinite(v) ? Math.min(100, Math.max(0, v)) : 0);

// Where a click lands on the image, in percent of its width and height.
export function clickPosition(rect: { left: number; top: number; width: number; height: number }, x: number, y: number): { x: number; y: number } {
  return {
    x: clampPercent(rect.width > 0 ? ((x - rect.left) / rect.width) * 100 : 0),
    y: clampPercent(rect.height > 0 ? ((y - rect.top) / rect.height) * 100 : 0),
  };
}

export interface FigureNote {
  x: number;
  y: number;
  note: string;
  n: number;
}

// What the conversation is told about a note placed on a figure.
export function figureCommentText(title: string, note: Pick<FigureNote, 'x' | 'y' | 'note'>): string {
  return `On the figure ${title}, at (${Math.round(note.x)}%, ${Math.round(note.y)}%): ${note.note}`;
}
