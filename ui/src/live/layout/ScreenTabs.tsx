// The tabs of the active project's screens above the pane area: click to switch, double-click
// (or F2) to rename, a button for a new screen, a close button per screen, and the text size
// of the focused pane. A pane dragged over a tab for a moment switches to that screen.
import { useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useDragStore } from './dragStore';
import { contentLabel } from './labels';
import { useLayoutStore } from './layoutStore';
import { PaneZoom } from './PaneZoom';
import { groupLabel, projectGroups, projectOf } from './tree';

export function ScreenTabs() {
  const { t } = useTranslation('session');
  const groups = useLayoutStore((s) => s.groups);
  const activeId = useLayoutStore((s) => s.activeGroupId);
  const sessions = useRuntimeStore((s) => s.sessions);
  const overTab = useDragStore((s) => s.overTab);
  const focusedLeaf = useLayoutStore((s) => s.focusedLeafId);
  const [renaming, setRenaming] = useState<{ id: string; name: string } | null>(null);
  // An emptied name gives the screen back its automatic label; an unchanged one changes
  // nothing (renaming ends a glance screen's temporary mark, which only a real name should).
  const cancelled = useRef(false);
  const startRename = (id: string, name: string) => {
    cancelled.current = false;
    setRenaming({ id, name });
  };
  const commitRename = () => {
    if (cancelled.current) return;
    const before = groups.find((g) => g.id === renaming?.id)?.name;
    if (renaming && before !== undefined && renaming.name.trim() !== before) useLayoutStore.getState().renameGroup(renaming.id, renaming.name.trim());
    setRenaming(null);
  };
  const active = groups.find((g) => g.id === activeId);
  const mine = projectGroups(groups, projectOf(active));
  const title = (id: string) => sessions.find((s) => s.id === id)?.title || null;
  return (
    <div className="screen-tabs" role="tablist" aria-label={t('layout.screens')}>
      {mine.map((g, i) => {
        const label = groupLabel(g, i, (n) => t('group.defaultName', { n }), contentLabel, title);
        return (
          <div key={g.id} className={`screen-tab ${g.id === activeId ? 'active' : ''} ${overTab === g.id ? 'drag-over' : ''}`} data-screen-tab={g.id}>
            {renaming?.id === g.id ? (
              <input
                autoFocus
                className="screen-tab-rename"
                aria-label={t('layout.screenName')}
                placeholder={label}
                value={renaming.name}
                onChange={(e) => setRenaming({ id: g.id, name: e.target.value })}
                onBlur={commitRename}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') commitRename();
                  if (e.key === 'Escape') {
                    // The field's blur as it goes away must not save what Escape dropped.
                    cancelled.current = true;
                    setRenaming(null);
                  }
                }}
              />
            ) : (
              <button
                type="button"
                role="tab"
                aria-selected={g.id === activeId}
                className="screen-tab-label"
                title={t('layout.renameScreen')}
                onClick={() => useLayoutStore.getState().setActiveGroup(g.id)}
                onDoubleClick={() => startRename(g.id, g.name)}
                onKeyDown={(e) => {
                  if (e.key === 'F2') startRename(g.id, g.name);
                }}
              >
                {label}
              </button>
            )}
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
      <PaneZoom leafId={focusedLeaf} />
    </div>
  );
}
