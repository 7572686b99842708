// The composer's settings popover: the reasoning effort of an engine conversation (or, in a
// draft, of every new one), or the configuration options of an outside agent's
// conversation as labelled selects. Also makes the automatic mode selections of outside
// agents while the composer is idle.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { bindingOf } from '../../agents/acp/bindings';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { errorText } from '../../bridge/errors';
import { automaticSelections, hasThoughtLevel, optionsFingerprint, settingsOptions } from './acpOptions';
import { useCurrentModel } from './currentModel';
import { variantLabel } from './models';
import { Popover, PopoverButton } from './Popover';

// Each conversation's automatic selections are made once per set of option values.
const applied = new Set<string>();

export function useAutomaticAcpSelections(sessionId: string | null, idle: boolean): void {
  const options = useRuntimeStore((s) => (sessionId ? s.acpConfigOptions[sessionId] : undefined));
  useEffect(() => {
    if (!sessionId || !idle || !options?.length) return;
    const mark = optionsFingerprint(sessionId, options);
    if (applied.has(mark)) return;
    applied.add(mark);
    const wanted = automaticSelections(options);
    void (async () => {
      for (const [id, value] of Object.entries(wanted)) {
        try {
          await useRuntimeStore.getState().setAcpConfigOption(sessionId, id, value);
        } catch (e) {
          useRuntimeStore.setState({ error: errorText(e) });
          return;
        }
      }
    })();
  }, [sessionId, idle, options]);
}

export function SettingsPopover(props: { sessionId: string | null; draftKey: string }) {
  const { t } = useTranslation('session');
  const { sessionId, draftKey } = props;
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const close = useCallback(() => setOpen(false), []);
  const { key, chosen, model } = useCurrentModel(sessionId, draftKey);
  const variant = useRuntimeStore((s) => (sessionId ? (s.sessionVariants[sessionId] ?? null) : s.reasoningVariant));
  const draftAgent = useRuntimeStore((s) => (sessionId ? undefined : s.draftAgents[draftKey]));
  const liveOptions = useRuntimeStore((s) => (sessionId ? s.acpConfigOptions[sessionId] : undefined));
  const draftCatalog = useRuntimeStore((s) => (draftAgent ? s.acpCatalogs[draftAgent] : undefined));
  const draftChoices = useRuntimeStore((s) => s.draftAcpOptions[draftKey]);
  const selecting = useRuntimeStore((s) => (sessionId ? !!s.acpSelecting[sessionId] : false));
  const agentConversation = (sessionId ? !!bindingOf(sessionId) : false) || !!draftAgent;

  const variants = model?.variants ?? [];
  const options = sessionId ? (liveOptions ?? []) : (draftCatalog?.options ?? []).map((o) => ({ ...o, currentValue: draftChoices?.[o.id] ?? o.currentValue }));
  const listed = settingsOptions(options);

  const setVariant = (index: number) => {
    const next = index === 0 ? null : variants[index - 1];
    const rt = useRuntimeStore.getState();
    if (sessionId) {
      rt.setSessionVariant(sessionId, next);
      // The variant belongs to a model: pin the model the conversation runs on now.
      if (key && !chosen) rt.setSessionModel(sessionId, key);
    } else rt.setReasoningVariant(next);
  };

  const setOption = async (id: string, value: string) => {
    setError(null);
    setBusy(true);
    try {
      await useRuntimeStore.getState().setAcpConfigOption(sessionId ?? draftKey, id, value);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  const index = variant && variants.includes(variant) ? variants.indexOf(variant) + 1 : 0;
  return (
    <div className="lc-tool">
      <PopoverButton open={open} onClick={() => setOpen(!open)}>
        {t('lc.composer.settings.title')}
      </PopoverButton>
      <Popover open={open} onClose={close} label={t('lc.composer.settings.title')}>
        {!agentConversation ? (
          <>
            <h4>{t('lc.composer.settings.effort')}</h4>
            {variants.length === 0 ? (
              <p className="lc-muted">{t('lc.composer.settings.noReasoning')}</p>
            ) : (
              <label>
                <strong data-testid="reasoning-value">{index === 0 ? t('lc.composer.settings.modelDefault') : variantLabel(variants[index - 1])}</strong>
                <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
                  <span className="lc-muted">{t('lc.composer.settings.faster')}</span>
                  <input
                    type="range"
                    min={0}
                    max={variants.length}
                    step={1}
                    value={index}
                    aria-label={t('lc.composer.settings.effort')}
                    onChange={(e) => setVariant(Number(e.target.value))}
                  />
                  <span className="lc-muted">{t('lc.composer.settings.smarter')}</span>
                </div>
              </label>
            )}
          </>
        ) : (
          <>
            {listed.map((o) => (
              <label key={o.id} style={{ display: 'block', margin: '4px 0' }}>
                {o.name}{' '}
                <select value={o.currentValue} disabled={busy || selecting} onChange={(e) => void setOption(o.id, e.target.value)}>
                  {o.options.map((v) => (
                    <option key={v.value} value={v.value}>
                      {v.name}
                    </option>
                  ))}
                </select>
              </label>
            ))}
            {!hasThoughtLevel(options) && <p className="lc-muted">{t('lc.composer.settings.noReasoning')}</p>}
          </>
        )}
        {error && (
          <div className="lc-error" role="alert">
            {error}{' '}
            <button type="button" onClick={() => setError(null)}>
              {t('lc.composer.settings.close')}
            </button>
          </div>
        )}
      </Popover>
    </div>
  );
}
