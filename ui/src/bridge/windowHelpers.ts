// Thin helpers over the window shell: theme, zoom, full screen, external links and save
// dialogs. Outside the shell they do nothing or return their neutral value.
import { invokeBytes, invokeCommand, isDesktopShell, shellBridge } from './host';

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
    invokeCommand<'plugin:window|is_fullscreen', boolean>('plugin:window|is_fullscreen').then(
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
  return saved(await invokeCommand<'save_text_file', string | null>('save_text_file', { filename, content }));
}

export async function savePngFile(filename: string, image: Blob): Promise<SaveResult> {
  if (!isDesktopShell) return { kind: 'not-desktop' };
  const bytes = new Uint8Array(await image.arrayBuffer());
  return saved(await invokeBytes<string | null>('save_png_file', bytes, { filename }));
}

// A new window of the application's own pages. Labels are unique per window.
export interface AppWindowOptions {
  label: string;
  url: string;
  title: string;
  width: number;
  height: number;
  minWidth?: number;
  minHeight?: number;
  center?: boolean;
}
export async function createAppWindow(options: AppWindowOptions): Promise<void> {
  if (!isDesktopShell) throw new Error('not running in the desktop app');
  await invokeCommand('plugin:webview|create_webview_window', { options });
}

// Brings a window of the application forward: out of the dock, then focused. A window
// that is gone is left alone.
export async function bringForward(label: string): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand('plugin:window|unminimize', { label }).catch(() => {});
  await invokeCommand('plugin:window|set_focus', { label }).catch(() => {});
}

// The shell's events between the application's windows: listening to what reaches this
// window, and sending to one window by label or to all of them.
export const windowEvents = {
  async listen(event: string, callback: (payload: unknown) => void): Promise<() => void> {
    const bridge = await shellBridge();
    return bridge.listen(event, (e) => callback(e.payload));
  },
  async emitTo(label: string, event: string, payload: unknown): Promise<void> {
    await (await shellBridge()).emitTo(label, event, payload);
  },
  async emit(event: string, payload: unknown): Promise<void> {
    await (await shellBridge()).emit(event, payload);
  },
};

export async function closeThisWindow(): Promise<void> {
  if (!isDesktopShell) return;
  await invokeCommand('plugin:window|close');
}

// Writes text to the system clipboard: through the shell in the desktop window, else the
// browser's clipboard. Resolves false when nothing was written.
export async function writeClipboardText(text: string): Promise<boolean> {
  try {
    if (isDesktopShell) {
      await invokeCommand('plugin:clipboard-manager|write_text', { text });
      return true;
    }
    if (typeof navigator !== 'undefined' && navigator.clipboard) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // A refused clipboard is reported to the caller as false.
  }
  return false;
}
