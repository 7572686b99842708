// The model and reasoning effort of one agent, as its card offers them: "Default" keeps
// the engine's own choice; a model no longer served stays selectable with a note; an
// effort the chosen model does not have is cleared.
import { useTranslation } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { setAgentModel, setAgentVariant } from '../../bridge/commands';
import { toast } from '../../base/toastStore';
import { effortLabel, modelVariants } from './agentLogic';

export function AgentModel(props: { agent: string; model: string; variant: string; disabled: boolean; onChanged(): void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'agentsScreen' });
  const providers = useEngineStore((s) => s.catalog.providers);
  const reconnect = useEngineStore((s) => s.reconnect);
  if (providers.length === 0) return null;
  const variants = props.model ? modelVariants(props.model, providers) : null;
  const gone = !!props.model && variants === null;

  const chooseModel = async (model: string) => {
    try {
      await setAgentModel(props.agent, model);
      const next = model ? (modelVariants(model, providers) ?? []) : [];
      if (props.variant && !next.includes(props.variant)) await setAgentVariant(props.agent, '');
      await reconnect();
    } catch (e) {
      toast.error(e);
    } finally {
      props.onChanged();
    }
  };
  const chooseEffort = async (variant: string) => {
    try {
      await setAgentVariant(props.agent, variant);
      await reconnect();
    } catch (e) {
      toast.error(e);
    } finally {
      props.onChanged();
    }
  };

  return (
    <div className="agent-model" data-testid={`agent-model-${props.agent}`}>
      <span className="muted">{t('model')}</span>
      <select
        value={props.model}
        disabled={props.disabled}
        aria-label={t('model')}
        onChange={(e) => void chooseModel(e.target.value)}
        data-testid="agent-model-select"
      >
        <option value="">{t('modelDefault')}</option>
        {gone ? <option value={props.model}>{t('modelGone', { model: props.model })}</option> : null}
        {providers.map((p) => (
          <optgroup key={p.id} label={p.name}>
            {p.models.map((m) => (
              <option key={m.id} value={`${p.id}/${m.id}`}>
                {m.name}
              </option>
            ))}
          </optgroup>
        ))}
      </select>
      {variants && variants.length > 0 ? (
        <select
          value={variants.includes(props.variant) ? props.variant : ''}
          disabled={props.disabled}
          aria-label={t('effortDefault')}
          onChange={(e) => void chooseEffort(e.target.value)}
          data-testid="agent-effort-select"
        >
          <option value="">{t('effortDefault')}</option>
          {variants.map((v) => (
            <option key={v} value={v}>
              {effortLabel(v)}
            </option>
          ))}
        </select>
      ) : null}
    </div>
  );
}
