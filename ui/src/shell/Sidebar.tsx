// The resizable sidebar beside the rail; its column follows the current section.
import { Suspense, useEffect, useRef } from 'react';
import { useTranslation } from '../i18n';
import { useLocation } from 'react-router';
import { hostCaps } from '../bridge/host';
import { isMacUA } from '../bridge/windowHelpers';
import { Icon } from './icons';
import { FileBrowser } from '../files/FileBrowser';
import { HomeSidebar } from './sidebar/home/HomeSidebar';
import { useLayoutInfo } from './layoutInfo';
import { sectionOf, workflowsAllowed } from './sections';
import { SIDEBAR_MAX, SIDEBAR_MIN, useUiStore } from './uiStore';
import { lazyScreen } from './lazyScreen';

// The columns of the sections other than home load when their section is first shown.
const WorkflowsSidebar = lazyScreen(
  () => import('./sidebar/workflows/WorkflowsSidebar'),
  (m) => m.WorkflowsSidebar,
);
const ConnectorsColumn = lazyScreen(
  () => import('../screens/settings/ConnectorsSection'),
  (m) => m.ConnectorsColumn,
);
const SettingsSidebar = lazyScreen(
  () => import('../screens/settings/SettingsSidebar'),
  (m) => m.SettingsSidebar,
);
const BenchSidebar = lazyScreen(
  () => import('../experiments/BenchSidebar'),
  (m) => m.BenchSidebar,
);
const AgentsSidebar = lazyScreen(
  () => import('../screens/agents/AgentsSidebar'),
  (m) => m.AgentsSidebar,
);

export const SIDEBAR_COLLAPSE_BELOW = 140;
const host = hostCaps;

export function SidebarToggle() {
  const { t } = useTranslation('nav');
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const toggle = useUiStore((s) => s.toggleSidebar);
  const { narrow } = useLayoutInfo();
  if (narrow) return null;
  const shortcut = isMacUA() ? '⌘B' : 'Ctrl+B';
  return (
    <button
      type="button"
      id="sidebar-toggle"
      className={`icon-button sidebar-toggle ${collapsed ? 'floating' : ''}`}
      aria-label={collapsed ? t('sidebar.expand') : t('sidebar.collapse')}
      title={collapsed ? t('sidebar.expandTitle', { shortcut }) : t('sidebar.collapseTitle', { shortcut })}
      onClick={toggle}
    >
      <Icon name="sidebar" size={18} />
    </button>
  );
}

export function Sidebar() {
  const { t } = useTranslation(['nav', 'pages', 'session']);
  const location = useLocation();
  const collapsed = useUiStore((s) => s.sidebarCollapsed);
  const width = useUiStore((s) => s.sidebarWidth);
  const betaWorkflowsEnabled = useUiStore((s) => s.betaWorkflowsEnabled);
  const { narrow, width: windowWidth } = useLayoutInfo();
  const column = useRef<HTMLDivElement>(null);
  const liveWidth = useRef<HTMLElement>(null);

  let section = sectionOf(location.pathname, hostCaps.cloudWeb);
  if (section === 'workflows' && !workflowsAllowed(host, betaWorkflowsEnabled)) section = 'home';

  // While collapsed the column is inert; focus inside it moves to the toggle.
  useEffect(() => {
    if (!collapsed || !column.current) return;
    if (column.current.contains(document.activeElement)) document.getElementById('sidebar-toggle')?.focus();
  }, [collapsed]);

  const startDrag = (event: React.PointerEvent) => {
    event.preventDefault();
    const left = liveWidth.current?.getBoundingClientRect().left ?? 0;
    const ui = useUiStore.getState();
    let pending = ui.sidebarWidth;
    const move = (e: PointerEvent) => {
      const raw = e.clientX - left;
      if (raw < SIDEBAR_COLLAPSE_BELOW) {
        useUiStore.getState().setSidebarCollapsed(true);
        return;
      }
      if (useUiStore.getState().sidebarCollapsed) useUiStore.getState().setSidebarCollapsed(false);
      pending = Math.min(SIDEBAR_MAX, Math.max(SIDEBAR_MIN, raw));
      if (liveWidth.current) liveWidth.current.style.width = `${pending}px`;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      if (!useUiStore.getState().sidebarCollapsed) useUiStore.getState().setSidebarWidth(pending);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const shownWidth = narrow ? Math.min(280, windowWidth - 120) : width;
  // The sections without a sidebar of their own show their name as its placeholder.
  const text = section === 'agents' || section === 'bench' ? t(`sidebar.${section}`) : '';
  return (
    <aside
      ref={liveWidth}
      className={`sidebar ${collapsed ? 'collapsed' : ''} ${narrow ? 'overlay' : ''}`}
      style={{ width: collapsed ? 0 : shownWidth }}
      data-section={section}
      data-tour="sidebar"
    >
      <div className="sidebar-column" ref={column} inert={collapsed}>
        <div className="sidebar-strip" />
        <Suspense>
          {section === 'home' ? (
            <HomeSidebar />
          ) : section === 'workflows' ? (
            <WorkflowsSidebar />
          ) : section === 'settings' ? (
            <SettingsSidebar />
          ) : section === 'connectors' ? (
            <ConnectorsColumn />
          ) : section === 'bench' ? (
            <BenchSidebar />
          ) : section === 'agents' ? (
            <AgentsSidebar />
          ) : section === 'library' ? (
            <div className="library-sidebar" data-testid="library-sidebar">
              <FileBrowser narrow />
            </div>
          ) : text ? (
            <p className="muted sidebar-placeholder">{text}</p>
          ) : null}
        </Suspense>
      </div>
      {!narrow && !collapsed ? <div className="sidebar-handle" onPointerDown={startDrag} role="separator" /> : null}
    </aside>
  );
}
