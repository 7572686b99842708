// General: the profile, the tour, the cloud card, background work, the local library,
// background review, notifications and the stall guard.
import { useEffect, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { backgroundGet, backgroundSet } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { libraryStatus } from '../../bridge/library';
import { startTour } from '../../shell/help/tourStore';
import { runLibraryExport } from '../../shell/libraryExport';
import { toast } from '../../base/toastStore';
import { FIRST_NAME_MAX, useUiStore } from '../../shell/uiStore';
import { CloudCard } from '../CloudCard';
import { Card, Row, Switch } from './Card';
import { SyncCard, UpdatesCard } from './UpdateSyncCards';
import { clampTyped, isCustomChoice, REPEAT_CHOICES, REPEAT_RANGE, SILENCE_CHOICES, SILENCE_RANGE, silenceLabel } from './settingsLogic';

const desktopWindow = hostCaps.desktopWindow;
const MIGRATION_NOTE = 'Quamor now stores projects internally.';

export function GeneralSection() {
  return (
    <>
      <ProfileCard />
      {hostCaps.cloudWeb ? null : <TourCard />}
      {desktopWindow ? <CloudCard /> : null}
      <UpdatesCard />
      {desktopWindow ? <BackgroundCard /> : null}
      {hostCaps.web ? null : <LibraryCard />}
      {hostCaps.cloudWeb ? null : <ReviewCard />}
      {desktopWindow ? <NotificationsCard /> : null}
      <StallGuardCard />
      {desktopWindow ? <SyncCard /> : null}
    </>
  );
}

function ProfileCard() {
  const { t } = useTranslation('settings');
  const firstName = useUiStore((s) => s.firstName);
  const setFirstName = useUiStore((s) => s.setFirstName);
  // The field keeps what is typed; the store keeps the tidied name.
  const [text, setText] = useState(firstName);
  return (
    <Card title={t('page.profile.title')} hint={t('page.profile.hint')}>
      <Row
        title={t('page.profile.firstName')}
        control={
          <input
            type="text"
            autoComplete="given-name"
            maxLength={FIRST_NAME_MAX}
            value={text}
            data-testid="first-name"
            onChange={(e) => {
              setText(e.target.value);
              setFirstName(e.target.value);
            }}
          />
        }
      />
    </Card>
  );
}

function TourCard() {
  const { t } = useTranslation('settings');
  const navigate = useNavigate();
  return (
    <Card title={t('general.tour.title')}>
      <Row
        title={t('page.tour.replayTitle')}
        hint={t('general.tour.body')}
        control={
          <button
            type="button"
            data-tour="tour-replay"
            onClick={() => {
              void navigate('/live');
              startTour();
            }}
          >
            {t('general.tour.replay')}
          </button>
        }
      />
    </Card>
  );
}

function BackgroundCard() {
  const { t } = useTranslation('settings');
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    backgroundGet()
      .then((v) => live && setOn(v))
      .catch((e) => live && setError(errorText(e)))
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
  }, []);
  const change = async (next: boolean) => {
    setBusy(true);
    setError(null);
    try {
      setOn(await backgroundSet(next));
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Card title={t('page.background.title')}>
      <Row
        title={t('page.background.switch')}
        hint={t('page.background.hint')}
        control={
          <Switch
            on={on === true}
            label={t('page.background.switch')}
            disabled={busy || on === null}
            onChange={(v) => void change(v)}
            testId="background-switch"
          />
        }
      >
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
      </Row>
    </Card>
  );
}

function LibraryCard() {
  const { t } = useTranslation(['settings', 'pages']);
  const [exporting, setExporting] = useState(false);
  const [saved, setSaved] = useState<string | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  useEffect(() => {
    let live = true;
    libraryStatus()
      .then((s) => live && setWarnings((s?.warnings ?? []).filter((w) => !w.startsWith(MIGRATION_NOTE))))
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, []);
  // One export at a time; the button stays disabled meanwhile and a failure is a toast.
  const runExport = async () => {
    setExporting(true);
    try {
      const done = await runLibraryExport();
      if (done) setSaved(done.directory);
    } catch (error) {
      toast.error(error);
    } finally {
      setExporting(false);
    }
  };
  return (
    <Card title={t('page.library.title')} hint={t('page.library.hint')}>
      <Row
        title={t('page.library.exportTitle')}
        hint={saved ? t('page.library.saved', { path: saved }) : undefined}
        control={
          <button type="button" disabled={exporting} onClick={() => void runExport()} data-testid="export-library">
            {exporting ? t('page.library.exporting') : t('page.library.export')}
          </button>
        }
      />
      {warnings.map((w) => (
        <p key={w} className="muted settings-status-line">
          {w}
        </p>
      ))}
    </Card>
  );
}

function ReviewCard() {
  const { t } = useTranslation('settings');
  const on = useRuntimeStore((s) => s.autoReview);
  const set = useRuntimeStore((s) => s.setAutoReview);
  return (
    <Card title={t('page.review.title')} hint={t('page.review.hint')}>
      <Row
        title={t('page.review.switch')}
        hint={t('page.review.switchHint')}
        control={<Switch on={on} label={t('page.review.switch')} onChange={set} testId="review-switch" />}
      />
    </Card>
  );
}

function NotificationsCard() {
  const { t } = useTranslation('settings');
  const on = useRuntimeStore((s) => s.turnNotify);
  const set = useRuntimeStore((s) => s.setTurnNotify);
  return (
    <Card title={t('page.notify.title')} hint={t('page.notify.hint')}>
      <Row title={t('page.notify.switch')} hint={t('page.notify.switchHint')} control={<Switch on={on} label={t('page.notify.switch')} onChange={set} />} />
    </Card>
  );
}

// A select of fixed choices with "Custom…", which shows a number field clamped into range.
function ChoiceWithCustom({
  value,
  choices,
  range,
  label,
  onChange,
  testId,
}: {
  value: number;
  choices: readonly number[];
  range: { min: number; max: number };
  label: (n: number) => string;
  onChange(n: number): void;
  testId: string;
}) {
  const { t } = useTranslation('settings');
  const [custom, setCustom] = useState(isCustomChoice(value, choices));
  const [typed, setTyped] = useState(String(value));
  return (
    <span className="settings-inline">
      <select
        data-testid={testId}
        value={custom ? 'custom' : String(value)}
        onChange={(e) => {
          if (e.target.value === 'custom') {
            setCustom(true);
            setTyped(String(value));
          } else {
            setCustom(false);
            onChange(Number(e.target.value));
          }
        }}
      >
        {choices.map((n) => (
          <option key={n} value={n}>
            {label(n)}
          </option>
        ))}
        <option value="custom">{t('page.stall.custom')}</option>
      </select>
      {custom ? (
        <input
          type="number"
          min={range.min}
          max={range.max}
          value={typed}
          data-testid={`${testId}-custom`}
          onChange={(e) => setTyped(e.target.value)}
          onBlur={() => {
            const n = clampTyped(typed, range);
            setTyped(String(n));
            onChange(n);
          }}
        />
      ) : null}
    </span>
  );
}

function StallGuardCard() {
  const { t } = useTranslation('settings');
  const guard = useRuntimeStore((s) => s.stallGuard);
  const set = useRuntimeStore((s) => s.setStallGuard);
  const hint = hostCaps.web ? `${t('page.stall.hint')} ${t('page.stall.webNote')}` : t('page.stall.hint');
  const minutes = (n: number) => {
    const l = silenceLabel(n);
    return l.unit === 'h' ? t('page.stall.hours', { count: l.value }) : t('page.stall.minutes', { count: l.value });
  };
  return (
    <Card title={t('page.stall.title')} hint={hint}>
      <Row
        title={t('page.stall.switch')}
        hint={t('page.stall.switchHint')}
        control={<Switch on={guard.enabled} label={t('page.stall.switch')} onChange={(v) => set({ enabled: v })} testId="stall-switch" />}
      />
      {guard.enabled ? (
        <>
          <Row
            title={t('page.stall.silence')}
            control={
              <span className="settings-inline">
                <Switch
                  on={guard.channelAEnabled}
                  label={t('page.stall.silenceCheck')}
                  onChange={(v) => set({ channelAEnabled: v })}
                  testId="stall-silence-check"
                />
                {guard.channelAEnabled ? (
                  <ChoiceWithCustom
                    value={guard.silenceMinutes}
                    choices={SILENCE_CHOICES}
                    range={SILENCE_RANGE}
                    label={minutes}
                    onChange={(n) => set({ silenceMinutes: n })}
                    testId="stall-silence"
                  />
                ) : null}
              </span>
            }
          />
          <Row
            title={t('page.stall.repeat')}
            control={
              <span className="settings-inline">
                <Switch on={guard.channelBEnabled} label={t('page.stall.repeatCheck')} onChange={(v) => set({ channelBEnabled: v })} />
                {guard.channelBEnabled ? (
                  <ChoiceWithCustom
                    value={guard.repeatThreshold}
                    choices={REPEAT_CHOICES}
                    range={REPEAT_RANGE}
                    label={(n) => t('page.stall.times', { count: n })}
                    onChange={(n) => set({ repeatThreshold: n })}
                    testId="stall-repeat"
                  />
                ) : null}
              </span>
            }
          />
        </>
      ) : null}
    </Card>
  );
}
