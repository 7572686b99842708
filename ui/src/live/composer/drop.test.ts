import { describe, expect, test } from 'vitest';
import { dropLandsIn, readWindowDrop } from './drop';

describe('window drops', () => {
  test.each([
    [
      { paths: ['/home/a/data.csv'], position: { x: 10, y: 20 } },
      { paths: ['/home/a/data.csv'], position: { x: 10, y: 20 } },
    ],
    [
      { paths: ['/a', 'relative.txt', 5], position: { x: 1, y: 2 } },
      { paths: ['/a'], position: { x: 1, y: 2 } },
    ],
    [{ paths: ['relative.txt'], position: { x: 1, y: 2 } }, null],
    [{ paths: ['/a'] }, null],
    [{ paths: '/a', position: { x: 1, y: 2 } }, null],
    [null, null],
  ])('%j reads as %j', (payload, expected) => {
    expect(readWindowDrop(payload)).toEqual(expected);
  });

  test('a drop belongs to the pane whose box holds the pointer, edges counted once', () => {
    const box = { left: 0, top: 0, right: 100, bottom: 50 };
    expect(dropLandsIn({ x: 0, y: 0 }, box)).toBe(true);
    expect(dropLandsIn({ x: 99.5, y: 49 }, box)).toBe(true);
    expect(dropLandsIn({ x: 100, y: 10 }, box)).toBe(false);
    expect(dropLandsIn({ x: 10, y: 50 }, box)).toBe(false);
  });
});
