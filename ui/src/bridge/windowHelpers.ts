// Thin helpers over the window shell: theme, zoom, full screen, external links and save
// dialogs. Outside the shell they do nothing or return their neutral value.
import { invokeBytes, invokeCommand, isDesktopShell } from './host';

export async function setWindowTheme(dark: boolean): Promise<void> {
  if (!isDesktopShell) return;
  try {
    await invokeCommand('plugin:window|set_theme', { value: dark ? 'dark' : 'light' });
  } catch (error) {
    console.error('setWindowTheme failed:', error);
  }
}

export async function setWebviewZoom(factor: number): Promise<void> {
  if (!isDesktopShell) return;
  try {
    await invokeCommand('plugin:webview|set_webview_zoom', { value: factor });
  } catch (error) {
    console.error('setWebviewZoom failed:', error);
  }
}

export function watchFullscreen(callback: (fullscreen: boolean) => void): () => void {
  if (!isDesktopShell) {
    callback(false);
    return () => {};
  }
  const read = () => {
    invokeCommand<boolean>('plugin:window|is_fullscreen').then(
      (value) => callback(value === true),
      (error) => console.error('reading the full-screen state failed:', error),
    );
  };
  read();
  window.addEventListener('resize', read);
  return () => window.removeEventListener('resize', read);
}

export function isMacUA(): boolean {
  return typeof navigator !== 'undefined' && navigator.userAgent.includes('Mac');
}

export function trafficLightsPresent(desktop: boolean, mac: boolean, fullscreen: boolean): boolean {
  return desktop && mac && !fullscreen;
}

export function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url);
}

export function openExternal(url: string): void {
  if (!isWebAddress(url)) return;
  if (isDesktopShell) {
    invokeCommand('open_url', { url }).catch(() => {});
  } else if (typeof window !== 'undefined') {
    window.open(url, '_blank', 'noopener,noreferrer');
  }
}

export type SaveResult = { kind: 'saved'; path: string } | { kind: 'canceled' } | { kind: 'not-desktop' };

function saved(path: string | null): SaveResult {
  return path ? { kind: 'saved', path } : { kind: 'canceled' };
}

export async function saveTextFile(filename: string, content: string): Promise<SaveResult> {
  if (!isDesktopShell) return { kind: 'not-desktop' };
  return saved(await invokeCommand<string | null>('save_text_file', { filename, content }));
}

export async function savePngFile(filename: string, image: Blob): Promise<SaveResult> {
  if (!isDesktopShell) return { kind: 'not-desktop' };
  const bytes = new Uint8Array(await image.arrayBuffer());
  return saved(await invokeBytes<string | null>('save_png_file', bytes, { filename }));
}
