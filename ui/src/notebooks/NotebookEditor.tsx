// The notebook editor: a Jupyter notebook's cells, edited in place and run one at a time
// on the notebook's own local kernel (python3 or Rscript). The agent works on the same
// files, so the editor re-reads the disk while saved and never overwrites a write it has
// not seen: right before each autosave it compares the disk with the last text it read
// or wrote, and holds the save behind "Changed on disk — reload" when they differ.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { jupyterStatus, kernelExecute, kernelReset, pythonInterpreter, readArtifact, startJupyter, writeWorkspaceFile } from '../bridge/commands';
import { useRuntimeStore } from '../agents/runtimeStore';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { fileUrl } from '../bridge/library';
import { openExternal } from '../bridge/windowHelpers';
import { HistoryPanel } from '../files/HistoryPanel';

import { markUnsaved, recallScroll, rememberScroll } from '../files/previewLogic';
import { toast } from '../base/toastStore';
import { useUiStore } from '../shell/uiStore';
import { CellEditor } from './CellEditor';
import {
  askAboutCell,
  cellOutput,
  isCodeCell,
  jupyterLabAddress,
  nextCount,
  nextIndex,
  parseNotebook,
  safeToWrite,
  serializeNotebook,
  type Cell,
  type Notebook,
} from './notebookModel';
import './notebooks.css';
import { baseName } from '../base/paths';

const AUTOSAVE_MS = 500;
const DISK_CHECK_MS = 2000;

// `webDir` is the folder the web client's ticket resolves a workspace path against: the
// active conversation's, since the gateway's own workspace is not the one the person sees.
async function readText(path: string, root: string, webDir: string | null = null): Promise<string | null> {
  if (hostCaps.web) {
    const url = await fileUrl(path, root, root === 'base' ? null : webDir);
    if (!url) return null;
    const response = await fetch(url);
    return response.ok ? response.text() : null;
  }
  const read = await readArtifact(path, root);
  return read && read.encoding === 'utf8' ? read.data : null;
}

// Opens JupyterLab in the browser; false means it is not set up on this computer.
export async function openJupyterLabAt(path?: string, root?: string): Promise<boolean> {
  if (!hostCaps.desktopWindow) return false;
  const status = await jupyterStatus();
  if (!status?.installed) return false;
  const started = await startJupyter();
  openExternal(jupyterLabAddress(started.url, started.token, path, root));
  return true;
}

let editors = 0;

export function NotebookEditor(props: {
  path: string;
  root: string;
  onBack?: () => void;
  onClose?: () => void;
  extraControls?: ReactNode;
  compactHeader?: boolean;
}) {
  const { t } = useTranslation('pages');
  const { path, root } = props;
  const desktop = hostCaps.desktopWindow;
  const webDir = useRuntimeStore((s) => (hostCaps.web && root !== 'base' && s.currentId ? s.folderOf(s.currentId) : null));
  const [notebook, setNotebook] = useState<Notebook | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(true);
  const [changedOnDisk, setChangedOnDisk] = useState(false);
  const [running, setRunning] = useState<number | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [editing, setEditing] = useState<number | null>(null);
  const [historyShown, setHistoryShown] = useState(false);
  const [jupyterInstalled, setJupyterInstalled] = useState(false);
  const [interpreter, setInterpreter] = useState<{ resolved: string | null; source: string; error: string | null } | null>(null);
  // Bumped when the cells are replaced from the disk, so every cell editor remounts.
  const [epoch, setEpoch] = useState(0);
  const lastKnown = useRef<string | null>(null);
  const stopped = useRef(false);
  const id = useRef(`notebook-${++editors}`);
  const frames = useRef(new Map<number, HTMLDivElement>());

  const load = useCallback(async () => {
    setError(null);
    try {
      const text = await readText(path, root, webDir);
      if (text === null) throw new Error(t('notebooks.couldNotRead'));
      const nb = parseNotebook(text);
      lastKnown.current = text;
      setNotebook(nb);
      setSaved(true);
      setChangedOnDisk(false);
      setEpoch((e) => e + 1);
    } catch (e) {
      setError(errorText(e));
    }
  }, [path, root, webDir, t]);

  useEffect(() => {
    setNotebook(null);
    void load();
  }, [load]);

  useEffect(() => {
    if (!desktop) return;
    void jupyterStatus().then(
      (s) => setJupyterInstalled(!!s?.installed),
      () => {},
    );
    void pythonInterpreter().then(setInterpreter, () => {});
  }, [desktop]);

  useEffect(() => {
    markUnsaved(id.current, !saved);
    const mine = id.current;
    return () => markUnsaved(mine, false);
  }, [saved]);

  // Autosave with the lost-update check.
  useEffect(() => {
    if (saved || !notebook || changedOnDisk || !desktop) return;
    const timer = setTimeout(() => {
      void (async () => {
        const text = serializeNotebook(notebook);
        try {
          const disk = await readText(path, root).catch(() => null);
          if (!safeToWrite(disk, lastKnown.current)) {
            setChangedOnDisk(true);
            return;
          }
          await writeWorkspaceFile(path, text, root);
          lastKnown.current = text;
          setSaved(true);
        } catch (e) {
          toast.error(t('notebooks.saveFailed', { message: errorText(e) }));
        }
      })();
    }, AUTOSAVE_MS);
    return () => clearTimeout(timer);
  }, [saved, notebook, changedOnDisk, desktop, path, root, t]);

  // While saved, an outside write replaces the cells.
  useEffect(() => {
    if (!saved || !notebook || !desktop || running !== null) return;
    const timer = setInterval(() => {
      void readText(path, root).then(
        (text) => {
          if (text === null || text === lastKnown.current) return;
          try {
            const nb = parseNotebook(text);
            lastKnown.current = text;
            setNotebook(nb);
            setEpoch((e) => e + 1);
          } catch {
            // A half-written file is picked up on the next read.
          }
        },
        () => {},
      );
    }, DISK_CHECK_MS);
    return () => clearInterval(timer);
  }, [saved, notebook, desktop, running, path, root]);

  const change = (cells: Cell[]) => {
    setNotebook((nb) => (nb ? { ...nb, cells } : nb));
    setSaved(false);
  };

  const updateCell = (index: number, patch: Partial<Cell>, dirty = true) => {
    setNotebook((nb) => (nb ? { ...nb, cells: nb.cells.map((c) => (c.index === index ? { ...c, ...patch } : c)) } : nb));
    if (dirty) setSaved(false);
  };

  async function run(cell: Cell) {
    if (!notebook || running !== null || !isCodeCell(cell)) return;
    stopped.current = false;
    setRunning(cell.index);
    updateCell(cell.index, { output: '', image: null }, false);
    let output: string;
    try {
      const result = await kernelExecute(cell.code, cell.language, path, root);
      if (stopped.current) output = t('notebooks.interrupted');
      else if (!result) output = t('notebooks.needsDesktop');
      else output = cellOutput(result);
    } catch (e) {
      output = stopped.current ? t('notebooks.interrupted') : `kernel error: ${errorText(e)}`;
    }
    setNotebook((nb) => {
      if (!nb) return nb;
      const count = nextCount(nb.cells);
      return { ...nb, cells: nb.cells.map((c) => (c.index === cell.index ? { ...c, output, count } : c)) };
    });
    setSaved(false);
    setRunning(null);
  }

  async function stop() {
    if (!notebook) return;
    stopped.current = true;
    try {
      await kernelReset(notebook.language, path, root);
    } catch (e) {
      toast.error(e);
    }
  }

  function insert(at: number) {
    if (!notebook) return;
    const cell: Cell = { index: nextIndex(notebook.cells), language: notebook.language, code: '', output: '', image: null, count: null };
    const cells = [...notebook.cells];
    cells.splice(at, 0, cell);
    change(cells);
    setSelected(cell.index);
    setEditing(cell.index);
  }

  function remove(position: number) {
    if (!notebook) return;
    const cells = notebook.cells.filter((_, i) => i !== position);
    change(cells);
    const next = cells[position] ?? cells[position - 1];
    setSelected(next ? next.index : null);
    setEditing(null);
  }

  function ask(cell: Cell, position: number) {
    useUiStore.getState().setComposerDraft(askAboutCell(cell, position + 1, path));
    toast.success(t('notebooks.askedAgent'));
  }

  async function openLab() {
    try {
      if (await openJupyterLabAt(path, root)) toast.success(t('notebooks.labOpening'));
      else toast.error(t('notebooks.labSetupEditor'));
    } catch (e) {
      toast.error(t('notebooks.labFailed', { message: errorText(e) }));
    }
  }

  function commandKey(e: React.KeyboardEvent, position: number) {
    if (!notebook || e.target !== e.currentTarget || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const cells = notebook.cells;
    const select = (p: number) => {
      const c = cells[p];
      if (!c) return;
      setSelected(c.index);
      frames.current.get(c.index)?.focus();
    };
    if (e.key === 'Enter') {
      e.preventDefault();
      setEditing(cells[position]?.index ?? null);
      setEpoch((n) => n + 1);
    } else if (e.key === 'a') insert(position);
    else if (e.key === 'b') insert(position + 1);
    else if (e.key === 'ArrowUp' || e.key === 'k') select(position - 1);
    else if (e.key === 'ArrowDown' || e.key === 'j') select(position + 1);
  }

  const scrollKey = `file:${path}`;
  const body = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    if (body.current && notebook) body.current.scrollTop = recallScroll(scrollKey);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollKey, notebook === null]);

  const language = notebook?.language === 'r' ? 'R' : 'Python';

  return (
    <section className="notebook-editor" data-path={path} aria-label={baseName(path)}>
      <header className={`fv-header${props.compactHeader ? ' compact' : ''}`}>
        {props.onBack ? (
          <button type="button" className="icon-button" aria-label={t('notebooks.back')} title={t('notebooks.back')} onClick={props.onBack}>
            ←
          </button>
        ) : null}
        <span className="fv-title" title={path}>
          {path}
        </span>
        {notebook ? <span className="fv-badge">{language}</span> : null}
        {notebook?.language === 'python' && interpreter ? (
          interpreter.resolved ? (
            <span className="muted nb-interpreter" title={`${interpreter.resolved} (${interpreter.source}) — ${t('notebooks.changeInterpreter')}`}>
              {baseName(interpreter.resolved)}
            </span>
          ) : (
            <span className="error" title={interpreter.error ?? ''}>
              {t('notebooks.noPython')}
            </span>
          )
        ) : null}
        <span className="fv-spacer" />
        <span className="fv-state" data-state={saved ? 'saved' : 'unsaved'}>
          {saved ? t('notebooks.saved') : t('notebooks.unsaved')}
        </span>
        {changedOnDisk ? (
          <button type="button" className="fv-changed" title={t('notebooks.changedOnDiskHint')} onClick={() => void load()}>
            {t('notebooks.changedOnDisk')}
          </button>
        ) : null}
        {desktop && jupyterInstalled ? (
          <button type="button" onClick={() => void openLab()}>
            {t('notebooks.openInLab')}
          </button>
        ) : null}
        <button type="button" aria-pressed={historyShown} onClick={() => setHistoryShown((h) => !h)}>
          {t('notebooks.history')}
        </button>
        <button type="button" title={t('notebooks.reloadHint')} onClick={() => void load()}>
          {t('notebooks.reload')}
        </button>
        {props.extraControls}
        {props.onClose ? (
          <button type="button" className="icon-button" aria-label={t('notebooks.close')} title={t('notebooks.close')} onClick={props.onClose}>
            ✕
          </button>
        ) : null}
      </header>
      <div className="nb-body" ref={body} onScroll={(e) => rememberScroll(scrollKey, e.currentTarget.scrollTop)}>
        {historyShown ? (
          <HistoryPanel workspace={null} path={path} />
        ) : error ? (
          <p className="error fv-note">{error}</p>
        ) : !notebook ? (
          <p className="muted fv-note">{t('files.loading')}</p>
        ) : (
          <>
            {notebook.cells.map((cell, position) => {
              const code = isCodeCell(cell);
              const isRunning = running === cell.index;
              return (
                <div
                  key={`${cell.index}-${epoch}`}
                  className={`nb-cell${selected === cell.index ? ' selected' : ''}`}
                  data-cell={cell.index}
                  tabIndex={0}
                  ref={(el) => {
                    if (el) frames.current.set(cell.index, el);
                    else frames.current.delete(cell.index);
                  }}
                  onFocus={() => setSelected(cell.index)}
                  onKeyDown={(e) => commandKey(e, position)}
                >
                  <div className="nb-controls">
                    <span className="nb-count" title={t('notebooks.countHint')}>
                      {isRunning ? '[*]' : cell.count !== null ? `[${cell.count}]` : '[ ]'}
                    </span>
                    <span className="muted">{cell.language}</span>
                    <span className="fv-spacer" />
                    {code && isRunning ? (
                      <button type="button" title={t('notebooks.stopHint')} onClick={() => void stop()}>
                        {t('notebooks.stop')}
                      </button>
                    ) : code ? (
                      <button type="button" aria-label={`${t('notebooks.runCell')}${position + 1}`} disabled={running !== null} onClick={() => void run(cell)}>
                        {t('notebooks.run')}
                      </button>
                    ) : null}
                    <button type="button" className="link" onClick={() => ask(cell, position)}>
                      {t('notebooks.ask')}
                    </button>
                    <button type="button" className="link" aria-label={t('notebooks.insertAbove')} onClick={() => insert(position)}>
                      ↑+
                    </button>
                    <button type="button" className="link" aria-label={t('notebooks.insertBelow')} onClick={() => insert(position + 1)}>
                      ↓+
                    </button>
                    <button type="button" className="link" aria-label={t('notebooks.delete')} onClick={() => remove(position)}>
                      🗑
                    </button>
                  </div>
                  <CellEditor
                    code={cell.code}
                    language={code ? cell.language : cell.language === 'markdown' ? 'markdown' : 'plain'}
                    muted={!code}
                    autoFocus={editing === cell.index}
                    label={`${t('notebooks.cell')} ${position + 1}`}
                    onChange={(next) => updateCell(cell.index, { code: next })}
                    onRun={() => void run({ ...cell, code: currentCode(cell.index) })}
                    onEscape={() => {
                      setEditing(null);
                      frames.current.get(cell.index)?.focus();
                    }}
                  />
                  {cell.output ? <pre className="nb-output">{cell.output}</pre> : null}
                  {cell.image ? <img className="nb-image" alt={`Cell ${cell.index} figure`} src={`data:image/png;base64,${cell.image}`} /> : null}
                </div>
              );
            })}
            <button type="button" className="nb-add" onClick={() => insert(notebook.cells.length)}>
              {t('notebooks.addCell')}
            </button>
          </>
        )}
      </div>
    </section>
  );

  function currentCode(index: number): string {
    return notebook?.cells.find((c) => c.index === index)?.code ?? '';
  }
}
