// A biome's page, shown in a pane whose empty draft is aimed at the biome's folder: the tab
// bar over Home, Conversations, Sources, Brain and Settings, the data they share (brain
// state, members and the shared conversations, loaded only while the biome is in the lab's
// cloud and the page is visible), and the error line with its retry.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { useCloudStore } from '../agents/cloudStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { biomeRequest, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText, errorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { useUiStore } from '../shell/uiStore';
import { ConversationsTab, HomeTab } from './BiomeTabs';
import { BrainTab } from './BrainTab';
import { SourcesTab } from './SourcesTab';
import { SettingsTab } from './BiomeSettings';
import { BIOME_TABS, tabOf, useBiomePageStore, type BiomeTab } from './pageStore';
import { conversationCount, isLinked, labCloud, readBrain, readMembers, type BiomeData, type BrainState, type MembersAnswer } from './pageLogic';
import './biome.css';

export const RELOAD_MS = 60_000;
export const BIOME_SYNCED = 'biome-synced';

// Loads the page's data at once, every minute, on focus and after a biome sync. Loads are
// numbered so a slow answer never overwrites a newer one.
function useBiomeData(project: ProjectRecord, active: boolean): BiomeData {
  const [brain, setBrain] = useState<BrainState | null>(null);
  const [brainFailed, setBrainFailed] = useState(false);
  const [members, setMembers] = useState<MembersAnswer | null>(null);
  const [threads, setThreads] = useState<BiomeData['threads']>([]);
  const [error, setError] = useState<string | null>(null);
  const counter = useRef(0);
  const id = project.id;

  const reload = useCallback(() => {
    if (!active) return;
    const n = ++counter.current;
    void biomeRequest(id, { action: 'brainFiles' }).then(
      (answer) => {
        if (n !== counter.current) return;
        setBrain(readBrain(answer));
        setBrainFailed(false);
      },
      () => n === counter.current && setBrainFailed(true),
    );
    void Promise.all([biomeRequest(id, { action: 'members' }), biomeRequest(id, { action: 'threads' })]).then(
      ([m, th]) => {
        if (n !== counter.current) return;
        setMembers(readMembers(m));
        const list = (th as { threads?: unknown } | null)?.threads;
        setThreads(Array.isArray(list) ? list : []);
        setError(null);
      },
      (e: unknown) => {
        if (n !== counter.current) return;
        setMembers(null);
        setThreads([]);
        setError(errorText(e));
      },
    );
  }, [id, active]);

  useEffect(() => {
    if (!active) return;
    reload();
    const timer = window.setInterval(reload, RELOAD_MS);
    window.addEventListener('focus', reload);
    window.addEventListener(BIOME_SYNCED, reload);
    return () => {
      window.clearInterval(timer);
      window.removeEventListener('focus', reload);
      window.removeEventListener(BIOME_SYNCED, reload);
    };
  }, [active, reload]);

  return { brain, brainFailed, members, threads, error, reload };
}

export function BiomePage({ project, visible }: { project: ProjectRecord; visible: boolean }) {
  const cloudHistoryEnabled = useCloudStore((s) => s.cloudHistoryEnabled);
  const cloudEnabled = useCloudStore((s) => s.cloudEnabled);
  const generation = useCloudStore((s) => s.cloudGeneration);
  const flags = { webClient: hostCaps.web, cloudHistoryEnabled, cloudEnabled };
  const linked = isLinked(project, flags);
  // Everything the page holds belongs to one link state: a change starts it afresh.
  const key = `${project.id}|${project.webWorkspaceId ?? ''}|${generation}|${linked}`;
  return <BiomeFrame key={key} project={project} visible={visible} linked={linked} lab={labCloud(flags)} />;
}

function BiomeFrame({ project, visible, linked, lab }: { project: ProjectRecord; visible: boolean; linked: boolean; lab: boolean }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage' });
  const { t: tt } = useTranslation();
  const remembered = useBiomePageStore((s) => s.tabs);
  const tab = tabOf(remembered, project.id);
  const sessions = useRuntimeStore((s) => s.sessions);
  const data = useBiomeData(project, linked && visible);
  const count = useMemo(() => conversationCount(project, sessions, data.threads), [project, sessions, data.threads]);

  useEffect(() => {
    if (!visible) return;
    useBiomePageStore.getState().setShown(project.id);
    return () => {
      if (useBiomePageStore.getState().shown === project.id) useBiomePageStore.getState().setShown(null);
    };
  }, [visible, project.id]);

  const choose = (next: BiomeTab) => useBiomePageStore.getState().setTab(project.id, next);
  const brainKnown = !linked || data.brain !== null || data.brainFailed;
  const writable = !!data.members && data.members.role !== 'viewer';

  return (
    <div className="biome-page" data-testid="biome-page" data-biome={project.id}>
      <div className="biome-tabs-row">
        <div className="biome-tabs" role="tablist" aria-label={project.name}>
          {BIOME_TABS.map((id) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={tab === id}
              className={tab === id ? 'biome-tab active' : 'biome-tab'}
              data-tour={`biome-tab-${id}`}
              onClick={() => choose(id)}
            >
              {t(`tabs.${id}`)}
              {id === 'conversations' && count > 0 ? <span className="biome-tab-count">{count}</span> : null}
            </button>
          ))}
        </div>
        {tab === 'home' ? (
          <button type="button" className="biome-customize" onClick={() => useUiStore.getState().setComposerDraft(t('customizeDraft'))}>
            {t('customize')}
          </button>
        ) : null}
      </div>
      {data.error ? (
        <div className="biome-error" role="alert">
          <span>{biomeErrorText(data.error, tt)}</span>
          <button type="button" onClick={data.reload}>
            {t('retry')}
          </button>
        </div>
      ) : null}
      <div className="biome-tab-body" role="tabpanel">
        {tab === 'home' && brainKnown ? (
          <HomeTab project={project} showGalaxy={linked && !!data.brain?.enabled} documents={data.brain?.documents ?? []} />
        ) : null}
        {tab === 'conversations' ? <ConversationsTab project={project} threads={data.threads} writable={writable || !linked} linked={linked} /> : null}
        {tab === 'files' ? <SourcesTab project={project} writable={writable || !linked} /> : null}
        {tab === 'brain' ? <BrainTab project={project} linked={linked} brain={data.brain} onReload={data.reload} /> : null}
        {tab === 'settings' ? <SettingsTab project={project} linked={linked} lab={lab} data={data} /> : null}
      </div>
    </div>
  );
}
