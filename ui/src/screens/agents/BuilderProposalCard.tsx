// The agent builder's file-based proposal, drawn in a conversation's thread: the agent and
// skill drafts waiting in the conversation's folder, read with `builder_proposal`, and their
// installation with the fingerprint read. In its discovering form (a builder conversation
// that made no proposal block) the card draws nothing while no draft waits.
import { useCallback, useEffect, useState } from 'react';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { builderProposal } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { useTranslation } from '../../i18n';
import { installProposal } from './agentActions';
import { nameError } from './agentLogic';
import { reservedNames } from './reserved';
import { blockedDrafts, readProposal, type DraftRow, type ProposalView } from './proposalCard';

export interface BuilderProposalCardProps {
  folder: string;
  discover?: boolean;
  // A reply runs or is being sent somewhere: nothing is installed meanwhile.
  busy: boolean;
  onTalkTo(name: string): void;
  onFix(text: string): void;
}

export function BuilderProposalCard(props: BuilderProposalCardProps) {
  const { t } = useTranslation('pages');
  const [view, setView] = useState<ProposalView | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  const [installed, setInstalled] = useState<{ agents: string[]; skills: string[] } | null>(null);
  const { folder } = props;

  const read = useCallback(async () => {
    try {
      setView(readProposal(await builderProposal(folder), (name) => nameError(name, reservedNames(), []) === 'reserved', t('agentBuilder.card.reserved')));
      setError(null);
    } catch (e) {
      setError(t('agentBuilder.card.readError', { detail: errorText(e), interpolation: { escapeValue: false } }));
    }
  }, [folder, t]);
  useEffect(() => void read(), [read]);

  const install = async () => {
    if (!view) return;
    setInstalling(true);
    const done = await installProposal(folder, view.fingerprint);
    setInstalling(false);
    if (done) setInstalled(done);
    else await read();
  };

  if (installed) {
    const names = [...installed.agents, ...installed.skills].join(', ');
    return (
      <div className="builder-card" data-testid="builder-proposal-card">
        <p>{t('agentBuilder.card.installed', { names, interpolation: { escapeValue: false } })}</p>
        <div className="settings-inline">
          {installed.agents.map((name) => (
            <button key={name} type="button" onClick={() => props.onTalkTo(name)}>
              {t('agentBuilder.card.talkTo', { name, interpolation: { escapeValue: false } })}
            </button>
          ))}
        </div>
      </div>
    );
  }
  if (error)
    return (
      <div className="builder-card" data-testid="builder-proposal-card">
        <p className="error">{error}</p>
      </div>
    );
  if (!view) return null;
  if (view.agents.length === 0 && view.skills.length === 0)
    return props.discover ? null : (
      <div className="builder-card" data-testid="builder-proposal-card">
        <p className="muted">{t('agentBuilder.card.nothing')}</p>
      </div>
    );
  const blocked = blockedDrafts(view);
  const status = (row: DraftRow) => {
    const head =
      row.status === 'new'
        ? t('agentBuilder.card.new')
        : row.status === 'replaces'
          ? t('agentBuilder.card.replaces', { name: row.name, interpolation: { escapeValue: false } })
          : t('agentBuilder.card.blocked');
    return row.problem ? `${head}: ${row.problem}` : head;
  };
  const rows = (title: string, list: DraftRow[]) =>
    list.length ? (
      <>
        <h4>{title}</h4>
        <ul>
          {list.map((row) => (
            <li key={row.name} data-status={row.status}>
              <strong>{row.name}</strong> — {row.description}
              {row.skills?.length ? <span className="muted"> ({row.skills.join(' · ')})</span> : null}
              <div className={row.status === 'blocked' ? 'error' : 'muted'}>{status(row)}</div>
            </li>
          ))}
        </ul>
      </>
    ) : null;
  const running = props.busy;
  return (
    <div className="builder-card" data-testid="builder-proposal-card">
      <strong>{t('agentBuilder.card.ready')}</strong>
      {rows(t('agentBuilder.card.agents'), view.agents)}
      {rows(t('agentBuilder.card.skills'), view.skills)}
      {running ? (
        <p className="muted">
          {useRuntimeStore.getState().agentWriteBusyMessage()}{' '}
          <button type="button" className="link" onClick={() => void useRuntimeStore.getState().stopAgentWriteBlockers()}>
            {t('agentBuilder.stop')}
          </button>
        </p>
      ) : null}
      <div className="settings-inline">
        <button type="button" className="primary" disabled={running || installing || blocked.length > 0} onClick={() => void install()}>
          {installing ? t('agentBuilder.card.installing') : t('agentBuilder.card.install')}
        </button>
        {blocked.length > 0 ? (
          <button
            type="button"
            onClick={() => props.onFix([t('agentBuilder.card.fixPrompt'), ...blocked.map((row) => `- ${row.name}: ${row.problem ?? status(row)}`)].join('\n'))}
          >
            {t('agentBuilder.card.fix')}
          </button>
        ) : null}
      </div>
    </div>
  );
}
