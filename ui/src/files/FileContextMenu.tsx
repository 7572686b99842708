// The right-click menu of a file browser row. Whether the file lies in the application's
// own library decides the entries: library items are exported, never opened or revealed.
import { useEffect, useState } from 'react';
import { useTranslation } from '../i18n';
import { absolutePath, openPath, revealPath } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { libraryItemIsManaged } from '../bridge/library';
import { isMacUA, writeClipboardText } from '../bridge/windowHelpers';
import { exportLibraryItemWithToast } from '../shell/libraryExport';
import { toast } from '../base/toastStore';

export interface MenuTarget {
  path: string;
  isDir: boolean;
  x: number;
  y: number;
  root: string;
  directory?: string;
}

export function FileContextMenu({ target, onDone }: { target: MenuTarget; onDone: () => void }) {
  const { t } = useTranslation('pages');
  const desktop = hostCaps.desktopWindow;
  const [managed, setManaged] = useState<boolean | null>(desktop ? null : false);

  useEffect(() => {
    if (!desktop) return;
    libraryItemIsManaged(target.path, target.root, target.directory).then(setManaged, () => setManaged(false));
  }, [desktop, target.path, target.root, target.directory]);

  useEffect(() => {
    const close = () => onDone();
    window.addEventListener('click', close);
    window.addEventListener('keydown', close);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('keydown', close);
    };
  }, [onDone]);

  async function copy(text: string, label: string) {
    if (await writeClipboardText(text)) toast.success(t('files.copied', { label }));
    else toast.error(t('files.copyFailed'));
  }

  const revealLabel = isMacUA()
    ? t('files.revealMac')
    : typeof navigator !== 'undefined' && navigator.userAgent.includes('Windows')
      ? t('files.revealWindows')
      : t('files.revealLinux');

  const items: [string, () => unknown][] = [];
  if (desktop && managed === true) {
    items.push([t('files.export'), () => exportLibraryItemWithToast(target.path, target.root, target.directory ?? '')]);
  }
  if (desktop && managed === false) {
    items.push([revealLabel, () => revealPath(target.path, target.root).catch((e) => toast.error(t('files.revealFailed', { message: errorText(e) })))]);
    items.push([
      t('files.copyPath'),
      async () => {
        const abs = await absolutePath(target.path, target.root).catch(() => null);
        if (abs) await copy(abs, t('files.pathLabel'));
        else toast.error(t('files.resolveFailed'));
      },
    ]);
  }
  items.push([t('files.copyRelativePath'), () => copy(target.path, t('files.relativePathLabel'))]);
  if (desktop && managed === false && !target.isDir) {
    items.push([t('files.openDefault'), () => openPath(target.path, target.root).catch((e) => toast.error(e))]);
  }

  return (
    <ul className="fb-menu" role="menu" style={{ left: target.x, top: target.y }}>
      {items.map(([label, action]) => (
        <li key={label}>
          <button
            type="button"
            role="menuitem"
            onClick={() => {
              onDone();
              void action();
            }}
          >
            {label}
          </button>
        </li>
      ))}
    </ul>
  );
}
