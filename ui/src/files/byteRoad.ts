// How the file viewer pane reads the bytes of a byte kind (office documents, 3-D models,
// FITS, DOSCAR, EIGENVAL). Over the bridge they come as base64 inside a JSON answer, which
// costs four to five times as much as fetching the same file from the preview server, so
// the preview address goes first. The bridge answers whenever that road gives nothing
// certain: no address, a page the preview server's origin check refuses (any page outside
// the window), a refused or failed fetch, an answer without its length, or a file past the
// preview limit, which is left to the bridge so that its own sentence ("file too large to
// preview") still reaches the too-large panel. Either road gives the same bytes.

// The backend's preview limit (25 MiB); a larger file is never fetched whole.
export const PREVIEW_READ_LIMIT = 26_214_400;

export async function readPreviewBytes(
  address: () => Promise<string | null>,
  bridge: () => Promise<Uint8Array | null>,
  fetcher: typeof fetch = (input, init) => fetch(input, init),
): Promise<Uint8Array | null> {
  let url: string | null = null;
  try {
    url = await address();
  } catch {
    url = null;
  }
  if (url) {
    const controller = new AbortController();
    try {
      const response = await fetcher(url, { signal: controller.signal });
      const declared = response.headers.get('content-length');
      const length = declared === null ? NaN : Number(declared);
      if (response.ok && Number.isSafeInteger(length) && length <= PREVIEW_READ_LIMIT) {
        const bytes = new Uint8Array(await response.arrayBuffer());
        if (bytes.length === length) return bytes;
      } else {
        controller.abort();
      }
    } catch {
      controller.abort();
    }
  }
  return bridge();
}
