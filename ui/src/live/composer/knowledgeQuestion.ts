// Questions to the knowledge agent: in an engine conversation whose job agent is
// "knowledge", the composer hands its text to the store's knowledge routing (a classic turn
// or an exhaustive search of the lab's documents) instead of sending it as it stands.
import { useMemo } from 'react';
import { useTranslation } from '../../i18n';
import { displayName } from '../../agents/conversation/roster';
import { useRuntimeStore, type SendResult } from '../../agents/runtimeStore';
import { labProjectOf } from '../../agents/sync/knowledge';
import { useLabProjects } from '../../agents/sync/labProjects';
import { toast } from '../../base/toastStore';
import { useLayoutStore } from '../layout/layoutStore';

export const KNOWLEDGE_AGENT = 'knowledge';

// Knowledge questions belong to engine conversations of the knowledge agent only.
export function asksKnowledge(jobAgent: string | null, outsideAgent: boolean): boolean {
  return jobAgent === KNOWLEDGE_AGENT && !outsideAgent;
}

export function useKnowledgeQuestion(p: {
  sessionId: string | null;
  draftKey: string;
  jobAgent: string | null;
  outsideAgent: boolean;
  folder: string | null;
  // Binds a draft pane to the conversation its first question created.
  bindNew(id: string | null): void;
}): { name: string; inLab: boolean; ask(question: string): Promise<void> } | undefined {
  const { t } = useTranslation('session');
  const on = asksKnowledge(p.jobAgent, p.outsideAgent);
  const projects = useRuntimeStore((s) => s.projects);
  const lab = useLabProjects();
  const inLab = on && !!labProjectOf(p.folder, projects, lab);
  const { sessionId, draftKey, bindNew } = p;
  return useMemo(() => {
    if (!on) return undefined;
    return {
      name: displayName(KNOWLEDGE_AGENT, t),
      inLab,
      async ask(question: string) {
        useLayoutStore.getState().pinEphemeral();
        const result = (await useRuntimeStore.getState().sendKnowledge(question, sessionId, draftKey)) as SendResult | undefined;
        bindNew(result?.sessionId ?? null);
        if (!result?.attempted) {
          const why = useRuntimeStore.getState().error;
          if (why) toast.error(why);
        }
      },
    };
  }, [on, inLab, t, sessionId, draftKey, bindNew]);
}
