import { describe, expect, test, vi } from 'vitest';
import { PREVIEW_READ_LIMIT, readPreviewBytes } from './byteRoad';

const FILE = new Uint8Array([0, 255, 1, 128, 7]);
const ADDRESS = 'http://127.0.0.1:1/p';

type Case = [string, () => Promise<string | null>, (() => Promise<Response>) | null, 'address' | 'bridge'];
const BRIDGE = new Uint8Array([9, 9]);

function answer(status: number, body: Uint8Array<ArrayBuffer>, length: string | null): Response {
  const headers = new Headers();
  if (length !== null) headers.set('content-length', length);
  return new Response(body, { status, headers });
}

describe('the road a byte preview takes', () => {
  // Every case but the first must end on the bridge, whose answer (or refusal) is the
  // one the pane shows; the first must never ask the bridge.
  const cases: Case[] = [
    ['the preview address answers the whole file', async () => ADDRESS, async () => answer(200, FILE, '5'), 'address'],
    ['no address for the file', async () => null, null, 'bridge'],
    ['the address command fails', async () => Promise.reject(new Error('not built')), null, 'bridge'],
    ['the page may not read the address', async () => ADDRESS, async () => Promise.reject(new TypeError('Failed to fetch')), 'bridge'],
    ['the preview server refuses the file', async () => ADDRESS, async () => answer(404, new Uint8Array(), '0'), 'bridge'],
    ['an answer without its length', async () => ADDRESS, async () => answer(200, FILE, null), 'bridge'],
    ['a file past the preview limit', async () => ADDRESS, async () => answer(200, FILE, String(PREVIEW_READ_LIMIT + 1)), 'bridge'],
    ['a body shorter than its declared length', async () => ADDRESS, async () => answer(200, FILE, '6'), 'bridge'],
  ];
  test.each(cases)('%s', async (_, address, fetched, road) => {
    const bridge = vi.fn(async () => BRIDGE);
    const fetcher = vi.fn(fetched ?? (async () => answer(200, FILE, '5')));
    const bytes = await readPreviewBytes(address, bridge, fetcher as unknown as typeof fetch);
    expect(bytes && [...bytes]).toEqual(road === 'address' ? [...FILE] : [...BRIDGE]);
    expect(bridge).toHaveBeenCalledTimes(road === 'address' ? 0 : 1);
    if (fetched === null) expect(fetcher).not.toHaveBeenCalled();
  });

  test("the bridge's refusal reaches the pane", async () => {
    await expect(
      readPreviewBytes(
        async () => null,
        async () => Promise.reject(new Error('file too large to preview (>25 MB)')),
      ),
    ).rejects.toThrow('too large');
  });
});
