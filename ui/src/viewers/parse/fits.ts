// FITS primary data units: header cards in 2880-byte blocks, then big-endian pixels. The
// sizes come from the header, so they are checked against the bytes present before any
// array is allocated: a truncated or hostile header must not make the page allocate
// gigabytes or read past the data.

export type FitsValue = string | number | boolean;

export interface FitsSpectrum {
  kind: 'spectrum';
  length: number;
  values: Float64Array;
  x0: number;
  dx: number;
  axisType: string | null;
  unit: string | null;
  header: Map<string, FitsValue>;
}

export interface FitsImage {
  kind: 'image';
  width: number;
  height: number;
  values: Float64Array;
  min: number;
  max: number;
  low: number;
  high: number;
  unit: string | null;
  object: string | null;
  header: Map<string, FitsValue>;
}

export type FitsResult = FitsSpectrum | FitsImage;

const BLOCK = 2880;
const CARD = 80;

class FitsError extends Error {}

function cardValue(raw: string): FitsValue {
  let v = raw;
  let inQuote = false;
  for (let i = 0; i < v.length; i++) {
    if (v[i] === "'") inQuote = !inQuote;
    else if (v[i] === '/' && !inQuote) {
      v = v.slice(0, i);
      break;
    }
  }
  v = v.trim();
  if (v.startsWith("'")) {
    const end = v.lastIndexOf("'");
    return (end > 0 ? v.slice(1, end) : v.slice(1)).replace(/''/g, "'").trimEnd();
  }
  if (v === 'T') return true;
  if (v === 'F') return false;
  if (v !== '' && Number.isFinite(Number(v))) return Number(v);
  return v;
}

export function parseFitsHeader(bytes: Uint8Array): { header: Map<string, FitsValue>; dataStart: number } {
  const ascii = (from: number, len: number) => {
    let s = '';
    for (let i = from; i < from + len && i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
    return s;
  };
  if (ascii(0, 6) !== 'SIMPLE') throw new FitsError('FITS: missing SIMPLE header');
  const header = new Map<string, FitsValue>();
  for (let offset = 0; offset + CARD <= bytes.length; offset += CARD) {
    const card = ascii(offset, CARD);
    const keyword = card.slice(0, 8).trim();
    if (keyword === 'END') {
      const dataStart = Math.ceil((offset + CARD) / BLOCK) * BLOCK;
      return { header, dataStart };
    }
    if (card[8] === '=' && keyword !== '' && !header.has(keyword)) header.set(keyword, cardValue(card.slice(10)));
  }
  throw new FitsError('FITS: no END card found');
}

function numberOf(header: Map<string, FitsValue>, key: string, fallback: number): number {
  const v = header.get(key);
  return typeof v === 'number' && Number.isFinite(v) ? v : fallback;
}

function textOf(header: Map<string, FitsValue>, key: string): string | null {
  const v = header.get(key);
  return typeof v === 'string' && v !== '' ? v : null;
}

const BYTES_PER_PIXEL: Record<number, number> = { 8: 1, 16: 2, 32: 4, 64: 8, [-32]: 4, [-64]: 8 };

/** Reads `count` pixels from the data unit into physical values (NaN where BLANK). */
function readPixels(bytes: Uint8Array, start: number, count: number, bitpix: number, header: Map<string, FitsValue>) {
  const view = new DataView(bytes.buffer, bytes.byteOffset + start, count * BYTES_PER_PIXEL[bitpix]);
  const bzero = numberOf(header, 'BZERO', 0);
  const bscale = numberOf(header, 'BSCALE', 1);
  const blankValue = header.get('BLANK');
  const blank = bitpix > 0 && typeof blankValue === 'number' ? blankValue : null;
  const out = new Float64Array(count);
  const physical = (raw: number) => (blank !== null && raw === blank ? NaN : bzero + bscale * raw);
  // One loop per pixel type: a type test per pixel costs more than the read itself.
  switch (bitpix) {
    case 8:
      for (let i = 0; i < count; i++) out[i] = physical(view.getUint8(i));
      break;
    case 16:
      for (let i = 0; i < count; i++) out[i] = physical(view.getInt16(i * 2));
      break;
    case 32:
      for (let i = 0; i < count; i++) out[i] = physical(view.getInt32(i * 4));
      break;
    case 64:
      for (let i = 0; i < count; i++) {
        const big = view.getBigInt64(i * 8);
        out[i] = blank !== null && big === BigInt(blank) ? NaN : bzero + bscale * Number(big);
      }
      break;
    case -32:
      if (bzero === 0 && bscale === 1) for (let i = 0; i < count; i++) out[i] = view.getFloat32(i * 4);
      else for (let i = 0; i < count; i++) out[i] = bzero + bscale * view.getFloat32(i * 4);
      break;
    default:
      if (bzero === 0 && bscale === 1) for (let i = 0; i < count; i++) out[i] = view.getFloat64(i * 8);
      else for (let i = 0; i < count; i++) out[i] = bzero + bscale * view.getFloat64(i * 8);
  }
  return out;
}

/** The 1st and 99th percentiles of a sample of the finite values (every ⌊n/20000⌋-th). */
export function displayRange(values: Float64Array): { min: number; max: number; low: number; high: number } {
  let min = Infinity;
  let max = -Infinity;
  let finite = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v !== v || v === Infinity || v === -Infinity) continue;
    finite++;
    if (v < min) min = v;
    if (v > max) max = v;
  }
  if (finite === 0) return { min: 0, max: 0, low: 0, high: 1 };
  const every = Math.max(1, Math.floor(finite / 20000));
  const sample: number[] = [];
  let skip = 0;
  for (let i = 0; i < values.length; i++) {
    const v = values[i];
    if (v !== v || v === Infinity || v === -Infinity) continue;
    if (skip === 0) {
      sample.push(v);
      skip = every;
    }
    skip--;
  }
  const sorted = Float64Array.from(sample).sort();
  const at = (p: number) => sorted[Math.min(sorted.length - 1, Math.max(0, Math.floor(p * (sorted.length - 1))))];
  let low = at(0.01);
  let high = at(0.99);
  if (low === high) {
    low = min;
    high = max === min ? max + 1 : max;
  }
  return { min, max, low, high };
}

export function parseFits(bytes: Uint8Array): FitsResult {
  const { header, dataStart } = parseFitsHeader(bytes);
  const bitpix = numberOf(header, 'BITPIX', NaN);
  if (!(bitpix in BYTES_PER_PIXEL)) throw new FitsError(`FITS: unsupported BITPIX ${String(header.get('BITPIX'))}`);
  const naxis = numberOf(header, 'NAXIS', 0);
  if (!(naxis >= 1)) throw new FitsError('FITS: primary HDU has no data (NAXIS=0)');
  const axis = (n: number) => {
    const v = numberOf(header, `NAXIS${n}`, NaN);
    if (!Number.isInteger(v) || v < 0) throw new FitsError(`FITS: NAXIS${n} is not a valid axis length`);
    return v;
  };
  const width = axis(1);
  const height = naxis >= 2 ? axis(2) : 1;
  const count = width * height;
  // The pixels this view reads must be present in the file before anything is allocated.
  const needed = count * BYTES_PER_PIXEL[bitpix];
  const present = Math.max(0, bytes.length - dataStart);
  if (needed > present) {
    throw new FitsError(`FITS: the header declares ${needed} bytes of data but the file holds only ${present}`);
  }
  if (count === 0) throw new FitsError('FITS: primary HDU has no data (NAXIS=0)');
  const values = readPixels(bytes, dataStart, count, bitpix, header);
  if (naxis === 1) {
    const crval = numberOf(header, 'CRVAL1', 1);
    const crpix = numberOf(header, 'CRPIX1', 1);
    const dx = numberOf(header, 'CDELT1', 1);
    return {
      kind: 'spectrum',
      length: width,
      values,
      x0: crval + (1 - crpix) * dx,
      dx,
      axisType: textOf(header, 'CTYPE1'),
      unit: textOf(header, 'BUNIT'),
      header,
    };
  }
  return {
    kind: 'image',
    width,
    height,
    values,
    ...displayRange(values),
    unit: textOf(header, 'BUNIT'),
    object: textOf(header, 'OBJECT'),
    header,
  };
}

/** The parse as a result: a sentence for the viewer instead of an exception. */
export function readFits(bytes: Uint8Array): { ok: true; value: FitsResult } | { ok: false; error: string } {
  try {
    return { ok: true, value: parseFits(bytes) };
  } catch (e) {
    return { ok: false, error: e instanceof Error ? e.message : String(e) };
  }
}

export type Stretch = 'linear' | 'log' | 'asinh';
export type ColourMap = 'magma' | 'viridis' | 'gray';

const MAPS: Record<ColourMap, number[][]> = {
  magma: [
    [0, 0, 4],
    [40, 11, 84],
    [101, 21, 110],
    [159, 42, 99],
    [212, 72, 66],
    [245, 125, 21],
    [250, 193, 39],
    [252, 253, 191],
  ],
  viridis: [
    [68, 1, 84],
    [59, 82, 139],
    [33, 145, 140],
    [94, 201, 98],
    [253, 231, 37],
  ],
  gray: [
    [0, 0, 0],
    [255, 255, 255],
  ],
};

export function stretch(x: number, kind: Stretch): number {
  const t = Math.min(1, Math.max(0, x));
  if (kind === 'log') return Math.log(1 + 1000 * t) / Math.log(1001);
  if (kind === 'asinh') return Math.asinh(10 * t) / Math.asinh(10);
  return t;
}

export function colourAt(t: number, map: ColourMap): [number, number, number] {
  const points = MAPS[map];
  const pos = Math.min(1, Math.max(0, t)) * (points.length - 1);
  const i = Math.min(points.length - 2, Math.floor(pos));
  const f = pos - i;
  const a = points[i];
  const b = points[i + 1];
  return [0, 1, 2].map((k) => Math.round(a[k] + (b[k] - a[k]) * f)) as [number, number, number];
}

/** RGBA pixels, first data row at the bottom, missing pixels black. */
export function renderImage(img: FitsImage, kind: Stretch, map: ColourMap): Uint8ClampedArray {
  const out = new Uint8ClampedArray(img.width * img.height * 4);
  // One 32-bit store per pixel, in the machine's byte order (RGBA in memory).
  const words = new Uint32Array(out.buffer);
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const pack = (r: number, g: number, b: number) => (little ? ((255 << 24) | (b << 16) | (g << 8) | r) >>> 0 : ((r << 24) | (g << 16) | (b << 8) | 255) >>> 0);
  // The stretch and the colour map folded into one table of 4096 steps over [low, high].
  const STEPS = 4095;
  const lut = new Uint32Array(STEPS + 1);
  for (let i = 0; i <= STEPS; i++) lut[i] = pack(...colourAt(stretch(i / STEPS, kind), map));
  const black = pack(0, 0, 0);
  const span = img.high - img.low || 1;
  const scale = STEPS / span;
  const low = img.low;
  const values = img.values;
  const w = img.width;
  for (let y = 0; y < img.height; y++) {
    const from = y * w;
    const to = (img.height - 1 - y) * w;
    for (let x = 0; x < w; x++) {
      const v = values[from + x];
      if (v !== v || v === Infinity || v === -Infinity) {
        words[to + x] = black;
        continue;
      }
      let t = ((v - low) * scale + 0.5) | 0;
      t = t < 0 ? 0 : t > STEPS ? STEPS : t;
      words[to + x] = lut[t];
    }
  }
  return out;
}

/** The sky position of a pixel when the header has the reference keys. */
export function skyPosition(header: Map<string, FitsValue>, x: number, y: number): string | null {
  const has = (k: string) => typeof header.get(k) === 'number';
  if (!has('CRVAL1') || !has('CRVAL2') || !has('CRPIX1') || !has('CRPIX2')) return null;
  const lat = numberOf(header, 'CRVAL2', 0) + (y + 1 - numberOf(header, 'CRPIX2', 0)) * numberOf(header, 'CDELT2', 1);
  const lon = numberOf(header, 'CRVAL1', 0) + ((x + 1 - numberOf(header, 'CRPIX1', 0)) * numberOf(header, 'CDELT1', 1)) / Math.cos((lat * Math.PI) / 180);
  const ra = ((lon % 360) + 360) % 360;
  return `RA ${ra.toFixed(4)}°, Dec ${lat >= 0 ? '+' : ''}${lat.toFixed(4)}°`;
}
