// The Notebooks screen: every notebook of the base workspace, newest first, opened in the
// notebook editor. In workflow mode a click turns the notebook into a code workflow.
import { useCallback, useEffect, useState } from 'react';
import { useTranslation } from '../i18n';
import { useNavigate } from 'react-router';
import { addTextToWorkspace, listNotebooks, workflowFromNotebook, workspaceBase, workspacePath } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { jupyterStatus } from '../bridge/commands';

import { NotebookEditor, openJupyterLabAt } from '../notebooks/NotebookEditor';
import { newNotebook, type NotebookLanguage } from '../notebooks/notebookModel';
import '../notebooks/notebooks.css';
import { PageHeader } from '../shell/PageHeader';
import { toast } from '../base/toastStore';
import { baseName, parentPath } from '../base/paths';

// Where new notebooks go, as the screen says it: relative to the base when inside it.
export function newNotebookPlace(active: string, base: string | null): string {
  if (base && (active === base || active.startsWith(`${base}/`))) return active.slice(base.length).replace(/^[/\\]+/, '');
  return active;
}

export function NotebooksScreen({ workflowMode = false }: { workflowMode?: boolean }) {
  const { t, i18n } = useTranslation('pages');
  const navigate = useNavigate();
  const desktop = hostCaps.desktopWindow;
  const [items, setItems] = useState<{ path: string; modified: number }[] | null>(null);
  const [open, setOpen] = useState<{ path: string; root: string } | null>(null);
  const [place, setPlace] = useState<string | null>(null);
  const [menu, setMenu] = useState(false);
  const [lab, setLab] = useState(false);
  const [converting, setConverting] = useState(false);

  const refresh = useCallback(() => {
    void listNotebooks('base').then(setItems, () => setItems([]));
  }, []);

  useEffect(() => {
    refresh();
    if (!desktop) return;
    void Promise.all([workspacePath(), workspaceBase()]).then(([active, base]) => active && setPlace(newNotebookPlace(active, base)));
    void jupyterStatus().then(
      (s) => setLab(!!s?.installed),
      () => {},
    );
  }, [refresh, desktop]);

  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(false);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  async function create(language: NotebookLanguage) {
    setMenu(false);
    try {
      const name = await addTextToWorkspace(language === 'r' ? 'notebook-r.ipynb' : 'notebook.ipynb', newNotebook(language));
      refresh();
      setOpen({ path: name, root: 'workspace' });
    } catch (e) {
      toast.error(`${t('notebooks.createFailed')}: ${errorText(e)}`);
    }
  }

  async function openLab() {
    try {
      if (await openJupyterLabAt()) toast.success(t('notebooks.labOpening'));
      else toast.error(t('notebooks.labSetup'));
    } catch (e) {
      toast.error(t('notebooks.labFailed', { message: errorText(e) }));
    }
  }

  async function choose(path: string) {
    if (!workflowMode) {
      setOpen({ path, root: 'base' });
      return;
    }
    if (converting) return;
    setConverting(true);
    try {
      const id = await workflowFromNotebook(path);
      void navigate(`/workflows/${id}`);
    } catch (e) {
      toast.error(t('notebooks.convertFailed', { detail: errorText(e) }));
    } finally {
      setConverting(false);
    }
  }

  if (open) {
    return (
      <section className="screen" data-screen="notebooks" style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
        <PageHeader title={t('notebooks.title')} />
        <div style={{ flex: 1, minHeight: 0 }}>
          <NotebookEditor
            path={open.path}
            root={open.root}
            onBack={() => {
              setOpen(null);
              refresh();
            }}
          />
        </div>
      </section>
    );
  }

  const actions =
    desktop && !workflowMode ? (
      <span style={{ position: 'relative', display: 'flex', gap: 8 }}>
        {lab ? (
          <button type="button" title={t('notebooks.labHint')} onClick={() => void openLab()}>
            {t('notebooks.openLab')}
          </button>
        ) : null}
        <button
          type="button"
          className="primary"
          aria-haspopup="menu"
          onClick={(e) => {
            e.stopPropagation();
            setMenu((m) => !m);
          }}
        >
          {t('notebooks.new')}
        </button>
        {menu ? (
          <ul className="nb-menu" role="menu" style={{ right: 0, top: '100%' }}>
            <li>
              <button type="button" role="menuitem" onClick={() => void create('python')}>
                {t('notebooks.python')}
              </button>
            </li>
            <li>
              <button type="button" role="menuitem" onClick={() => void create('r')}>
                {t('notebooks.r')}
              </button>
            </li>
          </ul>
        ) : null}
      </span>
    ) : undefined;

  return (
    <section className="screen" data-screen={workflowMode ? 'workflowNotebooks' : 'notebooks'}>
      <PageHeader title={workflowMode ? t('notebooks.fromNotebook') : t('notebooks.title')} actions={actions} />
      <p className="empty-state">{workflowMode ? t('notebooks.chooseForWorkflow') : t('notebooks.description')}</p>
      {desktop && place !== null && !workflowMode ? (
        <p className="empty-state">
          {t('notebooks.createdIn')} <code>{place}</code>
        </p>
      ) : null}
      {items !== null && items.length === 0 ? <p className="empty-state">{desktop ? t('notebooks.empty') : t('notebooks.desktopOnly')}</p> : null}
      <ul className="nb-list">
        {(items ?? []).map((n) => (
          <li key={n.path}>
            <button type="button" disabled={converting} onClick={() => void choose(n.path)}>
              <span aria-hidden>📓</span>
              <span>{baseName(n.path)}</span>
              {parentPath(n.path) ? <span className="nb-chip">{parentPath(n.path)}</span> : null}
              <span className="fv-spacer" />
              <span className="muted">{new Date(n.modified * 1000).toLocaleString(i18n.language)}</span>
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
