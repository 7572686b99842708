// The progress of the brain reading of one biome: one status line, its buttons, the
// document at hand and what could not be read. Asked for at once and every 2 s while the
// reading runs; a failed request is only logged, the last state stays shown.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../i18n';
import { biomeRequest, type ProjectRecord } from '../bridge/commands';
import { debugLog } from '../agents/engineStore';
import { errorText } from '../bridge/errors';
import { toast } from '../base/toastStore';
import { readingView, readReading, type ReadingAction, type ReadingState } from './readingLogic';

const POLL_MS = 2000;

// While a reading runs the brain files are read again every 30 s, and once more when it ends.
const FILES_MS = 30000;

export function ReadingStatus({ project, onFilesChanged }: { project: ProjectRecord; onFilesChanged?: () => void }) {
  const { t, i18n } = useTranslation('pages', { keyPrefix: 'biomePage.brain.reading' });
  const [state, setState] = useState<ReadingState | null>(null);
  const [acting, setActing] = useState(false);
  const ask = useRef(0);

  const refresh = useCallback(async () => {
    const mine = ++ask.current;
    try {
      const next = readReading(await biomeRequest(project.id, { action: 'brainReading' }));
      if (mine === ask.current && next !== undefined) setState(next);
    } catch (error) {
      debugLog(`brain reading unavailable: ${errorText(error)}`);
    }
  }, [project.id]);

  useEffect(() => {
    void refresh();
  }, [refresh]);
  useEffect(() => {
    if (!state?.running) return;
    const timer = window.setInterval(() => void refresh(), POLL_MS);
    return () => window.clearInterval(timer);
  }, [state?.running, refresh]);
  const changed = useRef(onFilesChanged);
  changed.current = onFilesChanged;
  const wasRunning = useRef(false);
  useEffect(() => {
    const running = !!state?.running;
    if (wasRunning.current && !running) changed.current?.();
    wasRunning.current = running;
    if (!running) return;
    const timer = window.setInterval(() => changed.current?.(), FILES_MS);
    return () => window.clearInterval(timer);
  }, [state?.running]);

  const act = async (action: ReadingAction) => {
    setActing(true);
    try {
      const answer = readReading(await biomeRequest(project.id, { action }));
      // The steering actions may answer with nothing; the state is then asked for again.
      if (answer) {
        ++ask.current;
        setState(answer);
      } else await refresh();
    } catch (error) {
      toast.error(errorText(error));
    } finally {
      setActing(false);
    }
  };

  if (!state) return null;
  const list = (names: string[]) => new Intl.ListFormat(i18n.language, { type: 'conjunction' }).format(names);
  const view = readingView(state, list);
  return (
    <section className="biome-card biome-reading" data-testid="biome-reading" aria-live="polite">
      <p>{t(view.key, view.params)}</p>
      {state.running && state.current && !state.listing ? <p className="muted">{state.current}</p> : null}
      <div className="biome-reading-buttons">
        {view.buttons.map((button) => (
          <button key={button.label} type="button" disabled={acting} onClick={() => void act(button.action)}>
            {t(button.label)}
          </button>
        ))}
      </div>
      {state.failures.length > 0 ? (
        <details>
          <summary>{t('failures', { failed: state.failed })}</summary>
          <ul>
            {state.failures.map((failure, i) => (
              <li key={`${failure.name}-${i}`}>{t('failure', { name: failure.name, reason: failure.reason })}</li>
            ))}
          </ul>
          {view.moreFailures > 0 ? <p className="muted">{t('more', { n: view.moreFailures })}</p> : null}
        </details>
      ) : null}
    </section>
  );
}
