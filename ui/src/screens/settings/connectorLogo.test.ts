import { describe, expect, test } from 'vitest';
import { acceptableLogo, fitScale, imageSize } from './connectorLogo';

const bytes = (...parts: (number[] | string)[]) => Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >>> 8) & 255];
const png = (w: number, h: number) => bytes([0x89], 'PNG\r\n\x1a\n', be32(13), 'IHDR', be32(w), be32(h), [8, 6, 0, 0, 0]);
const gif = (w: number, h: number) => bytes('GIF89a', le16(w), le16(h), [0, 0, 0]);
// A baseline JPEG: start of image, an APP0 segment, then the frame header naming the size.
const jpeg = (w: number, h: number) =>
  bytes([0xff, 0xd8, 0xff, 0xe0], [0, 4, 0, 0], [0xff, 0xc0, 0, 11, 8], [h >> 8, h & 255, w >> 8, w & 255], [1, 1, 0x11, 0]);
const webpX = (w: number, h: number) =>
  bytes('RIFF', [0, 0, 0, 0], 'WEBP', 'VP8X', [10, 0, 0, 0], [0, 0, 0, 0], [(w - 1) & 255, ((w - 1) >> 8) & 255, 0], [(h - 1) & 255, ((h - 1) >> 8) & 255, 0]);
const ico = (w: number, h: number) => bytes(le16(0), le16(1), le16(1), [w & 255, h & 255], new Array(15).fill(0));

describe("a logo picture's size from its header", () => {
  test.each<[string, Uint8Array, { width: number; height: number } | null]>([
    ['PNG', png(64, 32), { width: 64, height: 32 }],
    ['GIF', gif(16, 16), { width: 16, height: 16 }],
    ['JPEG', jpeg(640, 480), { width: 640, height: 480 }],
    ['WebP', webpX(300, 200), { width: 300, height: 200 }],
    ['icon (0 is 256)', ico(0, 48), { width: 256, height: 48 }],
    ['SVG text', bytes('<svg xmlns="http://www.w3.org/2000/svg"/>'), null],
    ['a PNG cut short', png(64, 32).subarray(0, 20), null],
  ])('%s', (_, data, size) => {
    expect(imageSize(data)).toEqual(size);
  });
});

test('a logo is kept only for an accepted type, within 512 KiB and 1 to 4096 pixels each way', () => {
  expect(acceptableLogo('image/png', png(96, 96))).toBe(true);
  expect(acceptableLogo('image/svg+xml', png(96, 96))).toBe(false);
  expect(acceptableLogo('image/png', png(5000, 10))).toBe(false);
  expect(acceptableLogo('image/png', png(0, 10))).toBe(false);
  const big = new Uint8Array(600 * 1024);
  big.set(png(96, 96));
  expect(acceptableLogo('image/png', big)).toBe(false);
  // The declared type decides which format is expected no further than the header allows.
  expect(acceptableLogo('image/gif', bytes('not a picture'))).toBe(false);
  expect([fitScale(192, 96), fitScale(48, 48)]).toEqual([0.5, 1]);
});
