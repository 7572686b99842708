// The file browser of the base workspace, in three modes: the Files screen (page), a pane
// of the Live layout (pane: close button and extra controls) and a picker (a callback
// takes the chosen file). Folders expand in place; the saved-result search finds every
// recorded version of the files agents produced.
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { useLocation, useNavigate } from 'react-router';
import {
  artifactCompareCmd,
  artifactSnapshotPathCmd,
  artifactVersionsCmd,
  listDir,
  listProjects,
  queryArtifactsCmd,
  workspaceBase,
  type ArtifactRow,
  type ArtifactVersion,
  type DirEntry,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { NotebookEditor } from '../notebooks/NotebookEditor';
import { useLayoutInfo } from '../shell/layoutInfo';
import {
  breadcrumbs,
  formatBytes,
  historySource,
  projectRoots,
  readLocation,
  readOpenFolders,
  searchScope,
  toggleOpenFolder,
  writeLocation,
} from './browserLogic';
import { FileContextMenu, type MenuTarget } from './FileContextMenu';
import { FileViewerPane } from './FileViewerPane';
import { artifactKind, browserLanguage, isNotebook } from './kinds';
import { useFilesStore } from './filesStore';
import { baseName, parentPath } from '../base/paths';

interface Shown {
  path: string;
  history: { workspace: string; path: string } | null;
  archivedLabel?: string;
}

interface Folder {
  entries: DirEntry[] | null;
  error: string | null;
}

const PAGE = 50;

export function FileBrowser(props: { onOpenFile?: (path: string) => void; onClose?: () => void; extraControls?: ReactNode; narrow?: boolean }) {
  const { t, i18n } = useTranslation('pages');
  const pageMode = !props.onOpenFile && !props.onClose;
  const pickerMode = !!props.onOpenFile;
  const storeFolder = useFilesStore((s) => s.folder);
  const setStoreFolder = useFilesStore((s) => s.setFolder);
  const [ownFolder, setOwnFolder] = useState(() => readLocation('base'));
  const folder = pageMode ? storeFolder : ownFolder;
  const setFolder = useCallback(
    (f: string) => {
      if (pageMode) setStoreFolder(f);
      else setOwnFolder(f);
      writeLocation('base', f);
    },
    [pageMode, setStoreFolder],
  );
  const [base, setBase] = useState<string | null>(null);
  const [rootList, setRootList] = useState<Folder>({ entries: null, error: null });
  const [open, setOpen] = useState<string[]>(() => readOpenFolders());
  const [subs, setSubs] = useState<Record<string, Folder>>({});
  const [shown, setShown] = useState<Shown | null>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const { narrow: layoutNarrow } = useLayoutInfo();
  const narrow = props.narrow ?? layoutNarrow;
  const location = useLocation();
  const titleRef = useRef<HTMLButtonElement | null>(null);

  const [projects, setProjects] = useState<{ name: string; path: string }[]>([]);
  useEffect(() => {
    void workspaceBase().then(setBase);
    listProjects().then(setProjects, () => setProjects([]));
  }, []);

  // Changing the route location closes the viewer.
  useEffect(() => {
    setShown(null);
  }, [location.pathname, location.search]);

  useEffect(() => {
    let live = true;
    setRootList({ entries: null, error: null });
    listDir(folder, 'base').then(
      (entries) => live && setRootList({ entries, error: null }),
      (e) => {
        if (!live) return;
        // A folder that vanished is left for the root; a failing root says why.
        if (folder) setFolder('');
        else setRootList({ entries: [], error: errorText(e) });
      },
    );
    return () => {
      live = false;
    };
  }, [folder, setFolder]);

  const loadSub = useCallback((path: string) => {
    setSubs((s) => ({ ...s, [path]: { entries: null, error: null } }));
    listDir(path, 'base').then(
      (entries) => setSubs((s) => ({ ...s, [path]: { entries, error: null } })),
      (e) => setSubs((s) => ({ ...s, [path]: { entries: [], error: errorText(e) } })),
    );
  }, []);

  // Every stored open folder is listed again at start.
  useEffect(() => {
    for (const path of readOpenFolders()) loadSub(path);
  }, [loadSub]);

  function toggle(path: string) {
    const next = toggleOpenFolder(open, path);
    setOpen(next);
    if (next.includes(path) && !subs[path]) loadSub(path);
  }

  function openFile(path: string, history?: Shown['history']) {
    if (props.onOpenFile) {
      props.onOpenFile(path);
      return;
    }
    setShown({ path, history: history === undefined ? historySource(base, path) : history });
  }

  // The saved-result search.
  const scope = searchScope(folder);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<{ rows: ArtifactRow[]; total: number } | null>(null);
  const [searching, setSearching] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const searchKey = useRef('');

  useEffect(() => {
    const text = query.trim();
    if (!text) {
      setResults(null);
      setSearchError(null);
      return;
    }
    const key = `${text}\u0000${scope?.scope ?? ''}`;
    const timer = setTimeout(() => {
      searchKey.current = key;
      setSearching(true);
      setSearchError(null);
      queryArtifactsCmd({ search: text, offset: 0, limit: PAGE, ...(scope ? { scope: scope.scope } : {}) })
        .then(
          (page) => searchKey.current === key && setResults(page),
          (e) => searchKey.current === key && setSearchError(errorText(e)),
        )
        .finally(() => searchKey.current === key && setSearching(false));
    }, 220);
    return () => clearTimeout(timer);
  }, [query, scope?.scope]);

  function moreResults() {
    if (!results) return;
    const key = searchKey.current;
    void queryArtifactsCmd({
      search: query.trim(),
      offset: results.rows.length,
      limit: PAGE,
      ...(scope ? { scope: scope.scope } : {}),
    }).then(
      (page) => {
        if (searchKey.current === key) setResults((r) => (r ? { rows: [...r.rows, ...page.rows], total: page.total } : r));
      },
      () => {},
    );
  }

  const navigate = useNavigate();
  async function openResult(row: ArtifactRow) {
    setNotice(null);
    if (!row.baseRel) {
      if (row.sessionId) void navigate(`/live/${row.sessionId}`);
      return;
    }
    const parent = parentPath(row.baseRel);
    const entries = await listDir(parent, 'base').catch(() => [] as DirEntry[]);
    const entry = entries.find((e) => e.path === row.baseRel || e.name === baseName(row.baseRel ?? ''));
    if (!entry || entry.isDir) {
      setNotice(t('files.noLongerAvailable'));
      return;
    }
    setQuery('');
    setFolder(parent);
    openFile(row.baseRel, { workspace: row.workspace, path: row.path });
  }

  const desktop = hostCaps.desktopWindow;
  const crumbs = breadcrumbs(folder, [...projectRoots(base, projects), { path: 'sessions', label: t('files.conversations') }]);
  const entries = rootList.entries ?? [];
  const searchPlaceholder = scope ? t('files.searchIn', { name: scope.name }) : t('files.search');

  const row = (entry: DirEntry, depth: number): ReactNode => {
    const expanded = entry.isDir && open.includes(entry.path);
    const sub = subs[entry.path];
    return (
      <li key={entry.path}>
        <button
          type="button"
          className="fb-row"
          style={{ paddingLeft: 8 + 16 * depth }}
          title={entry.isDir ? undefined : formatBytes(entry.size)}
          onClick={() => (entry.isDir ? toggle(entry.path) : openFile(entry.path))}
          onDoubleClick={() => entry.isDir && setFolder(entry.path)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ path: entry.path, isDir: entry.isDir, x: e.clientX, y: e.clientY, root: 'base' });
          }}
        >
          <span className="fb-chevron">{entry.isDir ? (expanded ? '▾' : '▸') : ''}</span>
          <span className="fb-icon" aria-hidden>
            {entry.isDir ? '📁' : isNotebook(entry.name) ? '📓' : fileIcon(entry.name)}
          </span>
          <span className="fb-name">{entry.name}</span>
          {pageMode ? (
            <>
              <span className="fb-date muted">{new Date(entry.modified * 1000).toLocaleDateString(i18n.language, { dateStyle: 'medium' })}</span>
              <span className="fb-size muted">{entry.isDir ? '' : formatBytes(entry.size)}</span>
            </>
          ) : null}
        </button>
        {expanded ? (
          sub?.entries === null || !sub ? (
            <p className="muted fb-sub" style={{ paddingLeft: 24 + 16 * depth }}>
              {t('files.loading')}
            </p>
          ) : sub.error ? (
            <p className="error fb-sub" style={{ paddingLeft: 24 + 16 * depth }}>
              {sub.error}
            </p>
          ) : sub.entries.length === 0 ? (
            <p className="muted fb-sub" style={{ paddingLeft: 24 + 16 * depth }}>
              {t('files.empty')}
            </p>
          ) : (
            <ul className="fb-list">{sub.entries.map((e) => row(e, depth + 1))}</ul>
          )
        ) : null}
      </li>
    );
  };

  const list = (
    <div className="fb-column" hidden={narrow && !!shown}>
      {pageMode ? (
        <nav className="fb-crumbs">
          <button type="button" className="link" ref={titleRef} title={base ?? undefined} onClick={() => setFolder('')}>
            {t('files.allFiles')}
          </button>
          {crumbs.map((c) => (
            <span key={c.path}>
              {' / '}
              <button
                type="button"
                className="link"
                onClick={() => {
                  setFolder(c.path);
                  titleRef.current?.focus();
                }}
              >
                {c.label}
              </button>
            </span>
          ))}
        </nav>
      ) : (
        <div className="fb-bar">
          <button type="button" className="link" onClick={() => setFolder('')}>
            {base ? baseName(base) : t('files.workspace')}
          </button>
          {folder
            .split('/')
            .filter(Boolean)
            .map((s, i, all) => (
              <span key={i}>
                {' / '}
                <button type="button" className="link" onClick={() => setFolder(all.slice(0, i + 1).join('/'))}>
                  {s}
                </button>
              </span>
            ))}
          <span className="fv-spacer" />
          {props.extraControls}
          {props.onClose ? (
            <button type="button" className="icon-button" aria-label={t('files.close')} title={t('files.close')} onClick={props.onClose}>
              ✕
            </button>
          ) : null}
        </div>
      )}
      <input
        type="search"
        className="fb-search"
        placeholder={searchPlaceholder}
        aria-label={searchPlaceholder}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
      />
      {notice ? <p className="muted">{notice}</p> : null}
      {query.trim() ? (
        <SearchResults
          results={results}
          searching={searching}
          error={searchError}
          picker={pickerMode}
          onOpen={(r) => void openResult(r)}
          onMore={moreResults}
          onOpenVersion={(r, v, label) => {
            void artifactSnapshotPathCmd(r.workspace, r.path, v).then(
              (path) => setShown({ path, history: null, archivedLabel: label }),
              (e) => setNotice(errorText(e)),
            );
          }}
        />
      ) : (
        <>
          {rootList.error ? <p className="error">{rootList.error}</p> : null}
          {pageMode && entries.length > 0 ? (
            <div className="fb-head muted">
              <span>{t('files.name')}</span>
              <span>{t('files.updated')}</span>
              <span>{t('files.size')}</span>
            </div>
          ) : null}
          {rootList.entries !== null && entries.length === 0 && !rootList.error ? (
            <p className="muted">{desktop || hostCaps.web ? t('files.empty') : t('files.desktopOnly')}</p>
          ) : null}
          <ul className="fb-list" role="tree">
            {entries.map((e) => row(e, 0))}
          </ul>
        </>
      )}
    </div>
  );

  return (
    <div className={`file-browser${pageMode ? ' page' : ''}`}>
      {list}
      {shown ? (
        <div className="fb-viewer">
          {isNotebook(shown.path) ? (
            <NotebookEditor path={shown.path} root="base" onClose={() => setShown(null)} />
          ) : (
            <FileViewerPane
              file={{
                path: shown.path,
                filename: baseName(shown.path),
                artifact: artifactKind(shown.path),
                language: browserLanguage(shown.path),
                root: 'base',
              }}
              history={shown.history}
              archived={!!shown.archivedLabel}
              titleOverride={shown.archivedLabel}
              onClose={() => setShown(null)}
            />
          )}
        </div>
      ) : null}
      {menu ? <FileContextMenu target={menu} onDone={() => setMenu(null)} /> : null}
    </div>
  );
}

function fileIcon(name: string): string {
  switch (artifactKind(name)) {
    case 'figure':
      return '🖼';
    case 'script':
      return '📜';
    case 'table':
      return '📊';
    case 'report':
      return '📄';
    case 'model':
      return '🧊';
    default:
      return '📃';
  }
}

function SearchResults(props: {
  results: { rows: ArtifactRow[]; total: number } | null;
  searching: boolean;
  error: string | null;
  picker: boolean;
  onOpen: (row: ArtifactRow) => void;
  onMore: () => void;
  onOpenVersion: (row: ArtifactRow, version: number, label: string) => void;
}) {
  const { t } = useTranslation('pages');
  const [versionsOf, setVersionsOf] = useState<string | null>(null);
  // A new query hides the rows of the last one until it answers, so they are never taken
  // for its results.
  if (props.searching) return <p className="muted">{t('files.searching')}</p>;
  if (props.error) return <p className="error">{props.error}</p>;
  const rows = props.results?.rows ?? [];
  if (props.results && rows.length === 0) return <p className="muted">{t('files.noResults')}</p>;
  return (
    <ul className="fb-results">
      {rows.map((r) => {
        const key = `${r.workspace}\u0000${r.path}\u0000${r.version}`;
        return (
          <li key={key}>
            <button type="button" className="fb-result" title={r.workspace} onClick={() => props.onOpen(r)}>
              <span>{baseName(r.path)}</span>
              <span className="muted">
                {baseName(r.workspace)} / {r.path} · v{r.version}
              </span>
            </button>
            {!props.picker ? (
              <button type="button" className="link" onClick={() => setVersionsOf(versionsOf === key ? null : key)}>
                {t('files.versions')}
              </button>
            ) : null}
            {versionsOf === key ? <Versions row={r} onOpenVersion={props.onOpenVersion} /> : null}
          </li>
        );
      })}
      {props.results && rows.length < props.results.total ? (
        <li>
          <button type="button" className="link" onClick={props.onMore}>
            {t('files.more')}
          </button>
        </li>
      ) : null}
    </ul>
  );
}

function Versions({ row, onOpenVersion }: { row: ArtifactRow; onOpenVersion: (row: ArtifactRow, v: number, label: string) => void }) {
  const { t } = useTranslation('pages');
  const navigate = useNavigate();
  const [versions, setVersions] = useState<ArtifactVersion[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [compared, setCompared] = useState<Record<number, string>>({});
  useEffect(() => {
    artifactVersionsCmd(row.workspace, row.path).then(setVersions, (e) => setError(errorText(e)));
  }, [row.workspace, row.path]);
  if (error) return <p className="error">{error}</p>;
  if (!versions) return <p className="muted">{t('files.loading')}</p>;
  return (
    <ul className="fb-versions">
      {versions.map((v) => {
        const copy = !!v.snapshot && !!row.baseRel;
        const label = t('files.version', { version: v.version });
        return (
          <li key={v.version}>
            <button type="button" className="link" disabled={!copy} onClick={() => onOpenVersion(row, v.version, label)}>
              {label}
              {copy ? '' : ` · ${t('files.copyUnavailable')}`}
            </button>
            <button
              type="button"
              className="link"
              onClick={() =>
                void artifactCompareCmd(row.workspace, row.path, v.version).then(
                  (same) => setCompared((c) => ({ ...c, [v.version]: same ? t('files.identical') : t('files.different') })),
                  (e) => setCompared((c) => ({ ...c, [v.version]: errorText(e) })),
                )
              }
            >
              {t('files.compare')}
            </button>
            {compared[v.version] ? <span className="muted"> {compared[v.version]}</span> : null}
            {v.runId ? (
              <button type="button" className="link" onClick={() => void navigate(`/runs?run=${encodeURIComponent(v.runId ?? '')}`)}>
                {t('files.runRecipe')}
              </button>
            ) : null}
            {v.sessionId ? (
              <button type="button" className="link" onClick={() => void navigate(`/live/${v.sessionId}`)}>
                {t('files.originalConversation')}
              </button>
            ) : null}
          </li>
        );
      })}
    </ul>
  );
}
