// The files of one conversation's folder, beside the conversation: a flat list with
// breadcrumbs; a file opens in the file viewer in place of the list.
import { useEffect, useState, type ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { listDir, type DirEntry } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { formatBytes, readLocation, writeLocation } from './browserLogic';
import { FileContextMenu, type MenuTarget } from './FileContextMenu';
import { FileViewerPane } from './FileViewerPane';
import { artifactKind, defaultLanguage, isNotebook } from './kinds';
import { NotebookEditor } from '../notebooks/NotebookEditor';
import { baseName } from '../base/paths';

export function SessionFilesPane(props: { sessionId: string; directory: string; name?: string; onClose?: () => void; controls?: ReactNode }) {
  const { t } = useTranslation('pages');
  const key = `session:${props.sessionId}`;
  const [folder, setFolderState] = useState(() => readLocation(key));
  const [entries, setEntries] = useState<DirEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const setFolder = (f: string) => {
    writeLocation(key, f);
    setFolderState(readLocation(key));
  };

  useEffect(() => {
    let live = true;
    setEntries(null);
    setError(null);
    listDir(folder, 'workspace', props.directory).then(
      (list) => live && setEntries(list),
      (e) => {
        if (!live) return;
        if (folder) setFolder('');
        else {
          setEntries([]);
          setError(errorText(e));
        }
      },
    );
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder, props.directory]);

  if (shown) {
    return isNotebook(shown) ? (
      <NotebookEditor path={shown} root="workspace" onClose={() => setShown(null)} />
    ) : (
      <FileViewerPane
        file={{ path: shown, filename: baseName(shown), artifact: artifactKind(shown), language: defaultLanguage(shown) }}
        workspaceDir={props.directory}
        onClose={() => setShown(null)}
      />
    );
  }

  const title = props.name ?? baseName(props.directory);
  return (
    <section className="session-files">
      <header className="fv-header">
        <span className="fv-title" title={props.directory}>
          {title}
        </span>
        <span className="muted">{t('files.sessionSubtitle')}</span>
        <span className="fv-spacer" />
        {props.controls}
        {props.onClose ? (
          <button type="button" className="icon-button" aria-label={t('files.close')} title={t('files.close')} onClick={props.onClose}>
            ✕
          </button>
        ) : null}
      </header>
      <nav className="fb-bar">
        <button type="button" className="link" onClick={() => setFolder('')}>
          {baseName(props.directory)}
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
      </nav>
      {error ? <p className="error">{error}</p> : null}
      {entries === null ? <p className="muted">{t('files.loading')}</p> : null}
      {entries && entries.length === 0 && !error ? <p className="muted">{t('files.empty')}</p> : null}
      <ul className="fb-list">
        {(entries ?? []).map((e) => (
          <li key={e.path}>
            <button
              type="button"
              className="fb-row"
              onClick={() => (e.isDir ? setFolder(e.path) : setShown(e.path))}
              onContextMenu={(ev) => {
                ev.preventDefault();
                setMenu({ path: e.path, isDir: e.isDir, x: ev.clientX, y: ev.clientY, root: 'workspace', directory: props.directory });
              }}
            >
              <span className="fb-icon" aria-hidden>
                {e.isDir ? '📁' : '📃'}
              </span>
              <span className="fb-name">{e.name}</span>
              <span className="fb-size muted">{e.isDir ? '›' : formatBytes(e.size)}</span>
            </button>
          </li>
        ))}
      </ul>
      {menu ? <FileContextMenu target={menu} onDone={() => setMenu(null)} /> : null}
    </section>
  );
}
