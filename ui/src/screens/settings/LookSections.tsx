// Appearance, Beta features and Privacy: the sections that mostly change preferences of
// this device, plus the fixed statements of where data goes.
import { useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { quamorConnectors, workspaceBase } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { isMacUA } from '../../bridge/windowHelpers';
import { SHIPPED_LANGUAGES } from '../../i18n/languages';
import { CONTENT_FONT_MAX, CONTENT_FONT_MIN, THEMES, useUiStore, ZOOM_MAX, ZOOM_MIN } from '../../shell/uiStore';
import { Card, Row, Switch } from './Card';

export function AppearanceSection() {
  const { t } = useTranslation('settings');
  const ui = useUiStore();
  const mod = isMacUA() ? '⌘' : 'Ctrl';
  const percent = Math.round(ui.zoom * 100);
  return (
    <Card title={t('page.appearance.title')}>
      <Row
        title={t('appearance.theme')}
        control={
          <span className="settings-inline" role="group" aria-label={t('appearance.theme')}>
            {THEMES.map((name) => (
              <button
                key={name}
                type="button"
                aria-pressed={ui.theme === name}
                className={ui.theme === name ? 'pressed' : ''}
                onClick={() => ui.setTheme(name)}
                data-testid={`theme-${name}`}
              >
                {t(`page.appearance.${name}`)}
              </button>
            ))}
          </span>
        }
      />
      <Row
        title={t('page.appearance.fontSize')}
        hint={t('page.appearance.fontHint')}
        control={
          <span className="settings-inline">
            <button
              type="button"
              aria-label="−"
              disabled={ui.contentFontSize <= CONTENT_FONT_MIN}
              onClick={() => ui.setContentFontSize(ui.contentFontSize - 1)}
            >
              −
            </button>
            <span data-testid="font-size">{ui.contentFontSize} px</span>
            <button
              type="button"
              aria-label="+"
              disabled={ui.contentFontSize >= CONTENT_FONT_MAX}
              onClick={() => ui.setContentFontSize(ui.contentFontSize + 1)}
            >
              +
            </button>
          </span>
        }
      />
      <Row
        title={t('language.label')}
        control={
          <select value={ui.locale} onChange={(e) => ui.setLocale(e.target.value)} data-testid="language-select">
            {SHIPPED_LANGUAGES.map((l) => (
              <option key={l.code} value={l.code}>
                {l.nativeName}
              </option>
            ))}
          </select>
        }
      />
      {hostCaps.desktopWindow ? (
        <Row
          title={t('page.appearance.zoom')}
          hint={t('page.appearance.zoomHint', { mod })}
          control={
            <span className="settings-inline">
              <button type="button" aria-label={t('page.appearance.zoomOut')} disabled={ui.zoom <= ZOOM_MIN} onClick={() => ui.zoomBy(-1)}>
                −
              </button>
              <span data-testid="zoom-value">{percent}%</span>
              <button type="button" aria-label={t('page.appearance.zoomIn')} disabled={ui.zoom >= ZOOM_MAX} onClick={() => ui.zoomBy(1)}>
                +
              </button>
              {percent !== 100 ? (
                <button type="button" onClick={ui.resetZoom}>
                  {t('page.appearance.reset')}
                </button>
              ) : null}
            </span>
          }
        />
      ) : null}
    </Card>
  );
}

// The connected-services preference lives with the cloud relay; its state is read once
// the section opens, and the switch waits until it is known.
function ConnectedServicesRow() {
  const { t } = useTranslation('settings');
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(true);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    let live = true;
    quamorConnectors<{ enabled?: boolean }>({ action: 'beta' })
      .then((a) => live && setOn(a?.enabled === true))
      .catch(() => live && setFailed(true))
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
  }, []);
  const change = async (next: boolean) => {
    setBusy(true);
    setFailed(false);
    try {
      const a = await quamorConnectors<{ enabled?: boolean }>({ action: 'beta', enabled: next });
      setOn(a?.enabled === true);
    } catch {
      setFailed(true);
    } finally {
      setBusy(false);
    }
  };
  return (
    <Row
      title={t('page.beta.services')}
      hint={t('page.beta.servicesHint')}
      control={
        <Switch on={on === true} label={t('page.beta.services')} disabled={busy || on === null} onChange={(v) => void change(v)} testId="beta-services" />
      }
    >
      {on ? <p className="muted">{t('page.beta.servicesOn')}</p> : null}
      {failed ? (
        <p className="error" role="alert">
          {t('page.beta.servicesFailed')}
        </p>
      ) : null}
    </Row>
  );
}

export function BetaSection() {
  const { t } = useTranslation('settings');
  const ui = useUiStore();
  return (
    <Card title={t('page.beta.title')} hint={t('page.beta.hint')}>
      <ConnectedServicesRow />
      <Row
        title={t('page.beta.voice')}
        hint={
          <>
            {t('page.beta.voiceHint')} <em>{t('page.beta.voiceNote')}</em>
          </>
        }
        control={<Switch on={ui.betaVoiceEnabled} label={t('page.beta.voice')} onChange={ui.setBetaVoiceEnabled} testId="beta-voice" />}
      />
      <Row
        title={t('page.beta.experiments')}
        hint={t('page.beta.experimentsHint')}
        control={<Switch on={ui.betaExperimentsEnabled} label={t('page.beta.experiments')} onChange={ui.setBetaExperimentsEnabled} testId="beta-experiments" />}
      />
      {hostCaps.desktopWindow ? (
        <Row
          title={t('page.beta.workflows')}
          hint={t('page.beta.workflowsHint')}
          control={<Switch on={ui.betaWorkflowsEnabled} label={t('page.beta.workflows')} onChange={ui.setBetaWorkflowsEnabled} testId="beta-workflows" />}
        />
      ) : null}
    </Card>
  );
}

export function PrivacySection() {
  const { t } = useTranslation('settings');
  const defaultModel = useEngineStore((s) => s.catalog.defaultModel);
  const [base, setBase] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    void workspaceBase().then((b) => live && setBase(b));
    return () => {
      live = false;
    };
  }, []);
  const model = defaultModel ? `${defaultModel.providerID}/${defaultModel.id}` : t('page.privacy.noModel');
  return (
    <Card title={t('page.privacy.title')} hint={t('page.privacy.hint')} testId="privacy-card">
      <div className="settings-columns">
        <div>
          <h3 className="settings-column-title">{t('page.privacy.staysTitle')}</h3>
          <ul className="settings-statements">
            <li className="dot-green" data-testid="privacy-workspace">
              {t('page.privacy.workspace')}
              {base ? ` (${base})` : ''}.
            </li>
            <li className="dot-green">{t('page.privacy.code')}</li>
            <li className="dot-green">{t('page.privacy.history')}</li>
            <li className="dot-green">{t('page.privacy.keys')}</li>
          </ul>
        </div>
        <div>
          <h3 className="settings-column-title">{t('page.privacy.sentTitle')}</h3>
          <ul className="settings-statements">
            <li className="dot-amber">
              <code>{model}</code>
            </li>
            <li className="dot-amber">{t('page.privacy.messages')}</li>
            <li className="dot-amber">{t('page.privacy.relay')}</li>
            <li className="dot-amber">{t('page.privacy.noBackground')}</li>
            <li className="dot-amber">{t('page.privacy.retention')}</li>
            <li className="muted">{t('page.privacy.addons')}</li>
          </ul>
        </div>
      </div>
    </Card>
  );
}
