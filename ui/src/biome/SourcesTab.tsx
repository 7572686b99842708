// The Sources tab of a biome's page: where the biome's files are, and the outside sources
// linked to it, each unfolded on demand into its listing, with the entries that can be read
// sent to the biome's brain.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { biomeRequest, biomeSources, browseSource, changeBiomeSource, type BiomeSource, type ProjectRecord, type SourceEntry } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { toast } from '../base/toastStore';
import { addedSource, listFolder, readItems, ROWS_STEP, sourceKey, type FolderListing } from './sourcesLogic';

type Loaded = { state: 'loading' } | { state: 'error'; message: string } | ({ state: 'ready' } & FolderListing);

const sourceLabel = (source: BiomeSource) => source.name || (source.kind === 'elabftw' ? 'eLabFTW' : source.kind);

function FolderRows({ project, source, folder, writable }: { project: ProjectRecord; source: BiomeSource; folder: string | null; writable: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [loaded, setLoaded] = useState<Loaded>({ state: 'loading' });
  const [shown, setShown] = useState(ROWS_STEP);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [reading, setReading] = useState<Set<string>>(new Set());
  useEffect(() => {
    let live = true;
    setLoaded({ state: 'loading' });
    listFolder(browseSource, source, folder).then(
      (listing) => live && setLoaded({ state: 'ready', ...listing }),
      (error: unknown) => live && setLoaded({ state: 'error', message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [source, folder]);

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
  if (loaded.state === 'error') return <p role="alert">{loaded.message}</p>;
  if (loaded.entries.length === 0) return <p className="muted">{t('empty')}</p>;
  return (
    <>
      {loaded.capped ? <p className="muted">{t('capped', { n: loaded.entries.length })}</p> : null}
      <ul className="biome-source-rows">
        {loaded.entries.slice(0, shown).map((entry) => (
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
                  {entry.name}
                </button>
              ) : (
                <span>{entry.name}</span>
              )}
              {entry.link ? (
                <a href={entry.link} target="_blank" rel="noreferrer">
                  {t('openInBrowser')}
                </a>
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
      {loaded.entries.length > shown ? (
        <button type="button" onClick={() => setShown((n) => n + ROWS_STEP)}>
          {t('showMore')}
        </button>
      ) : null}
    </>
  );
}

export function SourcesTab({ project, writable }: { project: ProjectRecord; writable: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [sources, setSources] = useState<BiomeSource[] | null>(null);
  const [listError, setListError] = useState<string | null>(null);
  const [unfolded, setUnfolded] = useState<Set<string>>(new Set());
  const [busy, setBusy] = useState(false);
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
    window.addEventListener('biome-synced', reload);
    return () => window.removeEventListener('biome-synced', reload);
  }, [reload]);

  const toggle = (key: string) =>
    setUnfolded((now) => {
      const next = new Set(now);
      if (!next.delete(key)) next.add(key);
      return next;
    });

  const add = async (source: BiomeSource) => {
    setBusy(true);
    try {
      const after = await changeBiomeSource(project.id, source, true);
      const added = addedSource(sources ?? [], after);
      ++load.current;
      setSources(after);
      if (added) setUnfolded((now) => new Set(now).add(sourceKey(added)));
    } catch (error) {
      toast.error(t('addFailed', { detail: errorText(error) }));
    } finally {
      setBusy(false);
    }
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
        <div className="biome-source-add">
          <span>{t('external')}</span>
          <button type="button" disabled={busy} onClick={() => void add({ kind: 'elabftw', instance: '', name: '' })}>
            eLabFTW
          </button>
        </div>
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
