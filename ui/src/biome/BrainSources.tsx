// The linked sources in the Brain tab: each readable document of a source's listing gets a
// switch, a folder that is not listed as a whole gets "Check all" (the whole folder is read),
// and the documents shown can be checked at once, asking first when they come from several
// teams. The choices wait with the file choices until the tab saves them.
import { useEffect, useState } from 'react';
import { useTranslation } from '../i18n';
import { create } from 'zustand';
import { browseSource, type BiomeSource, type SourceEntry } from '../bridge/commands';
import { errorText } from '../bridge/errors';
import { chooseSource, sourceDocKey, teamsQuestion, type BrainDocument, type SourceChoice, type SourceChoices } from './brainLogic';
import { listFolder } from './sourcesLogic';

// The key the brain files and "brainSourceRemove" know a source by.
export function brainSourceKind(source: BiomeSource): string {
  if (source.kind === 'service') return `service:${String(source.service ?? '')}`;
  if (source.kind === 'notion') return 'notion-brain';
  return source.kind;
}

const NONE: SourceChoices = {};

// Pending source choices per biome, for the life of the window.
export const useSourceChoices = create<{ sources: Record<string, SourceChoices>; set(id: string, choices: SourceChoices): void }>()((set) => ({
  sources: {},
  set: (id, choices) => set((s) => ({ sources: { ...s.sources, [id]: choices } })),
}));

type Listed = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ready'; entries: SourceEntry[] };

export function LinkedSourceSwitches(props: {
  projectId: string;
  source: BiomeSource;
  documents: readonly BrainDocument[];
  editor: boolean;
  brainOn: boolean;
}) {
  const { projectId, source, documents, editor, brainOn } = props;
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.brain.linked' });
  const kind = brainSourceKind(source);
  const choices = useSourceChoices((s) => s.sources[projectId] ?? NONE);
  const [listed, setListed] = useState<Listed>({ state: 'loading' });
  const [asking, setAsking] = useState<{ text: string; entries: SourceEntry[] } | null>(null);

  useEffect(() => {
    let live = true;
    listFolder(browseSource, source, null).then(
      (l) => live && setListed({ state: 'ready', entries: l.entries }),
      (error: unknown) => live && setListed({ state: 'error', message: errorText(error) }),
    );
    return () => {
      live = false;
    };
  }, [source]);

  const inBrain = (id: string) => documents.some((d) => d.origin === kind && d.sourceId === id && d.inBrain);
  const folderChecked = (id: string) => !!choices[sourceDocKey(kind, id)]?.add?.folder;
  const wanted = (e: SourceEntry) => choices[sourceDocKey(kind, e.id)]?.on ?? inBrain(e.id);
  const record = (entries: readonly SourceEntry[], on: boolean) => {
    let next = useSourceChoices.getState().sources[projectId] ?? NONE;
    for (const e of entries) {
      const choice: SourceChoice = {
        kind,
        sourceId: e.id,
        name: e.name,
        on,
        ...(on ? { add: { source, entry: e.id, name: e.name, ...(e.folder ? { folder: true as const } : {}) } } : {}),
      };
      next = chooseSource(next, choice, inBrain(e.id));
    }
    useSourceChoices.getState().set(projectId, next);
  };
  // Switching on needs the brain on; switching off does not.
  const can = (on: boolean) => editor && (brainOn || !on);

  if (listed.state === 'loading') return <p className="muted">{t('loading')}</p>;
  if (listed.state === 'error') return <p role="alert">{listed.message}</p>;
  const readable = listed.entries.filter((e) => !e.folder && e.readable);
  if (listed.entries.length === 0) return <p className="muted">{t('empty')}</p>;
  const checkShown = () => {
    const open = readable.filter((e) => !wanted(e));
    const question = teamsQuestion(open.map((e) => e.labels?.team ?? null));
    if (!question) return record(open, true);
    const list = [
      ...question.shown.map((team) => t('teamOption', { value: team.value, n: team.n })),
      ...(question.more > 0 ? [t('teamsMore', { n: question.more })] : []),
    ].join(', ');
    setAsking({ text: t('teamsBody', { count: question.count, teams: question.teams, list }), entries: open });
  };
  return (
    <div className="biome-brain-linked" data-testid={`brain-source-${kind}`}>
      {readable.length > 1 && editor ? (
        <button type="button" title={t('checkAllShownHint')} disabled={!can(true)} onClick={checkShown}>
          {t('checkAllShown', { n: readable.length })}
        </button>
      ) : null}
      {asking ? (
        <div role="alertdialog" aria-label={t('teamsTitle')} className="biome-card">
          <strong>{t('teamsTitle')}</strong>
          <p>{asking.text}</p>
          <button type="button" onClick={() => setAsking(null)}>
            {t('cancel')}
          </button>
          <button
            type="button"
            className="primary"
            onClick={() => {
              record(asking.entries, true);
              setAsking(null);
            }}
          >
            {t('add')}
          </button>
        </div>
      ) : null}
      <ul className="biome-brain-rows">
        {listed.entries.map((e) => (
          <li key={e.id} className="biome-brain-row">
            {e.folder ? (
              <>
                <input type="checkbox" aria-label={e.name} checked={folderChecked(e.id)} disabled readOnly />
                <span className="biome-brain-name">{e.name}</span>
                <button type="button" title={t('checkAllHint')} disabled={!can(true) || folderChecked(e.id)} onClick={() => record([e], true)}>
                  {t('checkAll')}
                </button>
              </>
            ) : (
              <>
                <input
                  type="checkbox"
                  aria-label={e.name}
                  checked={e.readable && wanted(e)}
                  disabled={!e.readable || !can(!wanted(e))}
                  title={e.readable ? undefined : t('cannotRead')}
                  onChange={(ev) => record([e], ev.target.checked)}
                />
                <span className="biome-brain-name">{e.name}</span>
                {!e.readable ? <span className="biome-brain-status muted">{t('cannotRead')}</span> : null}
              </>
            )}
          </li>
        ))}
      </ul>
    </div>
  );
}
