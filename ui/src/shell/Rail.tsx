// The narrow navigation rail on the left.
import { useTranslation } from '../i18n';
import { useWorkflowWaiting } from '../workflows/runner';
import { useLocation, useNavigate } from 'react-router';
import { hostCaps } from '../bridge/host';
import { isMacUA } from '../bridge/windowHelpers';
import { startNewDraft } from '../agents/engineStore';
import { Icon, Logo } from './icons';
import { useLayoutInfo } from './layoutInfo';
import { useOverlayStore } from './overlayStore';
import { isGalaxyView, railEntries, SECTION_PATHS, sectionOf, type Section } from './sections';
import { toast } from '../base/toastStore';
import { tr } from '../i18n';
import { useUiStore } from './uiStore';
import { useUsageStore } from './usageStore';
import { ActivityPopover } from './activity/ActivityPopover';
import { useActivityStore } from './activity/activityStore';
import { usageRows } from './activity/usageRows';

const host = hostCaps;

export function openGalaxy(navigate: (to: string) => void, inGalaxy: boolean): void {
  const ui = useUiStore.getState();
  if (inGalaxy) {
    ui.setSidebarCollapsed(true);
    return;
  }
  if (!startNewDraft()) {
    toast.error(tr('session:live.placeholder.waiting'));
    return;
  }
  ui.setSidebarCollapsed(true);
  navigate('/live?vevevo');
}

// The help agent outlines rail entries by these anchors; the others use their test id.
const TOUR_ANCHORS: Record<string, string> = { 'rail-help': 'help-button', 'rail-activity': 'activity-button', 'rail-galaxy': 'personal-vevevo' };

function RailButton(props: {
  label: string;
  current?: boolean;
  onClick: () => void;
  children: React.ReactNode;
  tooltip?: string;
  narrow: boolean;
  testId: string;
}) {
  return (
    <button
      type="button"
      className="rail-button"
      aria-label={props.label}
      aria-current={props.current ? 'page' : undefined}
      data-tooltip={props.narrow ? undefined : (props.tooltip ?? props.label)}
      data-testid={props.testId}
      data-tour={TOUR_ANCHORS[props.testId] ?? props.testId}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function Rail() {
  const { t } = useTranslation(['nav', 'settings', 'session']);
  const location = useLocation();
  const navigate = useNavigate();
  const { narrow } = useLayoutInfo();
  const betaExperimentsEnabled = useUiStore((s) => s.betaExperimentsEnabled);
  const betaWorkflowsEnabled = useUiStore((s) => s.betaWorkflowsEnabled);
  const setSidebarCollapsed = useUiStore((s) => s.setSidebarCollapsed);
  const helpOpen = useOverlayStore((s) => s.helpOpen);
  const setHelpOpen = useOverlayStore((s) => s.setHelpOpen);
  const current = sectionOf(location.pathname, hostCaps.cloudWeb);
  const inGalaxy = isGalaxyView(location.pathname, location.search);
  const activityOpen = useActivityStore((s) => s.open);
  const labCap = useActivityStore((s) => s.labCap);
  const usage = useUsageStore((s) => s.usage);
  const activityHasContent = usageRows(usage).length > 0 || labCap !== null;
  const show = railEntries(host, { betaExperimentsEnabled, betaWorkflowsEnabled, activityHasContent });

  const choose = (section: Section) => {
    setSidebarCollapsed(false);
    if (section === current) return;
    if (section === 'connectors' && location.search) return;
    void navigate(SECTION_PATHS[section], { state: { keepDrawer: true } });
  };

  const entry = (section: Section, label: string, icon: string) => (
    <RailButton
      key={section}
      label={label}
      current={current === section && !inGalaxy}
      onClick={() => choose(section)}
      narrow={narrow}
      testId={`rail-${section}`}
    >
      <Icon name={icon} />
    </RailButton>
  );

  const helpShortcut = isMacUA() ? '⌘/' : 'Ctrl+/';
  return (
    <nav className="rail" aria-label={t('rail.aria')}>
      <div className="rail-strip" />
      <RailButton
        label={t('rail.galaxy')}
        current={inGalaxy}
        onClick={() => openGalaxy((to) => void navigate(to), inGalaxy)}
        narrow={narrow}
        testId="rail-galaxy"
      >
        <Logo />
      </RailButton>
      {show.home ? entry('home', t('rail.home'), 'home') : null}
      {show.agents ? entry('agents', t('rail.agents'), 'agents') : null}
      {show.connectors ? entry('connectors', t('settings:nav.connectors'), 'connectors') : null}
      {show.library ? entry('library', t('rail.library'), 'library') : null}
      {show.bench ? entry('bench', t('rail.bench'), 'bench') : null}
      {show.workflows ? <WorkflowsEntry>{entry('workflows', t('rail.workflows'), 'workflows')}</WorkflowsEntry> : null}
      <div className="rail-space" />
      {show.help ? (
        <RailButton
          label={t('session:help.title')}
          tooltip={`${t('session:help.title')} ${helpShortcut}`}
          current={helpOpen}
          onClick={() => {
            setHelpOpen(!helpOpen);
            if (narrow) setSidebarCollapsed(true);
          }}
          narrow={narrow}
          testId="rail-help"
        >
          <Icon name="help" />
        </RailButton>
      ) : null}
      {show.activity ? (
        <RailButton
          label={t('activity.title')}
          current={activityOpen}
          onClick={() => useActivityStore.getState().setOpen(!activityOpen)}
          narrow={narrow}
          testId="rail-activity"
        >
          <Icon name="activity" />
        </RailButton>
      ) : null}
      {activityOpen ? <ActivityPopover labCap={labCap} onClose={() => useActivityStore.getState().setOpen(false)} /> : null}
      {entry('settings', t('rail.settings'), 'settings')}
    </nav>
  );
}

// The Workflows item with its dot while a run waits on the person.
function WorkflowsEntry({ children }: { children: React.ReactNode }) {
  const waiting = useWorkflowWaiting();
  const { t } = useTranslation('pages');
  return (
    <>
      {children}
      {waiting ? (
        <span
          role="status"
          aria-label={t('workflows.waiting')}
          title={t('workflows.waiting')}
          data-testid="workflows-waiting"
          style={{ display: 'block', width: 8, height: 8, borderRadius: '50%', background: 'var(--accent)', margin: '-8px auto 0' }}
        />
      ) : null}
    </>
  );
}
