// The settings page: one route, the section taken from the address. Switching sections
// keeps the page mounted; a section the host cannot open shows only its title and why.
import type { ComponentType } from 'react';
import { useTranslation } from '../i18n';
import { useParams } from 'react-router';
import { hostCaps } from '../bridge/host';
import { PageHeader } from '../shell/PageHeader';
import { BrowserSection } from './settings/BrowserSection';
import { ComputeSection } from './settings/ComputeSection';
import { ConnectorsSection } from './settings/ConnectorsSection';
import { GeneralSection } from './settings/GeneralSection';
import { AppearanceSection, BetaSection, PrivacySection } from './settings/LookSections';
import { MemorySection } from './settings/MemorySection';
import { ModelsSection } from './settings/ModelsSection';
import { ComputerUseSection } from './settings/ComputerUseSection';
import { RemoteSection } from './settings/RemoteSection';
import { RuntimeSection } from './settings/RuntimeSection';
import { sectionAvailable, sectionFromParam, type SettingsSection } from './settings/settingsLogic';
import './settings/settings.css';

const host = { web: hostCaps.web, cloudWeb: hostCaps.cloudWeb };

const BODIES: Record<SettingsSection, ComponentType> = {
  general: GeneralSection,
  appearance: AppearanceSection,
  models: ModelsSection,
  memory: MemorySection,
  runtime: RuntimeSection,
  connectors: ConnectorsSection,
  browser: BrowserSection,
  computer: ComputerUseSection,
  compute: ComputeSection,
  remote: RemoteSection,
  privacy: PrivacySection,
  beta: BetaSection,
};

export function SettingsScreen() {
  const { t } = useTranslation('settings');
  const params = useParams();
  const section = sectionFromParam(params.section);
  const Body = BODIES[section];
  return (
    <section className="screen settings-screen" data-screen="settings" data-section={section}>
      <PageHeader title={t(`page.sections.${section}`)} />
      <div className="settings-body">
        {!sectionAvailable(section, host) ? (
          <p className="empty-state" data-testid="settings-desktop-only">
            {t('page.desktopOnly')}
          </p>
        ) : (
          <Body />
        )}
      </div>
    </section>
  );
}
