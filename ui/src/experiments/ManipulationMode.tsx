// Manipulation mode of a conversation pane (the "/experiment" routes): a header that leads
// back to the Bench and to the whole conversation, and the experiment panel beside the
// thread (above it in a narrow pane), whose buttons say their sentences in the pane's own
// conversation.
import { type ReactNode, useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router';
import { useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { withoutTrailingSlash } from '../base/paths';
import { toast } from '../base/toastStore';
import { hostCaps } from '../bridge/host';
import { useTranslation } from '../i18n';
import { useUiStore } from '../shell/uiStore';
import { ExperimentPanel, useSayKeys } from './ExperimentPanel';
import { EXPERIMENT_AGENT, experimentBinding, openFileWindow, sayInConversation } from './experimentWindow';
import { NOT_SENT } from './starter';
import { useExperimentLookup } from './useExperimentLookup';
import './experimentPanel.css';

const same = (a: string | null | undefined, b: string | null | undefined) => !!a && !!b && withoutTrailingSlash(a) === withoutTrailingSlash(b);

function useWideBox(el: HTMLElement | null, limit = 1000): boolean {
  const [wide, setWide] = useState(false);
  useEffect(() => {
    if (!el) return;
    const watch = new ResizeObserver(() => setWide(el.clientWidth >= limit));
    watch.observe(el);
    setWide(el.clientWidth >= limit);
    return () => watch.disconnect();
  }, [el, limit]);
  return wide;
}

export interface ManipulationProps {
  sessionId: string | null;
  // The pane's folder: the conversation's, else the draft's.
  folder: string | null;
  working: boolean;
  canSend: boolean;
  onShowFiles?: () => void;
  // The pane's thread and dock, laid out beside the panel as in the experiment window.
  children?: ReactNode;
}

export function ManipulationMode({ sessionId, folder, working, canSend, onShowFiles, children }: ManipulationProps) {
  const { t } = useTranslation('pages', { keyPrefix: 'experimentPanel' });
  const { t: tb } = useTranslation('pages', { keyPrefix: 'bench' });
  const navigate = useNavigate();
  const [box, setBox] = useState<HTMLDivElement | null>(null);
  const wide = useWideBox(box);
  const projects = useRuntimeStore((s) => s.projects);
  const sessions = useRuntimeStore((s) => s.sessions);
  const jobAgent = useRuntimeStore((s) => (sessionId ? (s.sessionJobAgents[sessionId] ?? null) : null));
  const agentExists = useEngineStore((s) => s.catalog.agents.some((a) => a.id === EXPERIMENT_AGENT));
  const experimentsOn = useUiStore((s) => s.betaExperimentsEnabled);
  const binding = sessionId ? experimentBinding(sessionId) : null;
  const where = binding?.directory ?? folder;
  const biome = useMemo(() => projects.find((p) => same(p.path, where) && p.importMode !== 'in-place' && !p.imported) ?? null, [projects, where]);
  const originHere = !!binding && sessions.some((s) => s.id === binding.origin && same(s.directory, binding.directory));

  // Opened by its address, the mode may be the first screen: the side column that lists
  // the projects is hidden on these routes, so the mode asks for them itself.
  const projectsLoaded = useRuntimeStore((s) => s.projectsLoaded);
  useEffect(() => {
    if (!projectsLoaded && !hostCaps.cloudWeb) void useRuntimeStore.getState().refreshProjects();
  }, [projectsLoaded]);

  // While the pane is idle its turns go to the experiment agent.
  useEffect(() => {
    if (!sessionId || working || !agentExists || jobAgent === EXPERIMENT_AGENT) return;
    useRuntimeStore.getState().setJobAgent(sessionId, EXPERIMENT_AGENT);
  }, [sessionId, working, agentExists, jobAgent]);

  const say = async (sentence: string) => {
    if (!sessionId) return false;
    const taken = await sayInConversation(sessionId, sentence).catch(() => false);
    if (!taken) toast.error(NOT_SENT);
    return taken;
  };
  const keys = useSayKeys(working, say);
  const record = useExperimentLookup({
    sessionId,
    folder: experimentsOn && biome ? withoutTrailingSlash(biome.path) : null,
    working,
    visible: true,
    withAssistant: jobAgent === EXPERIMENT_AGENT,
    bound: binding ? { folder: binding.folder, experimentId: binding.experimentId } : null,
  });
  const back = () => void navigate(biome ? `/experiments?biome=${encodeURIComponent(biome.id)}` : '/live');
  const full = () => {
    if (!sessionId) return;
    void navigate(`/live/${encodeURIComponent(binding && originHere ? binding.origin : sessionId)}`);
  };
  return (
    <div ref={setBox} className="exp-manipulation" data-testid="manipulation-mode">
      <header className="exp-window-header">
        <button type="button" className="exp-button" onClick={back}>
          {tb('back')}
        </button>
        {sessionId && !hostCaps.web && onShowFiles ? (
          <button type="button" className="exp-button" title={t('filesTitle')} onClick={onShowFiles}>
            {t('files')}
          </button>
        ) : null}
        {sessionId && (!binding || originHere) ? (
          <button type="button" className="exp-button" onClick={full}>
            {t('fullConversation')}
          </button>
        ) : null}
      </header>
      <div className={`exp-window-body${wide ? ' row' : ''}`}>
        {record !== undefined && biome ? (
          <ExperimentPanel
            record={record}
            biome={{ name: biome.name, icon: biome.icon ?? null }}
            wide={wide}
            disabled={!canSend || !sessionId}
            keys={keys}
            onOpenReport={(path) => void openFileWindow(withoutTrailingSlash(biome.path), path)}
          />
        ) : null}
        <div className="exp-window-conversation exp-manipulation-conversation">{children}</div>
      </div>
    </div>
  );
}
