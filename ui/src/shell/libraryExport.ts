// Library exports as the screens start them: the interface preferences go along with the
// library, the engine comes back if the export paused it, and single items report their
// destination as a toast. The backend calls themselves stay in bridge/library.ts.
import { useEngineStore } from '../agents/engineStore';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { exportLibrary, exportLibraryItem, type LibraryExport } from '../bridge/library';
import { tr } from '../i18n';
import { toast } from '../base/toastStore';
import { normalizeFirstName, useUiStore } from './uiStore';

export async function runLibraryExport(): Promise<LibraryExport | null> {
  if (!hostCaps.desktop) return null;
  const wasReady = useEngineStore.getState().status === 'ready';
  const ui = useUiStore.getState();
  const answer = await exportLibrary({
    firstName: normalizeFirstName(ui.firstName),
    locale: ui.locale,
    theme: ui.theme,
    contentFontSize: ui.contentFontSize,
  });
  // Exporting pauses the library; an engine that was ready before must come back.
  if (wasReady && useEngineStore.getState().status !== 'ready') {
    try {
      await useEngineStore.getState().reconnect();
    } catch (error) {
      useEngineStore.setState({ status: 'error', error: errorText(error) });
    }
  }
  return answer;
}

export async function exportLibraryItemWithToast(path: string, root: string, directory: string): Promise<void> {
  try {
    const destination = await exportLibraryItem(path, root, directory);
    if (destination) toast.success(tr('pages:library.exported', { path: destination }));
  } catch (error) {
    toast.error(error);
  }
}
