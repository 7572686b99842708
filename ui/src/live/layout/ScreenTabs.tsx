// The tabs of the active project's screens above the pane area: click to switch, a
// button for a new screen, a close button per screen. A pane dragged over a tab for a
// moment switches to that screen.
import { useTranslation } from 'react-i18next';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useDragStore } from './dragStore';
import { contentLabel } from './labels';
import { useLayoutStore } from './layoutStore';
import { groupLabel, projectGroups, projectOf } from './tree';

export function ScreenTabs() {
  const { t } = useTranslation('session');
  const groups = useLayoutStore((s) => s.groups);
  const activeId = useLayoutStore((s) => s.activeGroupId);
  const sessions = useRuntimeStore((s) => s.sessions);
  const overTab = useDragStore((s) => s.overTab);
  const active = groups.find((g) => g.id === activeId);
  const mine = projectGroups(groups, projectOf(active));
  const title = (id: string) => sessions.find((s) => s.id === id)?.title || null;
  return (
    <div className="screen-tabs" role="tablist" aria-label={t('layout.screens')}>
      {mine.map((g, i) => {
        const label = groupLabel(g, i, (n) => t('group.defaultName', { n }), contentLabel, title);
        return (
          <div
            key={g.id}
            className={`screen-tab ${g.id === activeId ? 'active' : ''} ${overTab === g.id ? 'drag-over' : ''}`}
            data-screen-tab={g.id}
          >
            <button
              type="button"
              role="tab"
              aria-selected={g.id === activeId}
              className="screen-tab-label"
              onClick={() => useLayoutStore.getState().setActiveGroup(g.id)}
            >
              {label}
            </button>
            <button
              type="button"
              className="icon-button screen-tab-close"
              aria-label={t('layout.closeScreen', { name: label })}
              onClick={() => useLayoutStore.getState().closeGroup(g.id)}
            >
              ×
            </button>
          </div>
        );
      })}
      <button
        type="button"
        className="icon-button screen-tab-new"
        aria-label={t('layout.newScreen')}
        title={t('layout.newScreen')}
        onClick={() => useLayoutStore.getState().addGroup()}
      >
        +
      </button>
    </div>
  );
}
