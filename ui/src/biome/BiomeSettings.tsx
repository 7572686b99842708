// The biome page's Settings tab: members and invitations, the brain switch and its
// maintenance model, where the biome lives, and the danger zone with its typed-name
// confirmation.
import { useEffect, useRef, useState } from 'react';
import { knownKey, useTranslation } from '../i18n';
import { useRuntimeStore } from '../agents/runtimeStore';
import { biomeCloudStatus, biomeRequest, type BiomeCloud, type ProjectRecord } from '../bridge/commands';
import { biomeErrorText } from '../bridge/errors';
import { hostCaps } from '../bridge/host';
import { useAccessStore } from '../shell/access';
import { useUiStore } from '../shell/uiStore';
import { Frame } from './SourceDialogs';
import { CLOUD_REASONS, confirmMatches, dangerOf, labDefault, roleOf, ROLES, type BiomeData, type Member } from './pageLogic';

export function SettingsTab({ project, linked, lab, data }: { project: ProjectRecord; linked: boolean; lab: boolean; data: BiomeData }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.settings' });
  const { t: tt } = useTranslation();
  const reasonText = (reason: string) => {
    const known = knownKey(CLOUD_REASONS, reason);
    return known ? t(`reasons.${known}`) : reason;
  };
  const readOnly = useAccessStore((s) => s.webReadOnly);
  const [cloud, setCloud] = useState<BiomeCloud | null>(null);
  const [cloudError, setCloudError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [actionError, setActionError] = useState<string | null>(null);
  const [dangerError, setDangerError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);

  useEffect(() => {
    let live = true;
    biomeCloudStatus(project.id).then(
      (answer) => live && setCloud(answer),
      (e: unknown) => live && setCloudError(biomeErrorText(e, tt)),
    );
    return () => {
      live = false;
    };
  }, [project.id, tt]);

  const role = roleOf(data.members);
  const admin = role === 'admin';
  const brainKnown = data.brain !== null;
  const brainControl = linked && admin && !readOnly && brainKnown && !busy;

  // Runs one change of the biome; the page reloads after success, a failure is shown.
  async function change(request: { action: string; [key: string]: unknown }, after?: () => void) {
    setBusy(true);
    setActionError(null);
    try {
      await biomeRequest(project.id, request);
      after?.();
      data.reload();
    } catch (e) {
      setActionError(biomeErrorText(e, tt));
    } finally {
      setBusy(false);
    }
  }

  const danger = dangerOf({ cloud, lastError: data.error, members: data.members });
  const deleteAllowed = !linked || admin;
  const dangerEnabled = danger.action === 'remove' ? !readOnly && !busy : danger.action === 'delete' ? !readOnly && deleteAllowed && !busy : false;

  return (
    <div className="biome-settings" data-testid="biome-settings">
      {lab ? (
        <section className="biome-card">
          <h3>{t('members')}</h3>
          <Members project={project} linked={linked} data={data} admin={admin && !readOnly} busy={busy} change={change} />
        </section>
      ) : null}
      <section className="biome-card">
        <h3>{t('features')}</h3>
        <div className="biome-feature">
          <div>
            <strong>{t('brain')}</strong>
            <p className="muted">{linked ? t('brainHint') : t('brainNeedsCloud')}</p>
          </div>
          <label className="biome-switch" data-tour="biome-brain-switch">
            <input
              type="checkbox"
              role="switch"
              aria-label={t('brainState', { state: data.brain?.enabled ? t('on') : t('off') })}
              checked={!!data.brain?.enabled}
              disabled={!brainControl}
              onChange={(e) => void change({ action: 'brainEnable', on: e.target.checked })}
            />
            <span>{data.brain?.enabled ? t('on') : t('off')}</span>
          </label>
        </div>
        {data.brain && data.brain.models.length > 0 && !hostCaps.cloudWeb ? (
          <div className="biome-feature">
            <div>
              <strong>{t('model')}</strong>
              <p className="muted">{t('modelHint')}</p>
            </div>
            <select
              aria-label={t('model')}
              data-tour="biome-maintenance-model"
              value={data.brain.chosen ?? ''}
              disabled={!brainControl}
              onChange={(e) => void change({ action: 'brainModel', model: e.target.value === '' ? null : e.target.value })}
            >
              <option value="">{t('labDefault', { name: labDefault(data.brain.models)?.name ?? '' })}</option>
              {data.brain.models.map((m) => (
                <option key={m.id} value={m.id}>
                  {m.name}
                </option>
              ))}
            </select>
          </div>
        ) : null}
        <div className="biome-feature">
          <div>
            <strong>{t('agents')}</strong>
          </div>
          <span className="settings-badge">{t('comingSoon')}</span>
        </div>
        {actionError ? (
          <p className="biome-alert" role="alert">
            {actionError}
          </p>
        ) : null}
      </section>
      {cloudError ? (
        <p className="biome-alert" role="alert">
          {cloudError}
        </p>
      ) : null}
      {cloud ? (
        <section className="biome-card" data-testid="biome-cloud">
          <h3>{t('cloud')}</h3>
          <p className={cloud.linked && !cloud.reason ? 'biome-ok' : ''}>
            {cloud.linked && !cloud.reason ? <span aria-hidden="true">✓ </span> : null}
            {cloud.linked
              ? cloud.reason
                ? t('cloudPaused', { reason: reasonText(cloud.reason) })
                : t('cloudLinked')
              : cloud.reason
                ? t('cloudLocal', { reason: reasonText(cloud.reason) })
                : t('cloudLocalPlain')}
          </p>
        </section>
      ) : null}
      <section className="biome-card biome-danger" data-testid="biome-danger">
        <h3>{t('danger')}</h3>
        {danger.note ? <p className="muted">{t(`dangerNote.${danger.note}`)}</p> : null}
        <button type="button" className="danger" disabled={!dangerEnabled} onClick={() => setConfirming(true)} data-testid="biome-danger-button">
          {danger.action === 'remove' ? t('remove') : t('delete')}
        </button>
        {danger.action === 'delete' && linked && !admin ? <p className="muted">{tt('session:biome.errors.notAdmin')}</p> : null}
        {dangerError ? (
          <p className="biome-alert" role="alert">
            {dangerError}
          </p>
        ) : null}
      </section>
      {confirming && danger.action !== 'none' ? (
        <ConfirmDanger
          project={project}
          action={danger.action}
          linked={linked}
          onClose={() => setConfirming(false)}
          onConfirm={async () => {
            setConfirming(false);
            setBusy(true);
            setDangerError(null);
            try {
              const store = useRuntimeStore.getState();
              await (danger.action === 'remove' ? store.removeBiomeCopy(project) : store.deleteBiome(project));
            } catch (e) {
              setDangerError(biomeErrorText(e, tt));
            } finally {
              setBusy(false);
            }
          }}
        />
      ) : null}
    </div>
  );
}

function Members({
  project,
  linked,
  data,
  admin,
  busy,
  change,
}: {
  project: ProjectRecord;
  linked: boolean;
  data: BiomeData;
  admin: boolean;
  busy: boolean;
  change(request: { action: string; [key: string]: unknown }, after?: () => void): Promise<void>;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.settings' });
  const firstName = useUiStore((s) => s.firstName);
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<string>('editor');
  const roleName = (r: string) => {
    const role = knownKey(ROLES, r);
    return role ? t(`roles.${role}`) : r;
  };
  const unreachable = !linked || (!!data.error && data.error.includes('not connected to this account'));
  if (unreachable) {
    return (
      <ul className="biome-members">
        <li>
          <span>{firstName || t('you')}</span>
        </li>
        <li>
          <button type="button" data-tour="biome-invite" disabled>
            {t('invite')}
          </button>
          <span className="settings-badge">{t('comingSoon')}</span>
        </li>
      </ul>
    );
  }
  const nameOf = (m: Member) => (m.user_id && m.user_id === data.members?.userId ? t('you') : m.email || t('member'));
  return (
    <>
      <ul className="biome-members" data-testid="biome-members">
        {(data.members?.members ?? []).map((m) => (
          <li key={m.user_id || m.email}>
            <span className="biome-member-name">{nameOf(m)}</span>
            {admin ? (
              <>
                <select
                  aria-label={t('roleFor', { name: nameOf(m) })}
                  value={m.role}
                  disabled={busy}
                  onChange={(e) => void change({ action: 'changeRole', userId: m.user_id, role: e.target.value })}
                >
                  {ROLES.map((r) => (
                    <option key={r} value={r}>
                      {roleName(r)}
                    </option>
                  ))}
                </select>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => {
                    if (window.confirm(t('removeMemberConfirm', { name: nameOf(m) }))) void change({ action: 'removeMember', userId: m.user_id });
                  }}
                >
                  {t('removeMember')}
                </button>
              </>
            ) : (
              <span className="muted">{roleName(m.role)}</span>
            )}
          </li>
        ))}
      </ul>
      {admin ? (
        <form
          className="biome-invite"
          data-tour="biome-invite"
          onSubmit={(e) => {
            e.preventDefault();
            const trimmed = email.trim();
            if (!trimmed) return;
            void change({ action: 'invite', email: trimmed, role }, () => setEmail(''));
          }}
        >
          <input
            type="email"
            required
            aria-label={t('email')}
            placeholder={t('email')}
            value={email}
            disabled={busy}
            onChange={(e) => setEmail(e.target.value)}
          />
          <select aria-label={t('inviteRole')} value={role} disabled={busy} onChange={(e) => setRole(e.target.value)}>
            {ROLES.map((r) => (
              <option key={r} value={r}>
                {roleName(r)}
              </option>
            ))}
          </select>
          <button type="submit" disabled={busy} data-biome={project.id}>
            {t('invite')}
          </button>
        </form>
      ) : null}
    </>
  );
}

function ConfirmDanger({
  project,
  action,
  linked,
  onClose,
  onConfirm,
}: {
  project: ProjectRecord;
  action: 'remove' | 'delete';
  linked: boolean;
  onClose(): void;
  onConfirm(): Promise<void>;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.settings' });
  const [typed, setTyped] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const name = project.name;
  const title = action === 'remove' ? t('removeTitle', { name }) : linked ? t('deleteLinkedTitle', { name }) : t('deleteLocalTitle', { name });
  const body =
    action === 'remove'
      ? t('removeBody')
      : linked
        ? t('deleteLinkedBody')
        : project.importMode === 'in-place'
          ? t('deleteInPlaceBody', { path: project.path })
          : t('deleteLocalBody');
  return (
    <Frame title={title} onClose={onClose} role="alertdialog">
      <p>{body}</p>
      <label className="biome-confirm-label">
        {t('typeToConfirm', { text: name })}
        <input ref={field} value={typed} onChange={(e) => setTyped(e.target.value)} data-testid="biome-confirm-field" />
      </label>
      <div className="biome-modal-actions">
        <button type="button" onClick={onClose}>
          {t('cancel')}
        </button>
        <button type="button" className="danger" disabled={!confirmMatches(typed, name)} onClick={() => void onConfirm()} data-testid="biome-confirm">
          {action === 'remove' ? t('remove') : t('delete')}
        </button>
      </div>
    </Frame>
  );
}
