// Small pieces every viewer shares: series colours, the parse-failure line, badges and the
// number formats the charts label with.
import type { CSSProperties, ReactNode } from 'react';

const SERIES_FALLBACK = ['#2f5fa8', '#c2571a', '#3f7f5f', '#a33d2e', '#7a4fa3', '#1f8a8a', '#8a5a00', '#5f5f5f'];

/** Series colour i (0-based), starting again after the eighth. */
export function seriesColour(i: number): string {
  const k = ((i % 8) + 8) % 8;
  return `var(--series-${k + 1}, ${SERIES_FALLBACK[k]})`;
}

export function ParseFailure({ children }: { children: ReactNode }) {
  return (
    <div role="alert" className="viewer-error" style={{ padding: 12, color: 'var(--danger, #a33d2e)' }}>
      <span aria-hidden="true">⚠ </span>
      {children}
    </div>
  );
}

export function Notice({ children }: { children: ReactNode }) {
  return (
    <div className="viewer-notice muted" style={{ padding: 12 }}>
      {children}
    </div>
  );
}

export function Badge({ children, title }: { children: ReactNode; title?: string }) {
  return (
    <span className="viewer-badge" title={title} style={{ border: '1px solid var(--border)', borderRadius: 6, padding: '0 6px', fontSize: 11, marginRight: 6 }}>
      {children}
    </span>
  );
}

export const toolbar: CSSProperties = { display: 'flex', gap: 8, alignItems: 'center', flexWrap: 'wrap', padding: '6px 0' };

export function sigDigits(value: number, digits: number): string {
  if (!Number.isFinite(value)) return String(value);
  if (value === 0) return '0';
  return String(Number(value.toPrecision(digits)));
}

/** Five evenly spaced grid values from lo to hi. */
export function gridValues(lo: number, hi: number): number[] {
  return [0, 0.25, 0.5, 0.75, 1].map((f) => lo + (hi - lo) * f);
}

/** Maps a pointer event on an SVG to view-box coordinates. */
export function svgPoint(event: { clientX: number; clientY: number; currentTarget: Element }, width: number, height: number) {
  const rect = event.currentTarget.getBoundingClientRect();
  return {
    x: ((event.clientX - rect.left) / (rect.width || 1)) * width,
    y: ((event.clientY - rect.top) / (rect.height || 1)) * height,
  };
}

/** The file's text: given as text, or decoded from its bytes (the byte kinds). */
export function textOf(input: { text?: string; bytes?: Uint8Array }): string {
  if (input.text !== undefined) return input.text;
  return input.bytes ? new TextDecoder('utf-8').decode(input.bytes) : '';
}

/** Lowest and highest finite value, without spreading a large array onto the stack. */
export function extent(values: ArrayLike<number>): [number, number] | null {
  let lo = Infinity;
  let hi = -Infinity;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (!Number.isFinite(v)) continue;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return lo <= hi ? [lo, hi] : null;
}

/** Whether this page can draw with WebGL at all. */
export function hasWebGL(): boolean {
  try {
    const canvas = document.createElement('canvas');
    return Boolean(canvas.getContext('webgl2') ?? canvas.getContext('webgl'));
  } catch {
    return false;
  }
}

/** Whether an offscreen canvas can draw with WebGL 2 here (not in a web view that draws
 * without compositing, though its page canvases can). */
export function hasOffscreenWebGL(): boolean {
  try {
    return typeof OffscreenCanvas !== 'undefined' && Boolean(new OffscreenCanvas(1, 1).getContext('webgl2'));
  } catch {
    return false;
  }
}
