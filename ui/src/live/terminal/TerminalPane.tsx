// A terminal pane: a shell of the desktop application in a terminal emulator, with its
// header (drag, rename, close), find bar, context menu and links. The emulator lives in
// the registry, so moving the pane only moves its container.
import { useEffect, useRef, useState, type JSX } from 'react';
import { useTranslation } from '../../i18n';
import type { ILink, ILinkProvider, Terminal } from '@xterm/xterm';
import { clipboardText, revealPath, setClipboardText, terminalEventNames, terminalOpen, terminalResize, terminalWrite } from '../../bridge/commands';
import { listenEvent } from '../../bridge/events';
import { hostCaps } from '../../bridge/host';
import { isMacUA } from '../../bridge/windowHelpers';
import { requestClosePane } from '../layout/confirmStore';
import { beginPaneDrag } from '../layout/drag';
import { useLayoutStore } from '../layout/layoutStore';
import { findLeaf, resumeCommand, terminalStartup, type PaneContent } from '../layout/tree';
import { EchoPaint } from './echoPaint';
import { activateLink, locate } from './linkActions';
import { useLinkMenuStore, type LinkTarget } from './linkMenuStore';
import { cellRange, findCandidates, lineText } from './links';
import { ensureProbe } from './probe';
import { getTerminal, markTerminalUsed, putTerminal, type TerminalEntry } from './registry';

type TerminalContent = Extract<PaneContent, { kind: 'terminal' }>;

export const EXIT_LINE = '\r\n[process exited]\r\n';
export const FIND_MAX_BYTES = 2048;

const FIND_DECORATIONS = {
  matchBackground: '#5c4a00',
  matchBorder: '#5c4a00',
  matchOverviewRuler: '#ffcc00',
  activeMatchBackground: '#c4580e',
  activeMatchBorder: '#ffcf6b',
  activeMatchColorOverviewRuler: '#ff9900',
};

// The pane's find bar opener, by terminal id: the key filter belongs to the emulator,
// which outlives any one mounting of the pane.
const findOpeners = new Map<string, () => void>();
// Emulators being built, so a pane mounted twice quickly does not open two shells.
const pending = new Map<string, Promise<TerminalEntry | null>>();

function currentCwd(leafId: string, fallback: string | undefined): string | null {
  for (const g of useLayoutStore.getState().groups) {
    const leaf = findLeaf(g.tree, leafId);
    if (leaf?.content?.kind === 'terminal') return leaf.content.cwd ?? fallback ?? null;
  }
  return fallback ?? null;
}

function linkProvider(term: Terminal, leafId: string, cwd: string | undefined): ILinkProvider {
  return {
    provideLinks(y, callback) {
      const line = term.buffer.active.getLine(y - 1);
      if (!line) return callback(undefined);
      const { text, cells } = lineText(line);
      const candidates = findCandidates(text);
      if (candidates.length === 0) return callback(undefined);
      const folder = currentCwd(leafId, cwd);
      void Promise.all(
        candidates.map(async (c): Promise<ILink | null> => {
          let target: LinkTarget;
          if (c.kind === 'url') {
            target = { kind: 'url', url: c.text };
          } else {
            if (!folder && !c.text.startsWith('/') && !c.text.startsWith('~')) return null;
            const at = await locate(c.text, folder);
            if (!at) return null;
            target = { kind: 'path', rel: at.rel, root: 'home', isDir: at.is_dir, cited: c.text };
          }
          const { first, last } = cellRange(cells, c);
          return {
            range: { start: { x: first + 1, y }, end: { x: last + 1, y } },
            text: c.text,
            decorations: { underline: true, pointerCursor: true },
            activate(event) {
              const mod = isMacUA() ? event.metaKey : event.ctrlKey;
              if (activateLink(target, { mod, shift: event.shiftKey }) === 'menu') {
                useLinkMenuStore.getState().open({ x: event.clientX, y: event.clientY, target });
              }
            },
          };
        }),
      ).then((links) => {
        const found = links.filter((l): l is ILink => l !== null);
        callback(found.length ? found : undefined);
      });
    },
  };
}

async function buildTerminal(leafId: string, content: TerminalContent): Promise<TerminalEntry | null> {
  const mod = await import('./emulator');
  const container = document.createElement('div');
  container.className = 'terminal-container';
  const { term, fit, search } = mod.createEmulator();
  const disposers: (() => void)[] = [];

  term.attachCustomKeyEventHandler((event) => {
    if (event.type !== 'keydown') return true;
    const cmd = isMacUA() ? event.metaKey : event.ctrlKey;
    if (cmd && !event.altKey && event.key.toLowerCase() === 'f') {
      event.preventDefault();
      findOpeners.get(leafId)?.();
      return false;
    }
    const jump = isMacUA() ? event.metaKey && !event.ctrlKey && !event.shiftKey : event.ctrlKey && event.shiftKey && !event.metaKey;
    if (jump && !event.altKey && event.key.toLowerCase() === 'j') return false;
    return true;
  });

  // The emulator needs a laid-out element to measure its cells; it is opened while
  // attached to the page and moved into the pane after.
  document.body.appendChild(container);
  term.open(container);
  void mod.tryWebgl(term);
  try {
    fit.fit();
  } catch {
    // Not measurable yet; the size observer fits it once laid out.
  }
  const links = term.registerLinkProvider(linkProvider(term, leafId, content.cwd));
  disposers.push(() => links.dispose());
  const echo = new EchoPaint(container);
  disposers.push(() => echo.dispose());

  // Subscribe before opening, so the shell's first prompt is not written to nobody.
  const names = await terminalEventNames(leafId).catch(() => null);
  if (names && names.length >= 2) {
    // The shell counts output handled once the emulator has parsed it, and the terminal
    // reads no further ahead than that: a flood waits for the pane instead of piling up.
    // Output still in the emulator when the pane goes counts as handled.
    const waiting = new Set<() => void>();
    disposers.push(() => {
      for (const done of waiting) done();
      waiting.clear();
    });
    const offData = await listenEvent<string>(
      names[0],
      (e) =>
        new Promise<void>((resolve) => {
          waiting.add(resolve);
          term.write(typeof e.payload === 'string' ? e.payload : '', () => {
            waiting.delete(resolve);
            echo.output();
            resolve();
          });
        }),
    ).catch(() => null);
    const offExit = await listenEvent(names[1], () => term.write(EXIT_LINE)).catch(() => null);
    if (offData) disposers.push(offData);
    if (offExit) disposers.push(offExit);
  }
  await terminalOpen(leafId, content.cwd ?? null, term.cols, term.rows).catch(() => {});

  const input = term.onData((data) => {
    markTerminalUsed(leafId);
    echo.input();
    void terminalWrite(leafId, data).catch(() => {});
  });
  disposers.push(() => input.dispose());

  let frame = 0;
  let sent = { cols: term.cols, rows: term.rows };
  const observer = new ResizeObserver(() => {
    if (frame) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      if (!container.isConnected || container.clientWidth === 0 || container.clientHeight === 0) return;
      try {
        fit.fit();
      } catch {
        return;
      }
      if (term.cols !== sent.cols || term.rows !== sent.rows) {
        sent = { cols: term.cols, rows: term.rows };
        void terminalResize(leafId, term.cols, term.rows).catch(() => {});
      }
    });
  });
  observer.observe(container);
  disposers.push(() => observer.disconnect());
  disposers.push(() => {
    if (frame) cancelAnimationFrame(frame);
  });

  const startup = terminalStartup(content);
  if (startup) {
    markTerminalUsed(leafId);
    void terminalWrite(leafId, `${startup}\n`).catch(() => {});
  }

  const entry: TerminalEntry = {
    term,
    fit,
    search,
    container,
    dispose: () => {
      for (const d of disposers.splice(0)) {
        try {
          d();
        } catch {
          // Keep disposing the rest.
        }
      }
    },
  };
  putTerminal(leafId, entry);
  ensureProbe();
  return entry;
}

function attach(entry: TerminalEntry, host: HTMLElement, focus: boolean) {
  if (entry.container.parentElement !== host) host.appendChild(entry.container);
  requestAnimationFrame(() => {
    try {
      entry.fit.fit();
    } catch {
      // Hidden layers have no size; the size observer fits it when shown.
    }
    if (focus) entry.term.focus();
  });
}

function byteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}

function FindBar({ entry, onClose }: { entry: TerminalEntry; onClose(): void }) {
  const { t } = useTranslation('session');
  const [text, setText] = useState('');
  const [caseSensitive, setCase] = useState(false);
  const [regex, setRegex] = useState(false);
  const [count, setCount] = useState<{ index: number; total: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => {
    input.current?.focus();
    const sub = entry.search.onDidChangeResults((r) => setCount({ index: r.resultIndex, total: r.resultCount }));
    return () => {
      sub.dispose();
      entry.search.clearDecorations();
    };
  }, [entry]);

  const run = (dir: 'next' | 'prev', incremental: boolean, value = text, cs = caseSensitive, rx = regex) => {
    if (!value || byteLength(value) > FIND_MAX_BYTES) {
      entry.search.clearDecorations();
      setCount(null);
      return;
    }
    const options = { caseSensitive: cs, regex: rx, incremental, decorations: FIND_DECORATIONS };
    try {
      const found = dir === 'next' ? entry.search.findNext(value, options) : entry.search.findPrevious(value, options);
      if (!found) setCount({ index: -1, total: 0 });
    } catch (error) {
      // The search add-on reports an impossible position this way: no match.
      if (/positive integer/i.test(String(error))) setCount({ index: -1, total: 0 });
      else throw error;
    }
  };

  const counter = count === null ? '' : count.total === 0 ? t('terminal.find.noResults') : `${count.index + 1}/${count.total}`;
  return (
    <div
      className="terminal-find"
      role="search"
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.key === 'Escape') onClose();
      }}
    >
      <input
        ref={input}
        type="text"
        placeholder={t('terminal.find.placeholder')}
        aria-label={t('terminal.find.placeholder')}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          run('next', true, e.target.value);
        }}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            run(e.shiftKey ? 'prev' : 'next', false);
          }
        }}
      />
      <span className="count" aria-live="polite">
        {counter}
      </span>
      <button
        type="button"
        className="icon-button"
        aria-pressed={caseSensitive}
        aria-label={t('terminal.find.matchCase')}
        title={t('terminal.find.matchCase')}
        onClick={() => {
          setCase(!caseSensitive);
          run('next', true, text, !caseSensitive, regex);
        }}
      >
        Aa
      </button>
      <button
        type="button"
        className="icon-button"
        aria-pressed={regex}
        aria-label={t('terminal.find.regex')}
        title={t('terminal.find.regex')}
        onClick={() => {
          setRegex(!regex);
          run('next', true, text, caseSensitive, !regex);
        }}
      >
        .*
      </button>
      <button type="button" className="icon-button" aria-label={t('terminal.find.previous')} onClick={() => run('prev', false)}>
        ↑
      </button>
      <button type="button" className="icon-button" aria-label={t('terminal.find.next')} onClick={() => run('next', false)}>
        ↓
      </button>
      <button type="button" className="icon-button" aria-label={t('terminal.find.close')} onClick={onClose}>
        ×
      </button>
    </div>
  );
}

interface MenuItem {
  label: string;
  run(): void;
}

function ContextMenu({ x, y, items, onClose }: { x: number; y: number; items: (MenuItem | 'sep')[]; onClose(): void }) {
  const { t } = useTranslation('session');
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: PointerEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    window.addEventListener('pointerdown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('blur', onClose);
    ref.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
    return () => {
      window.removeEventListener('pointerdown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('blur', onClose);
    };
  }, [onClose]);
  const left = Math.min(x, window.innerWidth - 240);
  const top = Math.min(y, Math.max(8, window.innerHeight - items.length * 30 - 16));
  return (
    <div ref={ref} className="tep-menu" role="menu" aria-label={t('terminal.menu.label')} style={{ left, top }}>
      {items.map((item, i) =>
        item === 'sep' ? (
          <hr key={`s${i}`} />
        ) : (
          <button
            key={item.label}
            type="button"
            role="menuitem"
            onClick={() => {
              onClose();
              item.run();
            }}
          >
            {item.label}
          </button>
        ),
      )}
    </div>
  );
}

export function TerminalPane({
  leafId,
  content,
  focused,
  visible,
}: {
  leafId: string;
  content: TerminalContent;
  focused: boolean;
  visible: boolean;
}): JSX.Element {
  const { t } = useTranslation('session');
  const host = useRef<HTMLDivElement>(null);
  const [entry, setEntry] = useState<TerminalEntry | null>(() => getTerminal(leafId) ?? null);
  const [finding, setFinding] = useState(false);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);
  const [renaming, setRenaming] = useState(false);
  const desktop = hostCaps.desktopWindow;

  useEffect(() => {
    if (!desktop) return;
    findOpeners.set(leafId, () => setFinding(true));
    return () => {
      findOpeners.delete(leafId);
    };
  }, [leafId, desktop]);

  useEffect(() => {
    if (!desktop || !host.current) return;
    const el = host.current;
    let gone = false;
    let shown: TerminalEntry | null = null;
    const live = getTerminal(leafId);
    if (live) {
      shown = live;
      attach(live, el, focused);
      setEntry(live);
    } else {
      let building = pending.get(leafId);
      if (!building) {
        building = buildTerminal(leafId, content).finally(() => pending.delete(leafId));
        pending.set(leafId, building);
      }
      void building.then((built) => {
        if (!built) return;
        if (gone) {
          // The pane went away meanwhile: the terminal stays live, detached.
          if (built.container.parentElement === document.body) built.container.remove();
          return;
        }
        shown = built;
        attach(built, el, true);
        setEntry(built);
      });
    }
    return () => {
      gone = true;
      // Only detach: the shell keeps running until the pane leaves the layout.
      if (shown && shown.container.parentElement === el) shown.container.remove();
    };
    // The emulator is built once per terminal id; content changes (the probed folder)
    // do not rebuild it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [leafId, desktop]);

  useEffect(() => {
    if (focused && visible && entry && !finding) entry.term.focus();
  }, [focused, visible, entry, finding]);

  if (!desktop) return <p className="pane-note">{t('terminal.desktopOnly')}</p>;

  const title = content.name?.trim() || t('terminal.title');
  const agentName = content.agent?.kind === 'claude' ? 'Claude Code' : 'Codex';
  const resume = content.agent && !content.agent.running ? resumeCommand(content.agent) : null;
  const refocus = () => entry?.term.focus();
  const layout = () => useLayoutStore.getState();
  const items: (MenuItem | 'sep')[] = [];
  if (entry?.term.hasSelection()) {
    const selected = entry.term.getSelection();
    items.push({ label: t('terminal.menu.copy'), run: () => void setClipboardText(selected).catch(() => {}) });
  }
  items.push({
    label: t('terminal.menu.paste'),
    run: () =>
      void clipboardText().then((text) => {
        if (!text || !entry) return;
        markTerminalUsed(leafId);
        // Through the emulator's paste: it wraps the text when the shell asked for
        // bracketed paste and normalises line endings, so a pasted line break does not
        // run a command on its own.
        entry.term.paste(text);
        entry.term.focus();
      }),
  });
  items.push({ label: t('terminal.menu.selectAll'), run: () => entry?.term.selectAll() });
  items.push('sep');
  items.push({
    label: t('terminal.menu.clear'),
    run: () => {
      entry?.term.clear();
      refocus();
    },
  });
  if (content.cwd) {
    const cwd = content.cwd;
    items.push({ label: t('terminal.menu.reveal'), run: () => void revealPath(cwd, null).catch(() => {}) });
  }
  if (resume) {
    items.push({
      label: t('terminal.menu.resume', { agent: agentName }),
      run: () => {
        markTerminalUsed(leafId);
        void terminalWrite(leafId, `${resume}\n`).catch(() => {});
        refocus();
      },
    });
  }
  items.push({ label: t('terminal.menu.find'), run: () => setFinding(true) });
  items.push({ label: t('terminal.menu.rename'), run: () => setRenaming(true) });
  items.push('sep');
  const beside = (dir: 'row' | 'col') => {
    layout().focusLeaf(leafId);
    return dir;
  };
  items.push({
    label: `${t('terminal.menu.splitRight')} · ${t('terminal.menu.terminal')}`,
    run: () => layout().openContentPane({ kind: 'terminal', ...(content.cwd ? { cwd: content.cwd } : {}) }, beside('row')),
  });
  items.push({
    label: `${t('terminal.menu.splitRight')} · ${t('terminal.menu.session')}`,
    run: () => layout().dockSession(leafId, 'right', null),
  });
  items.push({
    label: `${t('terminal.menu.splitDown')} · ${t('terminal.menu.terminal')}`,
    run: () => layout().openContentPane({ kind: 'terminal', ...(content.cwd ? { cwd: content.cwd } : {}) }, beside('col')),
  });
  items.push({
    label: `${t('terminal.menu.splitDown')} · ${t('terminal.menu.session')}`,
    run: () => layout().dockSession(leafId, 'bottom', null),
  });
  items.push({ label: t('terminal.menu.close'), run: () => requestClosePane(leafId) });

  return (
    <div className="terminal-pane" data-testid="terminal-pane" data-terminal={leafId}>
      <div className="pane-header">
        <span className="pane-drag-handle" aria-hidden="true" onPointerDown={(e) => beginPaneDrag(e, { kind: 'pane', leafId })}>
          ⋮⋮
        </span>
        <span aria-hidden="true">❯_</span>
        {renaming ? (
          <input
            className="pane-title-input"
            autoFocus
            defaultValue={content.name ?? ''}
            placeholder={t('terminal.title')}
            aria-label={t('terminal.menu.rename')}
            onFocus={(e) => e.currentTarget.select()}
            onBlur={(e) => {
              setRenaming(false);
              layout().renamePane(leafId, e.currentTarget.value);
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') e.currentTarget.blur();
              if (e.key === 'Escape') {
                e.preventDefault();
                setRenaming(false);
              }
            }}
          />
        ) : (
          <span
            className="pane-title"
            title={t('terminal.renameHint')}
            onDoubleClick={() => setRenaming(true)}
            onPointerDown={(e) => beginPaneDrag(e, { kind: 'pane', leafId })}
          >
            {title}
          </span>
        )}
        <button
          type="button"
          className="icon-button"
          aria-label={t('terminal.menu.close')}
          title={t('terminal.menu.close')}
          onClick={() => requestClosePane(leafId)}
        >
          ×
        </button>
      </div>
      <div
        className="terminal-host"
        ref={host}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY });
        }}
      />
      {finding && entry ? (
        <FindBar
          entry={entry}
          onClose={() => {
            setFinding(false);
            entry.term.focus();
          }}
        />
      ) : null}
      {menu ? <ContextMenu x={menu.x} y={menu.y} items={items} onClose={() => setMenu(null)} /> : null}
    </div>
  );
}
