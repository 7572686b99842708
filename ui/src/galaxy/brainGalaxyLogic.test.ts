import { describe, expect, test, vi } from 'vitest';
import { brainStars, makeMapStore, MAP_FRESH_MS, starColour } from './brainGalaxyLogic';

describe('stars of a brain map', () => {
  test.each([
    // source and type by origin, folder and extension; colour from the two tables
    [{ origin: 'biome', path: 'casts/ctd.csv' }, 'files', 'data', 'casts', 'hsl(158 70% 64%)'],
    [{ origin: 'biome', path: '.quamor/notes/2026-01-02.md' }, 'journal', 'note', '.quamor', 'hsl(4 68% 75%)'],
    [{ origin: 'elabftw', path: null, sourceId: 'https://e.example/experiments/4' }, 'elabftw', 'exp', 'elabftw', 'hsl(218 92% 66%)'],
    [{ origin: 'google-drive', path: null, title: 'Deck.pptx' }, 'drive', 'slides', 'drive', 'hsl(28 92% 56%)'],
    [{ origin: 'service:gmail', path: null, title: 'Mail' }, 'other', 'doc', 'other', 'hsl(0 0% 70%)'],
  ])('%j is a %s %s star in %s', (doc, source, type, place, colour) => {
    const [star] = brainStars([{ id: 'd', title: 'x', x: 0, y: 0, z: 0, layer: 0 }], [{ id: 'd', title: 'Deck.pptx', ...doc }]);
    expect(star).toMatchObject({ source, type, place, colour });
  });

  test('only the first layer makes stars, and hue wraps while lightness is clamped by day', () => {
    expect(brainStars([{ id: 'a', title: 'A', x: 0, y: 0, z: 0, layer: 5 }], [])).toEqual([]);
    expect(starColour('journal', 'slides', true)).toBe('hsl(358 82% 62%)');
    expect(starColour('notion', 'image', false)).toBe('hsl(30 0% 16%)');
  });
});

describe('the brain map store', () => {
  const answer = { points: [{ id: 'd1', title: 'One', x: 1, y: 2, z: 3, layer: 0 }] };

  test('a fresh map is not fetched again for ten minutes', async () => {
    let now = 0;
    const fetch = vi.fn().mockResolvedValue(answer);
    const store = makeMapStore(fetch, () => now);
    store.getState().load('p');
    store.getState().load('p');
    await vi.waitFor(() => expect(store.getState().status).toBe('ready'));
    store.getState().load('p');
    now = MAP_FRESH_MS + 1;
    store.getState().load('p');
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  test('only the newest answer counts, and a refresh during a fetch runs once after it', async () => {
    let release: (v: unknown) => void = () => {};
    const fetch = vi
      .fn()
      .mockImplementationOnce(() => new Promise((r) => (release = r)))
      .mockResolvedValueOnce({ points: [] })
      .mockResolvedValue(answer);
    const store = makeMapStore(fetch);
    store.getState().load('old');
    store.getState().load('p');
    release({ points: [{ id: 'stale', title: 'S', x: 0, y: 0, z: 0, layer: 0 }] });
    await vi.waitFor(() => expect(store.getState().status).toBe('ready'));
    expect(store.getState().points).toEqual([]);
    store.getState().refresh('p');
    store.getState().refresh('p');
    store.getState().refresh('p');
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(4));
    await vi.waitFor(() => expect(store.getState().points.map((p) => p.id)).toEqual(['d1']));
    expect(fetch).toHaveBeenCalledTimes(4);
  });
});
