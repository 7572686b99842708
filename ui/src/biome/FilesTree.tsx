// The biome folder as a tree in the Sources tab: folders unfold on demand, files open in a
// viewer window, and entries can be renamed, moved (by menu or by dragging them onto a
// folder), deleted into the biome's trash, or added from the system.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { createProjectFolder, importProjectPaths, listDir, moveProjectEntry, trashProjectEntry, type DirEntry, type ProjectRecord } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { listenEvent } from '../bridge/events';
import { hostCaps } from '../bridge/host';
import { openFileWindow } from '../files/openers';
import { dropLandsIn, readWindowDrop } from '../live/composer/drop';
import { toast } from '../base/toastStore';
import { ChoiceDialog, ConfirmDialog, NameDialog } from './SourceDialogs';
import { canMoveInto, checkName, forgetUnder, joinPath, shownInTree } from './sourcesLogic';
import { parentPath } from '../base/paths';

type Listing = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ready'; entries: DirEntry[] };
type Dialog =
  { kind: 'rename'; entry: DirEntry } | { kind: 'move'; entry: DirEntry } | { kind: 'delete'; entry: DirEntry } | { kind: 'folder'; parent: string };

// Pixels the pointer travels before a press on a row becomes a drag.
const DRAG_THRESHOLD = 5;

// The unfolded folders of each biome, kept for the life of the page.
const unfoldedByBiome = new Map<string, Set<string>>();

interface Drag {
  entry: DirEntry;
  x: number;
  y: number;
  target: string | null;
}

export function FilesTree({ project, writable }: { project: ProjectRecord; writable: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [listings, setListings] = useState<Map<string, Listing>>(new Map());
  const [open, setOpenState] = useState<Set<string>>(() => unfoldedByBiome.get(project.id) ?? new Set());
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [importing, setImporting] = useState(false);
  const [hovering, setHovering] = useState(false);
  const area = useRef<HTMLDivElement>(null);
  const loads = useRef(new Map<string, number>());
  const dragged = useRef(false);

  const setOpen = useCallback(
    (next: Set<string>) => {
      unfoldedByBiome.set(project.id, next);
      setOpenState(next);
    },
    [project.id],
  );

  // Each folder's loads are numbered, so only its newest answer is kept.
  const load = useCallback(
    (folder: string) => {
      const mine = (loads.current.get(folder) ?? 0) + 1;
      loads.current.set(folder, mine);
      setListings((now) => (now.has(folder) ? now : new Map(now).set(folder, { state: 'loading' })));
      listDir(folder, 'workspace', project.path).then(
        (entries) => {
          if (loads.current.get(folder) !== mine) return;
          const shown = entries.filter((entry) => folder !== '' || shownInTree(entry.name));
          shown.sort((a, b) => Number(b.isDir) - Number(a.isDir) || a.name.localeCompare(b.name));
          setListings((now) => new Map(now).set(folder, { state: 'ready', entries: shown }));
        },
        (error: unknown) => loads.current.get(folder) === mine && setListings((now) => new Map(now).set(folder, { state: 'error', message: errorText(error) })),
      );
    },
    [project.path],
  );

  const reload = useCallback(() => {
    load('');
    for (const folder of unfoldedByBiome.get(project.id) ?? []) load(folder);
  }, [load, project.id]);
  useEffect(reload, [reload]);

  const toggle = (folder: string) => {
    const next = new Set(open);
    if (!next.delete(folder)) {
      next.add(folder);
      load(folder);
    }
    setOpen(next);
  };

  // Every change ends with the listing read again; a moved or deleted folder's unfolded
  // folders are forgotten first.
  const change = async (entry: DirEntry, run: () => Promise<unknown>, forget: boolean) => {
    try {
      await run();
      if (forget) setOpen(forgetUnder(open, entry.path));
    } catch (error) {
      toast.error(t('changeFailed', { name: entry.name, detail: errorText(error) }));
    }
    reload();
  };
  const move = (entry: DirEntry, to: string) => void change(entry, () => moveProjectEntry(project.id, entry.path, to), true);

  const rename = (entry: DirEntry, given: string) => {
    const checked = checkName(given, entry.name);
    if (checked.kind === 'refused') {
      toast.error(t('badName'));
      return;
    }
    setDialog(null);
    if (checked.kind === 'ok') move(entry, joinPath(parentPath(entry.path), checked.name));
  };
  const createFolder = async (parent: string, given: string) => {
    const checked = checkName(given, null);
    if (checked.kind === 'refused') {
      toast.error(t('badName'));
      return;
    }
    setDialog(null);
    if (checked.kind !== 'ok') return;
    try {
      await createProjectFolder(project.id, parent, checked.name);
      if (parent) setOpen(new Set(open).add(parent));
    } catch (error) {
      toast.error(t('createFailed', { detail: errorText(error) }));
    }
    reload();
  };

  // One import at a time: from the backend's pickers (no paths) or from a system drop.
  const runImport = useCallback(
    async (dir: string, paths: string[] | null, folder = false) => {
      setImporting(true);
      try {
        await importProjectPaths(project.id, dir, paths, folder);
      } catch (error) {
        toast.error(t('importFailed', { detail: errorText(error) }));
      } finally {
        setImporting(false);
        reload();
      }
    },
    [project.id, reload, t],
  );
  const importingNow = useRef(false);
  importingNow.current = importing;
  useEffect(() => {
    const ask = (event: Event) => {
      if (importingNow.current) return;
      void runImport('', null, !!(event as CustomEvent<{ folder?: boolean }>).detail?.folder);
    };
    window.addEventListener(IMPORT_EVENT, ask);
    return () => window.removeEventListener(IMPORT_EVENT, ask);
  }, [runImport]);

  // Files dropped from the file manager come as the shell's drag events with their paths;
  // they land in the folder under the drop point, else in the biome's root.
  useEffect(() => {
    if (!hostCaps.desktop || !writable) return;
    let live = true;
    const stops: (() => void)[] = [];
    const inside = (payload: unknown) => {
      const position = (payload as { position?: { x?: unknown; y?: unknown } } | null)?.position;
      const box = area.current?.getBoundingClientRect();
      return !!box && !!position && typeof position.x === 'number' && typeof position.y === 'number' && dropLandsIn({ x: position.x, y: position.y }, box);
    };
    const on = (name: string, run: (payload: unknown) => void) =>
      void listenEvent(name, (event) => run(event.payload)).then((stop) => (live ? stops.push(stop) : stop()));
    on('window:drag-enter', (payload) => setHovering(inside(payload)));
    on('window:drag-over', (payload) => setHovering(inside(payload)));
    on('window:drag-leave', () => setHovering(false));
    on('window:drag-drop', (payload) => {
      setHovering(false);
      const drop = readWindowDrop(payload);
      if (!drop || !inside(payload) || importingNow.current) return;
      const under = document.elementFromPoint(drop.position.x, drop.position.y)?.closest<HTMLElement>('[data-drop-folder]');
      void runImport(under?.dataset.dropFolder ?? '', drop.paths);
    });
    return () => {
      live = false;
      for (const stop of stops) stop();
    };
  }, [runImport, writable]);

  // A press on a row becomes a drag once the pointer has moved far enough; the folder under
  // the pointer is the target when the entry may go there.
  const press = (event: React.PointerEvent, entry: DirEntry) => {
    if (!writable || event.button !== 0 || event.ctrlKey || event.pointerType === 'touch') return;
    if ((event.target as HTMLElement).closest('.biome-tree-menu')) return;
    const start = { x: event.clientX, y: event.clientY };
    let current: Drag | null = null;
    const targetAt = (x: number, y: number) => {
      const under = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-folder]');
      const folder = under?.dataset.dropFolder;
      return folder !== undefined && canMoveInto(entry.path, folder) ? folder : null;
    };
    const finish = (commit: boolean) => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
      window.removeEventListener('keydown', onKey, true);
      document.documentElement.classList.remove('pane-dragging');
      setDrag(null);
      if (commit && current?.target != null) move(entry, joinPath(current.target, entry.name));
    };
    const onMove = (e: PointerEvent) => {
      if (!current && Math.hypot(e.clientX - start.x, e.clientY - start.y) < DRAG_THRESHOLD) return;
      if (!current) {
        dragged.current = true;
        document.documentElement.classList.add('pane-dragging');
      }
      current = { entry, x: e.clientX, y: e.clientY, target: targetAt(e.clientX, e.clientY) };
      setDrag(current);
    };
    const onUp = () => finish(true);
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.preventDefault();
      current = null;
      finish(false);
    };
    dragged.current = false;
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    window.addEventListener('keydown', onKey, true);
  };

  const activate = (entry: DirEntry) => {
    // The click that ends a drag is not a click on the row.
    if (dragged.current) {
      dragged.current = false;
      return;
    }
    if (entry.isDir) toggle(entry.path);
    else void openFileWindow(project.path, entry.path);
  };

  const rows = (folder: string, depth: number) => {
    const listing = listings.get(folder);
    if (!listing || listing.state === 'loading') return <p className="muted biome-tree-note">{t('loading')}</p>;
    if (listing.state === 'error') return <p role="alert">{listing.message}</p>;
    if (listing.entries.length === 0) return <p className="muted biome-tree-note">{t('empty')}</p>;
    return (
      <ul className="biome-tree" role={depth === 0 ? 'tree' : 'group'} aria-label={depth === 0 ? t('files') : undefined}>
        {listing.entries.map((entry) => {
          const unfolded = entry.isDir && open.has(entry.path);
          const target = drag?.target === entry.path;
          return (
            <li key={entry.path} role="treeitem" aria-expanded={entry.isDir ? unfolded : undefined} data-drop-folder={entry.isDir ? entry.path : undefined}>
              <div
                className={target ? 'biome-tree-row drop-target' : 'biome-tree-row'}
                style={{ paddingLeft: depth * 16 }}
                onPointerDown={(e) => press(e, entry)}
              >
                <button type="button" className="link biome-tree-name" onClick={() => activate(entry)}>
                  {entry.isDir ? (unfolded ? '▾ ' : '▸ ') : '· '}
                  {entry.name}
                </button>
                {writable ? (
                  <span className="biome-tree-menu">
                    <button
                      type="button"
                      className="icon-button"
                      aria-label={t('actionsFor', { name: entry.name })}
                      aria-haspopup="menu"
                      onClick={() => setMenu(menu === entry.path ? null : entry.path)}
                    >
                      ⋯
                    </button>
                    {menu === entry.path ? (
                      <span role="menu" className="biome-menu" onClick={() => setMenu(null)}>
                        <button type="button" role="menuitem" onClick={() => setDialog({ kind: 'rename', entry })}>
                          {t('rename')}
                        </button>
                        <button type="button" role="menuitem" onClick={() => setDialog({ kind: 'move', entry })}>
                          {t('move')}
                        </button>
                        {entry.isDir ? (
                          <button type="button" role="menuitem" onClick={() => setDialog({ kind: 'folder', parent: entry.path })}>
                            {t('newFolderHere')}
                          </button>
                        ) : null}
                        <button type="button" role="menuitem" className="danger" onClick={() => setDialog({ kind: 'delete', entry })}>
                          {t('delete')}
                        </button>
                      </span>
                    ) : null}
                  </span>
                ) : null}
              </div>
              {unfolded ? rows(entry.path, depth + 1) : null}
            </li>
          );
        })}
      </ul>
    );
  };

  // The folders a "Move to…" can choose: the root and every folder listed so far.
  const folders = (entry: DirEntry) => {
    const known = [''];
    for (const listing of listings.values()) if (listing.state === 'ready') for (const e of listing.entries) if (e.isDir) known.push(e.path);
    return known.filter((folder) => canMoveInto(entry.path, folder)).sort();
  };

  return (
    <section className="biome-card biome-files" aria-label={t('files')}>
      <details open>
        <summary>{t('files')}</summary>
        <div ref={area} className={hovering ? 'biome-files-area hovering' : 'biome-files-area'} data-drop-folder="" data-testid="biome-files">
          {writable ? (
            <div className="biome-source-add">
              <span className="muted" role="status">
                {importing ? t('importing') : t('dropHere')}
              </span>
              <button type="button" data-tour="biome-new-folder" disabled={importing} onClick={() => setDialog({ kind: 'folder', parent: '' })}>
                {t('newFolder')}
              </button>
            </div>
          ) : null}
          {rows('', 0)}
        </div>
      </details>
      {drag ? (
        <div className="biome-drag-label" style={{ left: drag.x + 12, top: drag.y + 8 }} aria-hidden="true">
          {drag.entry.name}
        </div>
      ) : null}
      {dialog?.kind === 'rename' ? (
        <NameDialog
          title={t('renameTitle', { name: dialog.entry.name })}
          label={t('newName')}
          action={t('renameAction')}
          initial={dialog.entry.name}
          onSubmit={(name) => rename(dialog.entry, name)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'folder' ? (
        <NameDialog
          title={t('folderName')}
          label={t('folderName')}
          action={t('create')}
          onSubmit={(name) => void createFolder(dialog.parent, name)}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'delete' ? (
        <ConfirmDialog
          title={t('deleteTitle', { name: dialog.entry.name })}
          body={t('deleteBody')}
          action={t('deleteAction')}
          onConfirm={() => {
            const entry = dialog.entry;
            setDialog(null);
            void change(entry, () => trashProjectEntry(project.id, entry.path), true);
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
      {dialog?.kind === 'move' ? (
        <ChoiceDialog
          title={t('moveTitle', { name: dialog.entry.name })}
          choices={folders(dialog.entry).map((folder) => ({ key: folder, label: folder === '' ? project.name : folder }))}
          onChoose={(folder) => {
            const entry = dialog.entry;
            setDialog(null);
            move(entry, joinPath(folder, entry.name));
          }}
          onClose={() => setDialog(null)}
        />
      ) : null}
    </section>
  );
}

// The "Choose files" and "Choose a folder" entries of the "Add sources" menu ask the tree
// to import through the backend's own pickers, so that one import runs at a time.
export const IMPORT_EVENT = 'biome-import';
export const askImport = (folder: boolean) => window.dispatchEvent(new CustomEvent(IMPORT_EVENT, { detail: { folder } }));
