// Density of states (DOSCAR) and band energies (EIGENVAL). Both declare their sizes on a
// control line; those counts are checked against the lines actually present before any
// array is sized from them, so a hostile count cannot make the page allocate without bound.

export type Parsed<T> = { ok: true; value: T } | { ok: false; error: string };

export interface Dos {
  fermi: number;
  points: number;
  spin: boolean;
  energies: number[];
  up: number[];
  down: number[];
}

export interface Bands {
  kpoints: number;
  bands: number;
  spin: boolean;
  k: number[][];
  up: number[][];
  down: number[][];
  min: number;
  max: number;
}

function numbersOf(line: string): number[] {
  const out: number[] = [];
  for (const word of line.trim().split(/\s+/)) {
    if (word === '') continue;
    const n = Number(word.replace(/[dD]/, 'e'));
    if (!Number.isFinite(n)) break;
    out.push(n);
  }
  return out;
}

function linesOf(text: string): string[] {
  return text.replace(/\r\n?/g, '\n').split('\n');
}

export function parseDoscar(text: string): Parsed<Dos> {
  const lines = linesOf(text);
  if (lines.length < 7) return { ok: false, error: 'not a DOSCAR (too few lines)' };
  const control = numbersOf(lines[5]);
  if (control.length < 4) return { ok: false, error: 'DOSCAR control line malformed' };
  const nedos = Math.round(control[2]);
  if (!(nedos > 0)) return { ok: false, error: 'DOSCAR NEDOS invalid' };
  // Never more rows than the file has lines after the control line, whatever NEDOS says.
  const limit = Math.min(nedos, lines.length - 6);
  const energies: number[] = [];
  const up: number[] = [];
  const down: number[] = [];
  let spin = false;
  for (let i = 0; i < limit; i++) {
    const n = numbersOf(lines[6 + i]);
    if (n.length < 3) break;
    if (n.length >= 5) spin = true;
    energies.push(n[0]);
    up.push(n[1]);
    down.push(n.length >= 5 ? n[2] : 0);
  }
  if (energies.length === 0) return { ok: false, error: 'DOSCAR has no DOS rows' };
  return { ok: true, value: { fermi: control[3], points: energies.length, spin, energies, up, down: spin ? down : [] } };
}

export function parseEigenval(text: string): Parsed<Bands> {
  const lines = linesOf(text);
  if (lines.length < 7) return { ok: false, error: 'not an EIGENVAL (too few lines)' };
  const control = numbersOf(lines[5]);
  if (control.length < 3) return { ok: false, error: 'EIGENVAL control line malformed' };
  const nk = Math.round(control[1]);
  const nb = Math.round(control[2]);
  if (!(nk > 0) || !(nb > 0)) return { ok: false, error: 'EIGENVAL NKPTS/NBANDS invalid' };
  const body = lines.slice(6).filter((l) => l.trim() !== '');
  // Each k-point needs its coordinate line and one line per band: a count the file cannot
  // hold is refused before anything is sized from it.
  if (nk * (nb + 1) > body.length) {
    return {
      ok: false,
      error: `EIGENVAL declares ${nk} k-points × ${nb} bands but holds only ${body.length} data lines`,
    };
  }
  const k: number[][] = [];
  const up: number[][] = Array.from({ length: nb }, () => []);
  const down: number[][] = Array.from({ length: nb }, () => []);
  let spin = false;
  let min = Infinity;
  let max = -Infinity;
  let at = 0;
  for (let ki = 0; ki < nk; ki++) {
    const coords = numbersOf(body[at++]);
    if (coords.length < 3) break;
    k.push(coords.slice(0, 3));
    for (let b = 0; b < nb; b++) {
      const n = numbersOf(body[at++] ?? '');
      const e = n[1] ?? NaN;
      up[b].push(e);
      if (n.length >= 5) {
        spin = true;
        down[b].push(n[2]);
      }
      for (const v of n.length >= 5 ? [e, n[2]] : [e]) {
        if (Number.isFinite(v)) {
          min = Math.min(min, v);
          max = Math.max(max, v);
        }
      }
    }
  }
  if (k.length === 0) return { ok: false, error: 'EIGENVAL has no k-points' };
  return {
    ok: true,
    value: { kpoints: k.length, bands: nb, spin, k, up, down: spin ? down : [], min, max },
  };
}
