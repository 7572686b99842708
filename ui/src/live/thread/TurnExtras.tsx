// What the thread draws around turns: the speaker label above an answer, the line saying
// the addressed agent changed, and the cards of workflow runs started from the conversation.
import { memo } from 'react';
import { useTexts } from '../../i18n';
import { displayName } from '../../agents/conversation/roster';
import { lastOutput, type WorkflowRunCard } from './turnFacts';
import './blocks.css';

const RUN_STATES = ['running', 'done', 'failed', 'stopped', 'interrupted'] as const;

// Drawn again only when its agent changes, not with each change of the answer beneath it.
export const SpeakerLabel = memo(function SpeakerLabel({ agent }: { agent: string | null }) {
  const { t } = useTexts('session');
  const name = agent ? displayName(agent, t) : t('blocks.speaker.default');
  return (
    <div className="bk-speaker" data-speaker={agent ?? ''}>
      <span className="bk-mascot" aria-hidden="true">
        {name.slice(0, 1).toUpperCase()}
      </span>
      <span>{name}</span>
    </div>
  );
});

export function SpeakerLine({ line }: { line: { kind: 'joined'; agent: string } | { kind: 'back' } }) {
  const { t } = useTexts('session');
  return (
    <div className="bk-speaker-line" role="note">
      {line.kind === 'joined' ? t('blocks.speaker.joined', { name: displayName(line.agent, t) }) : t('blocks.speaker.back')}
    </div>
  );
}

export function WorkflowRuns({ runs, onOpen }: { runs: readonly WorkflowRunCard[]; onOpen?: (run: WorkflowRunCard) => void }) {
  const { t } = useTexts('session');
  return (
    <>
      {runs.map((run) => {
        const output = lastOutput(run);
        return (
          <button key={run.id} type="button" className="lc-card bk-card bk-workflow-run" data-run={run.id} onClick={() => onOpen?.(run)} disabled={!onOpen}>
            <span>
              <strong>{run.workflowName}</strong> · {t(`blocks.run.${RUN_STATES.find((s) => s === run.status) ?? 'other'}`, { status: run.status })}
            </span>
            {output && <span className="bk-muted bk-two-lines">{output}</span>}
          </button>
        );
      })}
    </>
  );
}
