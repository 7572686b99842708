// The Sources tab of a biome's page: where the biome's files are, and the outside sources
// linked to it, each unfolded on demand into its listing, with the entries that can be read
// sent to the biome's brain.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import {
  biomeRequest,
  biomeSources,
  browseSource,
  changeBiomeSource,
  quamorConnectors,
  type BiomeSource,
  type ProjectRecord,
  type SourceEntry,
} from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { openExternal } from '../bridge/windowHelpers';
import { toast } from '../base/toastStore';
import { askImport, FilesTree } from './FilesTree';
import { ChoiceDialog } from './SourceDialogs';
import {
  addedSource,
  applyFilters,
  filterOptions,
  listFolder,
  NOT_FILLED,
  readItems,
  ROWS_STEP,
  sourceKey,
  type FilterChoice,
  type FilterKey,
  type FolderListing,
} from './sourcesLogic';

type Loaded = { state: 'loading' } | { state: 'error'; message: string } | ({ state: 'ready' } & FolderListing);

const sourceLabel = (source: BiomeSource) => source.name || (source.kind === 'elabftw' ? 'eLabFTW' : source.kind);

// A listing that failed because its service is not connected offers the connection; any
// other failure shows its sentence.
function ListingError({ source, message }: { source: BiomeSource; message: string }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const name = sourceLabel(source);
  if (message === 'elabMissing') return <p role="alert">{t('elabftwMissing')}</p>;
  if (message !== 'notionMissing' && message !== 'serviceMissing') return <p role="alert">{message}</p>;
  const notion = message === 'notionMissing';
  const service = notion ? 'notion' : String(source.service ?? '');
  const shown = notion ? 'Notion' : name;
  const connect = async () => {
    try {
      const started = (await quamorConnectors({ action: 'connect', service })) as { url?: unknown } | null;
      if (typeof started?.url === 'string') openExternal(started.url);
      toast.success(t('connectHint', { name: shown }));
    } catch {
      toast.error(t('connectorUnreachable'));
    }
  };
  return (
    <div className="biome-source-add" role="alert">
      <span>{notion ? t('notionNotConnected') : t('notConnected', { name })}</span>
      <button type="button" onClick={() => void connect()}>
        {t('connect', { name: shown })}
      </button>
    </div>
  );
}

function FolderRows({ project, source, folder, writable }: { project: ProjectRecord; source: BiomeSource; folder: string | null; writable: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [shown, setShown] = useState(ROWS_STEP);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [reading, setReading] = useState<Set<string>>(new Set());
  const [choice, setChoice] = useState<FilterChoice>({});
  const entries = useMemo(() => (loaded.state === 'ready' ? loaded.entries : []), [loaded]);
  const filters = useMemo(() => filterOptions(entries, choice), [entries, choice]);
  const kept = useMemo(() => applyFilters(entries, choice), [entries, choice]);
  // An eLabFTW source's top holds its two fixed groups, named in the person's language.
  const groups: Record<string, string> = { experiments: t('elabExperiments'), items: t('elabResources') };
  const nameOf = (entry: SourceEntry) => (source.kind === 'elabftw' && folder === null && entry.id in groups ? groups[entry.id] : entry.name);
  // The listing follows the source's identity, not its object: the list of sources is
  // read again on every sync, and that must not list an unfolded source again.
  const key = sourceKey(source);
  const current = useRef(source);
  current.current = source;
  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading' });
    listFolder(browseSource, current.current, folder).then(
      (listing) => live && setLoaded({ state: 'ready', ...listing }),
      (error: unknown) => live && setLoaded({ state: 'error', message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [key, folder]);

  const read = async (entry: SourceEntry) => {
    setReading((now) => new Set(now).add(entry.id));
    try {
      await biomeRequest(project.id, { action: 'brainSourceRead', items: readItems(source, [entry]) });
      toast.success(t('readQueued', { name: entry.name }));
    } catch (error) {
      toast.error(t('readFailed', { name: entry.name, detail: errorText(error) }));
    } finally {
      setReading((now) => {
        const next = new Set(now);
        next.delete(entry.id);
        return next;
      });
    }
  };

  if (loaded.state === 'loading') return <p className="muted">{t('loading')}</p>;
  if (loaded.state === 'error') return <ListingError source={source} message={loaded.message} />;
  if (loaded.entries.length === 0) return <p className="muted">{t('empty')}</p>;
  const choose = (key: FilterKey, value: string | undefined) =>
    setChoice((now) => {
      const next = { ...now };
      if (value === undefined) delete next[key];
      else next[key] = value;
      return next;
    });
  return (
    <>
      {loaded.capped ? <p className="muted">{t('capped', { n: loaded.entries.length })}</p> : null}
      {filters.length > 0 ? (
        <div className="biome-source-filters">
          {filters.map(({ key, options }) => (
            <label key={key}>
              {t(`filters.${key}`)}
              <select
                value={choice[key] === undefined ? '*' : `=${choice[key]}`}
                onChange={(e) => choose(key, e.target.value === '*' ? undefined : e.target.value.slice(1))}
              >
                <option value="*">{t('filters.all')}</option>
                {options.map((option) => (
                  <option key={option.value} value={`=${option.value}`}>
                    {t('filters.option', { value: option.value === NOT_FILLED ? t('filters.notFilled') : option.value, n: option.count })}
                  </option>
                ))}
              </select>
            </label>
          ))}
          <button type="button" onClick={() => setChoice({})}>
            {t('filters.clear')}
          </button>
          <span role="status" aria-live="polite">
            {t('filters.count', { count: kept.filter((entry) => !entry.folder).length })}
          </span>
        </div>
      ) : null}
      <ul className="biome-source-rows">
        {kept.slice(0, shown).map((entry) => (
          <li key={entry.id}>
            <div className="biome-source-row">
              {entry.folder ? (
                <button
                  type="button"
                  className="link"
                  aria-expanded={open.has(entry.id)}
                  onClick={() =>
                    setOpen((now) => {
                      const next = new Set(now);
                      if (!next.delete(entry.id)) next.add(entry.id);
                      return next;
                    })
                  }
                >
                  {open.has(entry.id) ? '▾ ' : '▸ '}
                  {nameOf(entry)}
                </button>
              ) : (
                <span>{nameOf(entry)}</span>
              )}
              {entry.link ? (
                <button type="button" className="link" onClick={() => openExternal(entry.link ?? '')}>
                  {t('openInBrowser')}
                </button>
              ) : null}
              {writable && (entry.readable || entry.folder) ? (
                <button type="button" disabled={reading.has(entry.id)} onClick={() => void read(entry)}>
                  {t('readIntoBrain')}
                </button>
              ) : null}
            </div>
            {entry.folder && open.has(entry.id) ? <FolderRows project={project} source={source} folder={entry.id} writable={writable} /> : null}
          </li>
        ))}
      </ul>
      {kept.length > shown ? (
        <button type="button" onClick={() => setShown((n) => n + ROWS_STEP)}>
          {t('showMore')}
        </button>
      ) : null}
    </>
  );
}

interface Service {
  service: string;
  name: string;
  logo: string | null;
}
const readServices = (answer: unknown): Service[] =>
  ((answer as { services?: unknown } | null)?.services as Service[] | undefined)?.filter(
    (s) => s && typeof s.service === 'string' && typeof s.name === 'string',
  ) ?? [];
const readWorkspaces = (answer: unknown): { id: string; name: string }[] | null => {
  const list = (answer as { workspaces?: unknown } | null)?.workspaces;
  return Array.isArray(list) ? list.filter((w) => w && typeof w.id === 'string' && typeof w.name === 'string') : null;
};

const SHARED_WITH_ME = '~shared';

// The Google Drive folder chooser: the user's Drive, one folder at a time, 100 rows shown.
function DriveChooser({ onChoose, onClose }: { onChoose: (folder: { id: string; name: string }) => void; onClose: () => void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [path, setPath] = useState<{ id: string; name: string; link: string | null }[]>([]);
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [shown, setShown] = useState(ROWS_STEP);
  const here = path[path.length - 1] ?? null;
  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading' });
    setShown(ROWS_STEP);
    listFolder((_source, folder, page) => browseSource(null, folder, page), { kind: 'google-drive', name: '' }, here?.id ?? null).then(
      (listing) => live && setLoaded({ state: 'ready', ...listing, entries: listing.entries.filter((entry) => entry.folder) }),
      (error: unknown) => live && setLoaded({ state: 'error', message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [here?.id]);
  // The backend's row for the files others shared is named in the person's language.
  const nameOf = (entry: { id: string; name: string }) => (entry.id === SHARED_WITH_ME ? t('sharedWithMe') : entry.name);
  const choices = loaded.state === 'ready' ? loaded.entries.slice(0, shown).map((entry) => ({ key: entry.id, label: nameOf(entry) })) : [];
  return (
    <ChoiceDialog
      title={t('driveTitle')}
      choices={choices}
      empty={loaded.state === 'ready' ? t('noFolders') : undefined}
      onChoose={(id) => {
        const entry = loaded.state === 'ready' ? loaded.entries.find((e) => e.id === id) : undefined;
        if (entry) setPath((now) => [...now, { id: entry.id, name: nameOf(entry), link: entry.link }]);
      }}
      onClose={onClose}
    >
      {/* The top is the person's Drive; "Shared with me" is one of its rows, from the backend. */}
      <p className="muted">{['Google Drive', ...path.map((p) => p.name)].join(' / ')}</p>
      {loaded.state === 'loading' ? <p className="muted">{t('loading')}</p> : null}
      {loaded.state === 'error' ? <p role="alert">{loaded.message}</p> : null}
      <div className="biome-source-add">
        {path.length > 0 ? (
          <button type="button" onClick={() => setPath((now) => now.slice(0, -1))}>
            {t('back')}
          </button>
        ) : null}
        {loaded.state === 'ready' && loaded.entries.length > shown ? (
          <button type="button" onClick={() => setShown((n) => n + ROWS_STEP)}>
            {t('showMore')}
          </button>
        ) : null}
        {here?.link ? (
          <button type="button" className="link" onClick={() => openExternal(here.link ?? '')}>
            {t('openInBrowser')}
          </button>
        ) : null}
        <button type="button" className="primary" disabled={!here} onClick={() => here && onChoose(here)}>
          {t('addFolder')}
        </button>
      </div>
    </ChoiceDialog>
  );
}

export function SourcesTab({ project, writable }: { project: ProjectRecord; writable: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [sources, setSources] = useState<BiomeSource[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
  const [menu, setMenu] = useState(false);
  const [chooser, setChooser] = useState<'drive' | { id: string; name: string }[] | null>(null);
  const [services, setServices] = useState<Service[]>([]);
  const [notion, setNotion] = useState<{ id: string; name: string }[] | null>(null);
  const load = useRef(0);

  const reload = useCallback(() => {
    const mine = ++load.current;
    biomeSources(project.id).then(
      (list) => {
        if (mine !== load.current) return;
        setSources(list);
        setListError(null);
      },
      (error: unknown) => mine === load.current && setListError(errorText(error)),
    );
  }, [project.id]);
  useEffect(() => {
    reload();
    if (!writable) return;
    window.addEventListener('biome-synced', reload);
    return () => window.removeEventListener('biome-synced', reload);
  }, [reload, writable]);
  // The connected services and Notion workspaces are asked once per visit of the tab; a
  // failure only leaves their entries out of the menu.
  useEffect(() => {
    if (!writable) return;
    let live = true;
    quamorConnectors({ action: 'services' }).then(
      (answer) => live && setServices(readServices(answer)),
      () => {},
    );
    quamorConnectors({ action: 'notionWorkspaces' }).then(
      (answer) => live && setNotion(readWorkspaces(answer)),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [writable]);

  const toggle = (key: string) =>
    setUnfolded((now) => {
      const next = new Set(now);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const add = async (source: BiomeSource) => {
    setMenu(false);
    setChooser(null);
    setBusy(true);
    try {
      const after = await changeBiomeSource(project.id, source, true);
      const added = addedSource(sources ?? [], after);
      ++load.current;
      setSources(after);
      if (added) setUnfolded((now) => new Set(now).add(sourceKey(added)));
    } catch (error) {
      const message = errorText(error);
      toast.error(message === 'elabMissing' ? t('elabftwMissing') : t('addFailed', { detail: message }));
    } finally {
      setBusy(false);
    }
  };
  // Notion is asked again for its workspaces: none starts the connection in the browser,
  // one is linked at once, several are offered to choose from.
  const addNotion = async () => {
    setMenu(false);
    let workspaces: { id: string; name: string }[] | null;
    try {
      workspaces = readWorkspaces(await quamorConnectors({ action: 'notionWorkspaces' }));
    } catch {
      toast.error(t('connectorUnreachable'));
      return;
    }
    if (!workspaces || workspaces.length === 0) {
      try {
        const started = (await quamorConnectors({ action: 'connect', service: 'notion' })) as { url?: unknown } | null;
        if (typeof started?.url === 'string') openExternal(started.url);
        toast.success(t('notionConnect'));
      } catch {
        toast.error(t('connectorUnreachable'));
      }
      return;
    }
    const [only] = workspaces;
    if (workspaces.length === 1 && only) void add({ kind: 'notion-brain', workspace: only.id, name: only.name });
    else setChooser(workspaces);
  };
  const remove = async (source: BiomeSource) => {
    const name = sourceLabel(source);
    if (!window.confirm(`${t('removeConfirm', { name })}\n\n${t('removeDetail')}`)) return;
    setBusy(true);
    try {
      ++load.current;
      setSources(await changeBiomeSource(project.id, source, false));
    } catch (error) {
      toast.error(t('removeFailed', { name, detail: errorText(error) }));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="biome-sources" data-testid="biome-sources">
      <p className="muted">{t('folder', { path: project.path })}</p>
      {writable ? (
        <div className="biome-add-menu" data-tour="biome-add-sources">
          <button type="button" aria-haspopup="menu" aria-expanded={menu} disabled={busy} onClick={() => setMenu(!menu)}>
            {t('addSources')}
          </button>
          {menu ? (
            <div role="menu" className="biome-menu" aria-label={t('addSources')}>
              <button type="button" role="menuitem" onClick={() => (setMenu(false), askImport(false))}>
                {t('chooseFiles')}
              </button>
              <button type="button" role="menuitem" onClick={() => (setMenu(false), askImport(true))}>
                {t('chooseFolder')}
              </button>
              <span className="biome-menu-head muted">{t('external')}</span>
              <button type="button" role="menuitem" onClick={() => (setMenu(false), setChooser('drive'))}>
                {t('googleDrive')}
              </button>
              <button type="button" role="menuitem" onClick={() => void add({ kind: 'elabftw', instance: '', name: '' })}>
                eLabFTW
              </button>
              {notion ? (
                <button type="button" role="menuitem" onClick={() => void addNotion()}>
                  Notion
                </button>
              ) : null}
              {services.map((service) => (
                <button
                  key={service.service}
                  type="button"
                  role="menuitem"
                  onClick={() => void add({ kind: 'service', service: service.service, name: service.name })}
                >
                  {service.logo ? <img className="biome-service-logo" src={service.logo} alt="" /> : null}
                  {service.name}
                </button>
              ))}
            </div>
          ) : null}
        </div>
      ) : null}
      <FilesTree project={project} writable={writable} />
      {chooser === 'drive' ? (
        <DriveChooser onChoose={(folder) => void add({ kind: 'google-drive', id: folder.id, name: folder.name })} onClose={() => setChooser(null)} />
      ) : null}
      {Array.isArray(chooser) ? (
        <ChoiceDialog
          title={t('notionTitle')}
          choices={chooser.map((w) => ({ key: w.id, label: w.name }))}
          onChoose={(id) => {
            const workspace = chooser.find((w) => w.id === id);
            if (workspace) void add({ kind: 'notion-brain', workspace: workspace.id, name: workspace.name });
          }}
          onClose={() => setChooser(null)}
        />
      ) : null}
      {listError ? <p role="alert">{listError}</p> : null}
      {sources?.map((source) => {
        const key = sourceKey(source);
        const name = sourceLabel(source);
        return (
          <section key={key} className="biome-card biome-source muted" aria-label={name}>
            <header className="biome-source-head">
              <button type="button" className="link" aria-expanded={unfolded.has(key)} onClick={() => toggle(key)}>
                {unfolded.has(key) ? '▾ ' : '▸ '}
                {name}
              </button>
              {writable ? (
                <button type="button" className="danger" disabled={busy} onClick={() => void remove(source)}>
                  {t('remove', { name })}
                </button>
              ) : null}
            </header>
            {unfolded.has(key) ? <FolderRows project={project} source={source} folder={null} writable={writable} /> : null}
          </section>
        );
      })}
    </div>
  );
}
