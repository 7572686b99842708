// A connector's logo: fetched once from its address (through the backend in the desktop
// window, which keeps to public HTTPS servers; elsewhere a bare request without credentials,
// referrer or redirects), checked by type, size and the picture's own dimensions, scaled to
// fit 96 pixels and kept as a PNG data address in local storage.
import { downloadConnectorLogo } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';

export const LOGO_TYPES = ['image/png', 'image/jpeg', 'image/webp', 'image/gif', 'image/x-icon', 'image/vnd.microsoft.icon'];
export const LOGO_MAX_BYTES = 512 * 1024;
export const LOGO_MAX_SIDE = 4096;
export const LOGO_FIT = 96;
export const STORED_MAX = 100 * 1024;
const FETCH_MS = 5000;

export const logoKey = (connector: string) => `quamor.connector-logo.v1.${connector}`;
export const LOGO_EVENT = 'quamor-connector-logo-change';

const u16le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8);
const u16be = (b: Uint8Array, at: number) => (b[at]! << 8) | b[at + 1]!;
const u24le = (b: Uint8Array, at: number) => b[at]! | (b[at + 1]! << 8) | (b[at + 2]! << 16);
const u32be = (b: Uint8Array, at: number) => ((b[at]! << 24) >>> 0) + ((b[at + 1]! << 16) | (b[at + 2]! << 8) | b[at + 3]!);
const ascii = (b: Uint8Array, at: number, n: number) => String.fromCharCode(...b.subarray(at, at + n));

// The picture's width and height as its header states them, or null when the header is not
// one of the accepted formats or is cut short.
export function imageSize(b: Uint8Array): { width: number; height: number } | null {
  if (b.length >= 24 && b[0] === 0x89 && ascii(b, 1, 3) === 'PNG' && ascii(b, 12, 4) === 'IHDR') return { width: u32be(b, 16), height: u32be(b, 20) };
  if (b.length >= 10 && (ascii(b, 0, 6) === 'GIF87a' || ascii(b, 0, 6) === 'GIF89a')) return { width: u16le(b, 6), height: u16le(b, 8) };
  if (b.length >= 30 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') {
    const chunk = ascii(b, 12, 4);
    if (chunk === 'VP8X') return { width: u24le(b, 24) + 1, height: u24le(b, 27) + 1 };
    if (chunk === 'VP8 ' && b[23] === 0x9d && b[24] === 0x01 && b[25] === 0x2a) return { width: u16le(b, 26) & 0x3fff, height: u16le(b, 28) & 0x3fff };
    if (chunk === 'VP8L' && b[20] === 0x2f) {
      const bits = b[21]! | (b[22]! << 8) | (b[23]! << 16) | (b[24]! << 24);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    return null;
  }
  if (b.length >= 4 && b[0] === 0xff && b[1] === 0xd8) {
    // JPEG: the first start-of-frame segment names the size.
    let at = 2;
    while (at + 9 < b.length) {
      if (b[at] !== 0xff) return null;
      const marker = b[at + 1]!;
      if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
        at += 2;
        continue;
      }
      const length = u16be(b, at + 2);
      if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc)
        return { width: u16be(b, at + 7), height: u16be(b, at + 5) };
      at += 2 + length;
    }
    return null;
  }
  if (b.length >= 22 && u16le(b, 0) === 0 && u16le(b, 2) === 1 && u16le(b, 4) > 0) {
    // An icon: its first image's entry; 0 stands for 256.
    return { width: b[6] || 256, height: b[7] || 256 };
  }
  return null;
}

// Whether a fetched picture may become a logo.
export function acceptableLogo(contentType: string, bytes: Uint8Array): boolean {
  if (!LOGO_TYPES.includes(contentType) || bytes.length === 0 || bytes.length > LOGO_MAX_BYTES) return false;
  const size = imageSize(bytes);
  return !!size && size.width >= 1 && size.height >= 1 && size.width <= LOGO_MAX_SIDE && size.height <= LOGO_MAX_SIDE;
}

// The scale that makes the picture fit the logo's square, never enlarging it.
export const fitScale = (width: number, height: number) => Math.min(1, LOGO_FIT / Math.max(width, height));

async function fetchDirect(url: string): Promise<{ contentType: string; bytes: Uint8Array }> {
  const response = await fetch(url, { credentials: 'omit', referrerPolicy: 'no-referrer', redirect: 'error', signal: AbortSignal.timeout(FETCH_MS) });
  if (!response.ok) throw new Error('The logo could not be fetched.');
  const declared = Number(response.headers.get('content-length') ?? '0');
  if (declared > LOGO_MAX_BYTES) throw new Error('The logo is too large.');
  const contentType = (response.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
  return { contentType, bytes: new Uint8Array(await response.arrayBuffer()) };
}

async function scaled(contentType: string, bytes: Uint8Array): Promise<string | null> {
  const blob = new Blob([bytes as BlobPart], { type: contentType });
  const image = await createImageBitmap(blob);
  const scale = fitScale(image.width, image.height);
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(image.width * scale));
  canvas.height = Math.max(1, Math.round(image.height * scale));
  canvas.getContext('2d')?.drawImage(image, 0, 0, canvas.width, canvas.height);
  image.close();
  const data = canvas.toDataURL('image/png');
  return data.length <= STORED_MAX ? data : null;
}

// The logo of an address as a PNG data address, or null when it cannot be one (the standard
// icon is used then).
export async function fetchLogo(url: string): Promise<string | null> {
  try {
    const got = hostCaps.desktopWindow
      ? await (async () => {
          const answer = await downloadConnectorLogo(url);
          return { contentType: answer.contentType, bytes: Uint8Array.from(answer.bytes) };
        })()
      : await fetchDirect(url);
    if (!acceptableLogo(got.contentType, got.bytes)) return null;
    return await scaled(got.contentType, got.bytes);
  } catch {
    return null;
  }
}

export function storeLogo(connector: string, data: string | null): void {
  try {
    if (data) localStorage.setItem(logoKey(connector), data);
    else localStorage.removeItem(logoKey(connector));
  } catch {
    // A full or refused storage leaves the standard icon.
  }
  window.dispatchEvent(new Event(LOGO_EVENT));
}
