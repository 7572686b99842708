// The command palette (Mod+K) and the jump palette (Mod+J on macOS, Control+Shift+J
// elsewhere), over every screen of the main layout. The shortcuts themselves live with
// the layout's other shortcuts; the jump palette also opens on a window event.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { hostCaps } from '../../bridge/host';
import { useLayoutStore } from '../../live/layout/layoutStore';
import { startTour } from '../help/tourStore';
import { useLayoutInfo } from '../layoutInfo';
import { useOverlayStore } from '../overlayStore';
import { useUiStore } from '../uiStore';
import { runJumpTarget, sendStarter, startDraftInActiveProject } from './actions';
import { buildJumpItems, commandItems, filterItems, JUMP_EVENT, SECTIONS, STARTER_PROMPTS, type CommandId, type JumpItem } from './paletteLogic';
import './palettes.css';

interface Row {
  id: string;
  icon?: string;
  label: string;
  detail?: string;
  heading?: string;
  run(): void;
}

function PaletteDialog(props: {
  ariaLabel: string;
  placeholder: string;
  empty: string;
  top: string;
  width: string;
  listMax: string;
  rows: (query: string) => Row[];
  onClose(): void;
}) {
  const [query, setQuery] = useState('');
  const [active, setActive] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const rows = props.rows(query);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => setActive(0), [query]);
  const choose = (row: Row | undefined) => {
    if (!row) return;
    props.onClose();
    row.run();
  };
  return (
    <div className="palette-backdrop" onClick={props.onClose}>
      <div
        className="palette"
        role="dialog"
        aria-modal="true"
        aria-label={props.ariaLabel}
        style={{ marginTop: props.top, maxWidth: props.width }}
        onClick={(e) => e.stopPropagation()}
      >
        <input
          ref={input}
          className="palette-input"
          placeholder={props.placeholder}
          aria-label={props.placeholder}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown') {
              e.preventDefault();
              setActive((i) => Math.min(rows.length - 1, i + 1));
            } else if (e.key === 'ArrowUp') {
              e.preventDefault();
              setActive((i) => Math.max(0, i - 1));
            } else if (e.key === 'Enter') {
              e.preventDefault();
              choose(rows[active]);
            }
          }}
        />
        <div className="palette-list" role="listbox" style={{ maxHeight: props.listMax }}>
          {rows.length === 0 ? <p className="palette-empty">{props.empty}</p> : null}
          {rows.map((row, i) => (
            <div key={row.id}>
              {row.heading ? <div className="palette-heading">{row.heading}</div> : null}
              <div
                role="option"
                aria-selected={i === active}
                className={`palette-row ${i === active ? 'active' : ''}`}
                onMouseEnter={() => setActive(i)}
                onClick={() => choose(row)}
              >
                {row.icon ? (
                  <span className="palette-icon" aria-hidden>
                    {row.icon}
                  </span>
                ) : null}
                <span className="palette-label">{row.label}</span>
                {row.detail ? <span className="palette-detail">{row.detail}</span> : null}
              </div>
            </div>
          ))}
        </div>
      </div>
    </div>
  );
}

function CommandPalette() {
  const { t } = useTranslation('nav');
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const close = () => useUiStore.getState().setPaletteOpen(false);
  const go = (path: string) => void navigate(path);
  const wideDesktop = !narrow && !hostCaps.web;
  const run = (id: CommandId) => {
    switch (id) {
      case 'new':
        startDraftInActiveProject(!wideDesktop);
        return go('/live');
      case 'analyze':
        return void sendStarter(STARTER_PROMPTS.analyze, !wideDesktop, go);
      case 'review':
        return void sendStarter(STARTER_PROMPTS.audit, !wideDesktop, go);
      case 'notebooks':
        return go('/notebooks');
      case 'skills':
        return go('/agents?tab=skills');
      case 'settings':
        return go('/settings');
      case 'theme':
        return useUiStore.getState().toggleTheme();
      case 'tour':
        go('/live');
        return startTour();
    }
  };
  const all = commandItems(hostCaps.cloudWeb).map((c) => ({ id: c.id, label: t(c.labelKey), run: () => run(c.id) }));
  return (
    <PaletteDialog
      ariaLabel={t('commandPalette.ariaLabel')}
      placeholder={t('commandPalette.placeholder')}
      empty={t('commandPalette.noResults')}
      top="16vh"
      width="32rem"
      listMax="20rem"
      rows={(q) => filterItems(all, q)}
      onClose={close}
    />
  );
}

function JumpPalette() {
  const { t } = useTranslation(['nav', 'session']);
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const close = () => useOverlayStore.getState().setJumpOpen(false);
  // The list is built once, when the palette opens.
  const items = useMemo<JumpItem[]>(() => {
    const layout = useLayoutStore.getState();
    const runtime = useRuntimeStore.getState();
    return buildJumpItems({
      groups: layout.groups,
      activeGroupId: layout.activeGroupId,
      sessions: runtime.sessions,
      projects: runtime.projects,
      t: (key, options) => t(key, options as never) as unknown as string,
    });
  }, [t]);
  const rows = (q: string): Row[] => {
    const ranked = filterItems(items, q);
    const out: Row[] = [];
    for (const section of SECTIONS) {
      ranked
        .filter((i) => i.section === section)
        .forEach((item, n) =>
          out.push({
            id: item.id,
            icon: item.icon,
            label: item.label,
            detail: item.detail,
            heading: n === 0 ? t(`nav:jump.sections.${section}`) : undefined,
            run: () => runJumpTarget(item.target, narrow, (p) => void navigate(p)),
          }),
        );
    }
    return out;
  };
  return (
    <PaletteDialog
      ariaLabel={t('nav:jump.ariaLabel')}
      placeholder={t('nav:jump.placeholder')}
      empty={t('nav:jump.noResults')}
      top="14vh"
      width="36rem"
      listMax="60vh"
      rows={rows}
      onClose={close}
    />
  );
}

export function Palettes() {
  const paletteOpen = useUiStore((s) => s.paletteOpen);
  const jumpOpen = useOverlayStore((s) => s.jumpOpen);
  const { narrow } = useLayoutInfo();
  const jumpAllowed = !narrow && !hostCaps.web;
  useEffect(() => {
    const open = () => {
      if (jumpAllowed) useOverlayStore.getState().setJumpOpen(true);
    };
    window.addEventListener(JUMP_EVENT, open);
    return () => window.removeEventListener(JUMP_EVENT, open);
  }, [jumpAllowed]);
  return (
    <>
      {paletteOpen ? <CommandPalette /> : null}
      {jumpOpen && jumpAllowed ? <JumpPalette /> : null}
    </>
  );
}
