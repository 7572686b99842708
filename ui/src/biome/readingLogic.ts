// The brain reading's state as the backend reports it, and the one status line and buttons
// the Brain tab shows for it.
import type { KeysUnder } from '../i18n';

export interface ReadingState {
  running: boolean;
  stopped: string | null;
  waiting: string | null;
  listing: boolean;
  current: string | null;
  found: number;
  done: number;
  failed: number;
  left: number;
  folders: number;
  asking: { count: number; services: string[] } | null;
  failures: { name: string; reason: string }[];
}

const num = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0);
const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

// The state of an answer, or null for no reading at all. An answer without a boolean
// `running` and a `failures` list is not a reading state and is ignored (undefined), so
// that a stray answer never clears what is shown.
export function readReading(answer: unknown): ReadingState | null | undefined {
  if (answer === null) return null;
  if (!answer || typeof answer !== 'object') return undefined;
  const a = answer as Record<string, unknown>;
  if (typeof a.running !== 'boolean' || !Array.isArray(a.failures)) return undefined;
  const asking = a.asking && typeof a.asking === 'object' ? (a.asking as Record<string, unknown>) : null;
  return {
    running: a.running,
    stopped: text(a.stopped),
    waiting: text(a.waiting),
    listing: a.listing === true,
    current: text(a.current),
    found: num(a.found),
    done: num(a.done),
    failed: num(a.failed),
    left: num(a.left),
    folders: num(a.folders),
    asking: asking
      ? { count: num(asking.count), services: Array.isArray(asking.services) ? asking.services.filter((s): s is string => typeof s === 'string') : [] }
      : null,
    failures: (a.failures as unknown[]).flatMap((f) => {
      const item = f as Record<string, unknown> | null;
      return item && typeof item.name === 'string' ? [{ name: item.name, reason: typeof item.reason === 'string' ? item.reason : '' }] : [];
    }),
  };
}

export type ReadingAction = 'brainReadingConfirm' | 'brainReadingResume' | 'brainReadingStop';

export interface ReadingView {
  // The line's text, under biomePage.brain.reading.
  key: 'asking' | 'waiting' | 'listing' | 'looking' | 'reading' | 'stopped' | 'finishedFailed' | 'finished' | 'paused';
  params: Record<string, string | number>;
  buttons: { action: ReadingAction; label: 'continue' | 'resume' | 'stop' | 'close' }[];
  // How many failures the backend counted but did not keep.
  moreFailures: number;
}

// The first state that matches gives the line.
export function readingView(state: ReadingState, listNames: (names: string[]) => string): ReadingView {
  const finished = !state.running && !state.stopped && state.left === 0 && state.folders === 0 && !state.asking;
  const paused = !state.running && !state.stopped && !finished && !state.asking;
  const view = (key: ReadingView['key'], params: Record<string, string | number> = {}): ReadingView => ({
    key,
    params,
    buttons: [
      ...(state.asking ? [{ action: 'brainReadingConfirm' as const, label: 'continue' as const }] : []),
      ...(paused ? [{ action: 'brainReadingResume' as const, label: 'resume' as const }] : []),
      finished ? { action: 'brainReadingStop' as const, label: 'close' as const } : { action: 'brainReadingStop' as const, label: 'stop' as const },
    ],
    moreFailures: Math.max(0, state.failed - state.failures.length),
  });
  if (state.asking) return view('asking', { count: state.asking.count, names: listNames(state.asking.services) });
  if (state.running && state.waiting) return view('waiting', { reason: state.waiting });
  if (state.running && state.listing) return view('listing', { name: state.current ?? '', count: state.found });
  if (state.running && state.done + state.failed + state.left === 0) return view('looking');
  if (state.running) return view('reading', { n: state.done + state.failed, total: state.done + state.failed + state.left });
  if (state.stopped) return view('stopped', { reason: state.stopped });
  if (finished) return state.failed > 0 ? view('finishedFailed', { n: state.done, failed: state.failed }) : view('finished', { n: state.done });
  return view('paused', { left: state.left + state.folders });
}
