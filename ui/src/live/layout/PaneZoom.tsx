// Smaller, default and larger text for one pane; the pane keeps its own zoom in the layout.
import { useTranslation } from '../../i18n';
import { useLayoutStore } from './layoutStore';
import { findLeaf, leaves, paneZoom } from './tree';
import { stepZoom } from './paneKeys';

export function PaneZoom({ leafId, onDone }: { leafId: string | null; onDone?: () => void }) {
  const { t } = useTranslation('session');
  const zoom = useLayoutStore((s) => {
    const leaf = leafId ? findLeaf(s.tree, leafId) : null;
    return leaf ? paneZoom(leaf, s.tree ? leaves(s.tree).length : 1) : null;
  });
  if (!leafId || zoom === null) return null;
  const set = (value: number) => {
    useLayoutStore.getState().setLeafZoom(leafId, value);
    onDone?.();
  };
  const percent = Math.round(zoom * 100);
  return (
    <div className="pane-zoom" role="group" aria-label={t('layout.textSize', { percent })}>
      <button type="button" className="icon-button" aria-label={t('layout.zoomOut')} title={t('layout.zoomOut')} onClick={() => set(stepZoom(zoom, -1))}>
        −
      </button>
      <button type="button" className="pane-zoom-value" aria-label={t('layout.zoomReset')} title={t('layout.zoomReset')} onClick={() => set(1)}>
        {percent}%
      </button>
      <button type="button" className="icon-button" aria-label={t('layout.zoomIn')} title={t('layout.zoomIn')} onClick={() => set(stepZoom(zoom, 1))}>
        +
      </button>
    </div>
  );
}
