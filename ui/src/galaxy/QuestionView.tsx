// The question view of a lab answer (a side panel of its conversation pane): the lab
// project's galaxy with the documents the question read marked, and their titles below.
import { useMemo } from 'react';
import { useTranslation } from '../i18n';
import { useRuntimeStore } from '../agents/runtimeStore';
import { useSweepStore } from '../agents/sync/sweepStore';
import { useBrainMap } from './brainGalaxyLogic';
import { PointGalaxy } from './PointGalaxy';
import { highlighted } from './viewLogic';

const EMPTY: readonly string[] = [];

// The page ids a sweep's last status lists as read.
export function useSweepRead(messageId: string | null): readonly string[] {
  return useSweepStore((s) => {
    const read = messageId ? (s.trackers[messageId]?.status as { readPageIds?: unknown } | undefined)?.readPageIds : undefined;
    return Array.isArray(read) ? (read as string[]) : EMPTY;
  });
}

export function QuestionView({
  threadKey,
  projectId,
  question,
  onClose,
}: {
  threadKey: string;
  projectId: string | null;
  question: { messageId: string; text: string };
  onClose: () => void;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy' });
  const blocks = useRuntimeStore((s) => s.threads[threadKey]?.blocks);
  const sweepRead = useSweepRead(question.messageId);
  const ids = useMemo(() => highlighted(blocks ?? [], question.messageId, sweepRead), [blocks, question.messageId, sweepRead]);
  const map = useBrainMap();
  const titles = useMemo(() => {
    const byId = new Map(map.points.map((p) => [p.id, p.title]));
    return ids.map((id) => byId.get(id) ?? id);
  }, [ids, map.points]);
  const failed = !projectId || (map.projectId === projectId && map.status === 'error');
  return (
    <section className="galaxy-question" aria-label={t('view.preview')} data-testid="galaxy-question">
      <div className="galaxy-question-head">
        <h3 title={question.text}>{question.text}</h3>
        <button type="button" aria-label={t('view.closeVevevo')} title={t('view.closeVevevo')} onClick={onClose}>
          ×
        </button>
      </div>
      <div className="galaxy-question-map">
        {projectId ? <PointGalaxy projectId={projectId} highlighted={ids} label={t('view.preview')} /> : null}
        {failed ? (
          <p className="galaxy-note galaxy-question-failed" role="alert">
            {t('unavailable')}
          </p>
        ) : null}
      </div>
      <div className="galaxy-question-foot" data-testid="galaxy-question-read">
        {t('view.filesRead', { count: ids.length })}
        {titles.length ? (
          <ul>
            {titles.map((title, i) => (
              <li key={ids[i]}>{title}</li>
            ))}
          </ul>
        ) : null}
      </div>
    </section>
  );
}
