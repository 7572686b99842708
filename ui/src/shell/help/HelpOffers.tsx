// The places the help agent named in an ordinary conversation. Nothing moves on its own
// there: each is offered as a "Go to" button, and once used its outcome line replaces it.
import { memo, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import { perform, targetEnv } from './actions';
import { useHelpStore, type HelpRequest } from './helpStore';
import { resolveTarget } from './targets';

const LINE_KEY: Partial<Record<string, KeysUnder<'session:help.show.'>>> = {
  opened: 'opened',
  highlighted: 'highlighted',
  not_found: 'notFound',
  unknown: 'unknown',
  busy: 'busy',
};

// Goes to the named place now; the request's outcome becomes what happened.
export async function goToOffered(request: HelpRequest): Promise<void> {
  const resolved = resolveTarget(request.target, request.anchor ?? null, targetEnv());
  const record = (outcome: HelpRequest['outcome']) =>
    useHelpStore.getState().record({ ...request, at: Date.now(), outcome, screen: resolved?.screen ?? request.screen ?? null });
  if (!resolved) return record('unknown');
  record(await perform(resolved));
}

function Offer({ request }: { request: HelpRequest }) {
  const { t } = useTranslation('session');
  const [going, setGoing] = useState(false);
  const screen = request.screen ?? '';
  const line = LINE_KEY[request.outcome];
  const offered = request.outcome === 'offered' || request.outcome === 'busy';
  return (
    <div className="help-offer">
      {line ? <p className="help-outcome">{t(`help.show.${line}`, { screen, interpolation: { escapeValue: false } })}</p> : null}
      {offered ? (
        <button
          type="button"
          disabled={going}
          onClick={() => {
            setGoing(true);
            void goToOffered(request).finally(() => setGoing(false));
          }}
        >
          {t('help.show.offered', { screen, interpolation: { escapeValue: false } })}
        </button>
      ) : null}
    </div>
  );
}

export const HelpOffers = memo(function HelpOffers({ sessionId }: { sessionId: string }) {
  const requests = useHelpStore((s) => s.requests);
  const helpConversation = useHelpStore((s) => s.conversation?.id ?? null);
  if (sessionId === helpConversation) return null;
  const mine = requests.filter((r) => r.sessionId === sessionId);
  if (mine.length === 0) return null;
  return (
    <div className="help-offers">
      {mine.map((r) => (
        <Offer key={r.callId} request={r} />
      ))}
    </div>
  );
});
