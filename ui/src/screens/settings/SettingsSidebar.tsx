// The sidebar's settings column: the sections this host can open, in display order.
import { useTranslation } from '../../i18n';
import { NavLink } from 'react-router';
import { hostCaps } from '../../bridge/host';
import { visibleSections } from './settingsLogic';

export function SettingsSidebar() {
  const { t } = useTranslation('settings');
  return (
    <nav className="settings-nav" aria-label={t('page.sectionsLabel')} data-testid="settings-nav">
      {visibleSections({ web: hostCaps.web, cloudWeb: hostCaps.cloudWeb }).map((key) => (
        <NavLink key={key} to={`/settings/${key}`} data-tour={`nav-settings-${key}`} className={({ isActive }) => (isActive ? 'active' : '')}>
          {t(`page.sections.${key}`)}
        </NavLink>
      ))}
    </nav>
  );
}
