// The card of a `help_propose` call: the steps Quamor will take, "Do it" and "Keep as is",
// then the outcome. The conversation thread shows the same card for each call id.
import { useTranslation } from '../../i18n';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { helpWorld } from './actions';
import { useHelpStore } from './helpStore';
import { runCard, type ProposalPorts, type Reason } from './proposal';

const storePorts = (): ProposalPorts => ({
  world: helpWorld,
  async createBiome(name) {
    const project = await useRuntimeStore.getState().createProject(name);
    if (!project) throw new Error(useRuntimeStore.getState().error ?? '');
    return project.id;
  },
  async renameBiome(id, name) {
    const project = useRuntimeStore.getState().projects.find((p) => p.id === id);
    if (!project) throw new Error('');
    await useRuntimeStore.getState().renameBiome(project, name);
    await useRuntimeStore.getState().refreshProjects();
    if (useRuntimeStore.getState().projects.find((p) => p.id === id)?.name !== name) throw new Error('');
  },
  renameConversation: (id, name) => useRuntimeStore.getState().renameSession(id, name),
  async moveConversation(id, biomeId) {
    const project = useRuntimeStore.getState().projects.find((p) => p.id === biomeId);
    if (!project) throw new Error('');
    const { getClient } = await import('../../agents/engineStore');
    await getClient()?.moveSession(id, project.path);
    await useRuntimeStore.getState().refreshSessions();
  },
});

export function HelpCard({ callId }: { callId: string }) {
  const { t } = useTranslation('session');
  const card = useHelpStore((s) => s.cards[callId]);
  if (!card || card.status === 'expired') return <p className="help-card expired">{t('help.card.expired')}</p>;
  const reason = (r?: Reason) => (r ? t(`help.card.reason.${r}`) : '');
  if (card.status === 'refused') {
    return (
      <p className="help-card refused" role="status">
        {card.step ? t('help.card.refusedStep', { step: card.step, reason: reason(card.reason) }) : t('help.card.refused', { reason: reason(card.reason) })}
      </p>
    );
  }
  const run = () => void runCard(card, storePorts(), (c) => useHelpStore.getState().setCard(c));
  return (
    <div className="help-card" data-status={card.status}>
      <strong>{t('help.card.title')}</strong>
      <ol>
        {card.steps.map((step, i) => {
          const state = i < card.done ? 'done' : card.status === 'stopped' && card.step === i + 1 ? 'failed' : 'todo';
          return (
            <li key={i} data-state={state}>
              {state === 'done' ? '✓ ' : state === 'failed' ? '✗ ' : ''}
              {t(`help.card.step.${step.action}`, { ...step.values, interpolation: { escapeValue: false } })}
              {state !== 'todo' ? <span className="sr-only"> ({t(state === 'done' ? 'help.card.stepDone' : 'help.card.stepNotDone')})</span> : null}
            </li>
          );
        })}
      </ol>
      {card.status === 'shown' || card.status === 'running' ? (
        <div className="help-card-buttons">
          <button type="button" disabled={card.status === 'running'} onClick={run}>
            {card.status === 'running' ? t('help.card.working') : t('help.card.doIt')}
          </button>
          {card.status === 'shown' ? (
            <button type="button" onClick={() => useHelpStore.getState().keepCard(callId)}>
              {t('help.card.keep')}
            </button>
          ) : null}
        </div>
      ) : null}
      {card.status === 'done' ? <p>{t('help.card.done')}</p> : null}
      {card.status === 'kept' ? <p>{t('help.card.kept')}</p> : null}
      {card.status === 'stopped' ? (
        <p role="alert">
          {t('help.card.stopped', { step: card.step, reason: reason(card.reason) })}
          {card.detail ? ` (${card.detail})` : ''}
        </p>
      ) : null}
    </div>
  );
}
