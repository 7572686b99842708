// Opening files elsewhere: a detached viewer window, the system's default application or
// an export of a library item, and the one-time file address of the web client.
import { openPath } from '../bridge/commands';
import { hostCaps } from '../bridge/host';
import { fileUrl, libraryItemIsManaged } from '../bridge/library';
import { createAppWindow } from '../bridge/windowHelpers';
import { exportLibraryItemWithToast } from '../shell/libraryExport';
import { baseName } from '../base/paths';

export const PRODUCT = 'Quamor';

export function detachedUrl(directory: string, path: string): string {
  return `/detached?${new URLSearchParams({ directory, path }).toString()}`;
}

function uuid(): string {
  if (typeof crypto !== 'undefined' && 'randomUUID' in crypto) return crypto.randomUUID();
  return `${Date.now().toString(16)}-${Math.random().toString(16).slice(2)}`;
}

// A labelled window of the window shell showing one file. The creation may fail; callers
// decide whether that is worth a word.
export async function openViewerWindow(directory: string, path: string, title?: string): Promise<void> {
  await createAppWindow({
    label: `viewer-${uuid()}`,
    url: detachedUrl(directory, path),
    title: `${title ?? baseName(path)} — ${PRODUCT}`,
    width: 920,
    height: 720,
    center: true,
  });
}

export async function openFileWindow(directory: string, path: string): Promise<void> {
  if (hostCaps.web) {
    const url = await fileUrl(path, null, directory);
    if (url) window.open(url, '_blank', 'noopener');
    return;
  }
  try {
    await openViewerWindow(directory, path);
  } catch {
    // A window that cannot be created leaves the user where they are.
  }
}

// What a failed managed check counts as: the file viewer plays safe and exports, while the
// Runs screen, whose files are the outputs of runs, opens the file as it is.
export type UnknownManaged = 'export' | 'open';

// Opens a file with the system's default application, or offers it for export when it
// lies inside the application's own library (whose files are not the user's to edit).
export async function openExternally(path: string, root: string, directory?: string | null, unknown: UnknownManaged = 'export'): Promise<void> {
  if (!hostCaps.desktop) return;
  const managed = await libraryItemIsManaged(path, root, directory ?? undefined).catch(() => unknown === 'export');
  if (managed) await exportLibraryItemWithToast(path, root, directory ?? '');
  else await openPath(path, root);
}
