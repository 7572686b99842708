// The header at the top of every screen of the main layout.
import type { ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { useLayoutInfo } from './layoutInfo';
import { useUiStore } from './uiStore';

export function PageHeader({ title, actions }: { title: ReactNode; actions?: ReactNode }) {
  const { t } = useTranslation('nav');
  const { narrow } = useLayoutInfo();
  const setSidebarCollapsed = useUiStore((s) => s.setSidebarCollapsed);
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const zoom = useUiStore((s) => s.zoom);
  const tooltip = typeof title === 'string' ? title : undefined;
  if (narrow) {
    return (
      <header className="page-header narrow">
        <div className="page-header-row">
          <button type="button" className="icon-button" aria-label={t('sidebar.expand')} onClick={() => setSidebarCollapsed(false)}>
            ☰
          </button>
          <h1 title={tooltip}>{title}</h1>
        </div>
        {actions ? <div className="page-header-actions">{actions}</div> : null}
      </header>
    );
  }
  const inset = collapsed ? Math.max(52, 52 / zoom) : 22;
  return (
    <header className="page-header" style={{ paddingLeft: inset }}>
      <h1 title={tooltip}>{title}</h1>
      <div className="page-header-space" />
      {actions ? <div className="page-header-actions">{actions}</div> : null}
    </header>
  );
}
