import { describe, expect, test } from 'vitest';
import { colourAt, readFits, renderImage, skyPosition, type FitsImage } from './fits';
import { fitsBytes } from './fitsFixture';

const image = (bitpix: number, cards: Record<string, number | string>, pixels: number[]) =>
  readFits(fitsBytes({ NAXIS: 2, NAXIS1: pixels.length, NAXIS2: 1, ...cards }, pixels, bitpix));

describe('FITS pixels', () => {
  test.each([8, 16, 32, 64, -32, -64])('BITPIX %i applies BZERO and BSCALE, and BLANK marks missing integers', (bitpix) => {
    const integer = bitpix > 0;
    const r = image(bitpix, { BZERO: 10, BSCALE: 2, ...(integer ? { BLANK: 7 } : {}) }, [0, 3, 7, 100]);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(Array.from(r.value.values)).toEqual([10, 16, integer ? NaN : 24, 210]);
  });

  test('a 16-bit file stored as unsigned with BZERO 32768 reads back its full range', () => {
    const r = image(16, { BZERO: 32768 }, [-32768, 32767]);
    expect(r.ok && Array.from(r.value.values)).toEqual([0, 65535]);
  });

  test('a constant image draws with low = v and high = v + 1', () => {
    const r = image(-32, {}, [5, 5, 5, 5]);
    expect(r.ok && r.value.kind === 'image' && [r.value.low, r.value.high]).toEqual([5, 6]);
  });

  test('the display range is the 1st to 99th percentile', () => {
    const pixels = Array.from({ length: 1000 }, (_, i) => i);
    pixels[0] = -1e9;
    pixels[999] = 1e9;
    const r = image(-64, {}, pixels);
    expect(r.ok && r.value.kind === 'image' && [r.value.low, r.value.high]).toEqual([9, 989]);
  });

  test('a spectrum carries its coordinate axis', () => {
    const r = readFits(fitsBytes({ NAXIS: 1, NAXIS1: 3, CRVAL1: 500, CRPIX1: 2, CDELT1: 0.5, CTYPE1: 'WAVE' }, [1, 2, 3], -32));
    expect(r.ok && r.value.kind === 'spectrum' && [r.value.x0, r.value.dx, r.value.axisType]).toEqual([499.5, 0.5, 'WAVE']);
  });
});

describe('FITS refusals', () => {
  const valid = fitsBytes({ NAXIS: 2, NAXIS1: 4, NAXIS2: 4 }, new Array(16).fill(1), -64);
  test.each([
    ['no SIMPLE card', new TextEncoder().encode('NOTFITS'.padEnd(2880)), 'FITS: missing SIMPLE header'],
    ['no END card', valid.slice(0, 160), 'FITS: no END card found'],
    ['an unknown BITPIX', fitsBytes({ NAXIS: 1, NAXIS1: 1 }, [1], 8).map((b, i) => (i === 109 ? 0x39 : b)), 'FITS: unsupported BITPIX 9'],
    ['no axes', fitsBytes({ NAXIS: 0 }, [], 8), 'FITS: primary HDU has no data (NAXIS=0)'],
    // The header declares far more pixels than the file holds: refused before allocating.
    [
      'a hostile size',
      fitsBytes({ NAXIS: 2, NAXIS1: 100000, NAXIS2: 100000 }, [1], -64),
      'FITS: the header declares 80000000000 bytes of data but the file holds only 2880',
    ],
    [
      'a truncated data unit',
      fitsBytes({ NAXIS: 2, NAXIS1: 40, NAXIS2: 40 }, new Array(1600).fill(1), -32, 2880),
      'FITS: the header declares 6400 bytes of data but the file holds only 5760',
    ],
  ])('%s', (_, bytes, error) => {
    expect(readFits(bytes)).toEqual({ ok: false, error });
  });
});

describe('FITS drawing', () => {
  test('rows are drawn bottom-up and missing pixels are black', () => {
    const r = readFits(fitsBytes({ NAXIS: 2, NAXIS1: 1, NAXIS2: 3 }, [NaN, 0, 1], -32));
    expect(r.ok).toBe(true);
    const img = (r as { value: FitsImage }).value;
    const px = renderImage(img, 'linear', 'gray');
    // The first data row (missing) is the bottom one; the top one holds the bright value.
    expect(Array.from(px)).toEqual([255, 255, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255]);
    expect(colourAt(0, 'magma')).toEqual([0, 0, 4]);
    expect(colourAt(1, 'viridis')).toEqual([253, 231, 37]);
  });

  test('the sky position follows the reference pixel', () => {
    const header = new Map<string, number | string | boolean>([
      ['CRVAL1', 359.5],
      ['CRVAL2', -10],
      ['CRPIX1', 1],
      ['CRPIX2', 1],
      ['CDELT1', 1],
      ['CDELT2', 0.5],
    ]);
    expect(skyPosition(header, 0, 0)).toBe('RA 359.5000°, Dec -10.0000°');
    expect(skyPosition(new Map(), 0, 0)).toBeNull();
  });
});
