// The link menu: what a link cites on its first line, then the ways to open or copy it.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { absolutePath, setClipboardText } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { exportLibraryItem, libraryItemIsManaged } from '../../bridge/library';
import { isMacUA } from '../../bridge/windowHelpers';
import { toast } from '../../base/toastStore';

import { openFileInScreen, openWithSystem } from './linkActions';
import { placeMenu, useLinkMenuStore } from './linkMenuStore';
import { baseName } from '../../base/paths';

export function LinkMenuLayer() {
  const { t } = useTranslation('session');
  const menu = useLinkMenuStore((s) => s.menu);
  const ref = useRef<HTMLDivElement>(null);
  const [head, setHead] = useState('');
  const [managed, setManaged] = useState<boolean | null>(null);
  const [pos, setPos] = useState<{ left: number; top: number; width: number } | null>(null);
  const close = () => useLinkMenuStore.getState().open(null);

  useEffect(() => {
    if (!menu) return;
    const target = menu.target;
    if (target.kind === 'url') {
      setHead(target.url);
      setManaged(null);
      return;
    }
    let gone = false;
    setHead(baseName(target.rel));
    setManaged(null);
    void (async () => {
      const isManaged = await libraryItemIsManaged(target.rel, target.root).catch(() => false);
      if (gone) return;
      setManaged(isManaged);
      if (isManaged) return;
      const abs = await absolutePath(target.rel, target.root).catch(() => null);
      if (!gone) setHead(abs ?? target.cited);
    })();
    return () => {
      gone = true;
    };
  }, [menu]);

  useLayoutEffect(() => {
    if (!menu || !ref.current) return setPos(null);
    const h = ref.current.getBoundingClientRect().height;
    setPos(placeMenu(menu.x, menu.y, h, { width: window.innerWidth, height: window.innerHeight }));
  }, [menu, managed]);

  useEffect(() => {
    if (!menu) return;
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', close);
    window.addEventListener('resize', close);
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', close);
      window.removeEventListener('resize', close);
    };
  }, [menu]);

  if (!menu) return null;
  const mod = isMacUA() ? '⌘' : 'Ctrl';
  const click = t('links.click');
  const target = menu.target;
  const copy = (text: string) => {
    void setClipboardText(text).then(
      () => toast.success(t('links.copied')),
      () => {},
    );
  };
  const item = (label: string, run: () => void, hint?: string) => (
    <button
      type="button"
      role="menuitem"
      onClick={() => {
        close();
        run();
      }}
    >
      <span>{label}</span>
      {hint ? <span className="hint">{hint}</span> : null}
    </button>
  );
  return (
    <div
      ref={ref}
      className="tep-menu"
      role="menu"
      style={{ left: pos?.left ?? menu.x, top: pos?.top ?? menu.y + 4, maxWidth: pos?.width ?? 360, visibility: pos ? 'visible' : 'hidden' }}
    >
      <div className="menu-head">{head}</div>
      {target.kind === 'url' ? (
        <>
          {item(t('links.openLink'), () => openWithSystem(target), `${mod}+${click}`)}
          {item(t('links.copyLink'), () => copy(target.url))}
        </>
      ) : (
        <>
          {!target.isDir ? item(t('links.openFile'), () => openFileInScreen(target.rel, target.root), `${mod}+${click}`) : null}
          {hostCaps.desktop && managed
            ? item(t('links.export'), () => void exportLibraryItem(target.rel, target.root, '').catch((e) => toast.error(String(e))))
            : null}
          {hostCaps.desktop && managed === false
            ? item(t('links.openDefault'), () => openWithSystem(target), target.isDir ? `${mod}+${click}` : `Shift+${mod}+${click}`)
            : null}
          {item(t('links.copyPath'), () => copy(head))}
        </>
      )}
    </div>
  );
}
