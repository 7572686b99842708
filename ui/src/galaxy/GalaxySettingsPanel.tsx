// The galaxy's settings panel: each switch is stored at once and applies to every galaxy
// of the window; "Replay" plays the opening again and "Start" begins the guided tour.
import { useTranslation } from '../i18n';
import { useGalaxySettings } from './settingsStore';
import type { GalaxySettings } from './viewLogic';

const SWITCHES: [Exclude<keyof GalaxySettings, 'swipe'>, 'night' | 'bang' | 'twinkle' | 'lines' | 'searchSetting' | 'time' | 'names' | 'captureSetting'][] = [
  ['night', 'night'],
  ['bang', 'bang'],
  ['twinkle', 'twinkle'],
  ['lines', 'lines'],
  ['search', 'searchSetting'],
  ['time', 'time'],
  ['names', 'names'],
  ['capture', 'captureSetting'],
];

export function GalaxySettingsPanel({ onTour }: { onTour: () => void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'galaxy.view' });
  const settings = useGalaxySettings((s) => s.settings);
  const set = useGalaxySettings((s) => s.set);
  return (
    <div className="galaxy-settings" role="group" aria-label={t('settings')} data-testid="galaxy-settings">
      {SWITCHES.map(([key, label]) => (
        <label key={key}>
          <input type="checkbox" checked={settings[key]} onChange={(e) => set(key, e.target.checked)} />
          {t(label)}
          {key === 'bang' ? (
            <button type="button" className="link" onClick={() => useGalaxySettings.getState().playAgain()}>
              {t('replay')}
            </button>
          ) : null}
        </label>
      ))}
      <div className="galaxy-settings-row">
        {t('tour')}{' '}
        <button type="button" onClick={onTour}>
          {t('start')}
        </button>
      </div>
      <div className="galaxy-settings-row">
        {t('swipe')}{' '}
        <select value={settings.swipe} onChange={(e) => set('swipe', e.target.value === 'zoom' ? 'zoom' : 'orbit')}>
          <option value="orbit">{t('turn')}</option>
          <option value="zoom">{t('zoom')}</option>
        </select>
      </div>
    </div>
  );
}
