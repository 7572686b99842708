// Compute: the person's SSH machines with their probes and Slurm queues, and Modal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import {
  addComputeMachine,
  computeCancel,
  computeJobs,
  computeMachines,
  computeProbe,
  listSshHosts,
  modalStatus,
  removeComputeMachine,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { useSshStore } from '../../shell/sshStore';
import { Card, Dot, Row } from './Card';
import { formatBytes, mibToGb, probeChips, type Chip, type Probe } from './settingsLogic';

interface Job {
  id: string;
  state: string;
  name: string;
  time: string;
  partition: string;
}

type ProbeState = { kind: 'loading' } | { kind: 'done'; probe: Probe };
type QueueState = { kind: 'loading' } | { kind: 'failed' } | { kind: 'done'; jobs: Job[] };

export function ComputeSection() {
  return (
    <>
      <MachinesCard />
      <ModalCard />
    </>
  );
}

function MachinesCard() {
  const { t } = useTranslation('settings');
  const [machines, setMachines] = useState<{ host: string; label: string | null }[] | null>(null);
  const [hosts, setHosts] = useState<string[]>([]);
  const [probes, setProbes] = useState<Record<string, ProbeState>>({});
  const [queues, setQueues] = useState<Record<string, QueueState>>({});
  const [open, setOpen] = useState<Record<string, boolean>>({});
  const [text, setText] = useState('');
  const [adding, setAdding] = useState(false);
  const [addError, setAddError] = useState<string | null>(null);
  const sessions = useSshStore((s) => s.sessions);
  const sharing = useSshStore((s) => s.sharingSupported);
  const connected = Object.values(sessions)
    .filter((s) => s.status === 'connected')
    .map((s) => s.host)
    .sort()
    .join('\n');

  const readQueue = useCallback(async (host: string) => {
    setQueues((q) => ({ ...q, [host]: { kind: 'loading' } }));
    try {
      const jobs = (await computeJobs(host)) as Job[];
      setQueues((q) => ({ ...q, [host]: { kind: 'done', jobs } }));
    } catch {
      setQueues((q) => ({ ...q, [host]: { kind: 'failed' } }));
    }
  }, []);

  const probe = useCallback(
    async (host: string) => {
      setProbes((p) => ({ ...p, [host]: { kind: 'loading' } }));
      let result: Probe;
      try {
        result = (await computeProbe(host)) as unknown as Probe;
      } catch (e) {
        result = {
          reachable: false,
          message: errorText(e),
          needs_sign_in: false,
          cores: null,
          load1: null,
          mem_total_bytes: null,
          mem_avail_bytes: null,
          gpus: [],
          disk_free_bytes: null,
          disk_total_bytes: null,
          slurm: null,
        };
      }
      // A machine that asks for a sign-in again has no live shared connection left.
      if (result.needs_sign_in && useSshStore.getState().sessions[host]) void useSshStore.getState().disconnect(host);
      setProbes((p) => ({ ...p, [host]: { kind: 'done', probe: result } }));
      if (result.reachable && result.slurm) {
        setOpen((o) => ({ ...o, [host]: true }));
        void readQueue(host);
      }
    },
    [readQueue],
  );

  const readMachines = useCallback(async () => {
    const list = await computeMachines().catch(() => []);
    setMachines(list);
    for (const m of list) void probe(m.host);
  }, [probe]);

  useEffect(() => {
    if (!hostCaps.desktopWindow) return;
    void listSshHosts()
      .then(setHosts)
      .catch(() => undefined);
    void readMachines();
  }, [readMachines]);
  // Every change in the set of connected sessions probes the machines again.
  const firstSessions = useRef(true);
  useEffect(() => {
    if (firstSessions.current) {
      firstSessions.current = false;
      return;
    }
    if (hostCaps.desktopWindow) void readMachines();
  }, [connected, readMachines]);

  if (!hostCaps.desktopWindow) {
    return <Card title={t('page.compute.title')} hint={t('page.desktopApp')} />;
  }

  const add = async () => {
    const host = text.trim();
    if (!host) return;
    setAdding(true);
    setAddError(null);
    try {
      await addComputeMachine(host);
      setText('');
      await readMachines();
    } catch (e) {
      setAddError(errorText(e));
    } finally {
      setAdding(false);
    }
  };
  const remove = async (host: string) => {
    try {
      await removeComputeMachine(host);
      setMachines((m) => (m ?? []).filter((x) => x.host !== host));
    } catch (e) {
      toast.error(`${t('page.compute.removeFailed')}: ${errorText(e)}`);
    }
  };
  const chipText = (c: Chip) =>
    c.kind === 'cores'
      ? t('page.compute.cores', { count: c.count })
      : c.kind === 'memory'
        ? c.size
        : c.kind === 'gpus'
          ? c.name
            ? `${c.count}× ${c.name}`
            : t('page.compute.gpus', { count: c.count })
          : c.kind === 'free'
            ? t('page.compute.free', { size: c.size })
            : c.text;

  return (
    <Card title={t('page.compute.title')} hint={t('page.compute.hint')} testId="compute-card">
      {machines && machines.length === 0 ? <p className="muted">{t('page.compute.empty')}</p> : null}
      {(machines ?? []).map((m) => {
        const state = probes[m.host];
        const p = state?.kind === 'done' ? state.probe : null;
        const tone = !p ? 'grey' : p.reachable ? 'green' : 'red';
        const signedIn = sessions[m.host]?.status === 'connected';
        const summary = !p
          ? t('page.compute.checking')
          : p.reachable
            ? [...(signedIn ? [t('page.compute.signedIn')] : []), ...probeChips(p).map(chipText)].join(' · ')
            : p.needs_sign_in
              ? sharing === false
                ? t('page.compute.noSharing')
                : t('page.compute.signIn')
              : p.message || t('page.compute.unreachable');
        const maySignIn = !!p && !p.reachable && p.needs_sign_in && sharing === true && !signedIn;
        const expanded = !!open[m.host];
        return (
          <Row
            key={m.host}
            testId={`machine-${m.host}`}
            title={
              <span className="settings-inline">
                <button
                  type="button"
                  className="icon-button"
                  aria-label={expanded ? t('page.compute.collapse') : t('page.compute.expand')}
                  onClick={() => setOpen((o) => ({ ...o, [m.host]: !expanded }))}
                >
                  {expanded ? '▾' : '▸'}
                </button>
                <Dot tone={tone} />
                <span>{m.label || m.host}</span>
                {m.label ? <small className="muted">{m.host}</small> : null}
              </span>
            }
            hint={<span data-testid="machine-summary">{summary}</span>}
            control={
              <span className="settings-inline">
                {maySignIn ? (
                  <button type="button" data-testid="machine-sign-in" onClick={() => void useSshStore.getState().connect(m.host)}>
                    {t('page.compute.signInButton')}
                  </button>
                ) : null}
                {signedIn ? (
                  <button
                    type="button"
                    title={t('page.compute.signOutHint')}
                    data-testid="machine-sign-out"
                    onClick={() =>
                      void useSshStore
                        .getState()
                        .disconnect(m.host)
                        .then(() => probe(m.host))
                    }
                  >
                    {t('page.compute.signOut')}
                  </button>
                ) : null}
                <button type="button" title={t('page.compute.reprobe')} aria-label={t('page.compute.reprobe')} onClick={() => void probe(m.host)}>
                  ↻
                </button>
                <button type="button" title={t('page.compute.remove')} aria-label={t('page.compute.remove')} onClick={() => void remove(m.host)}>
                  ✕
                </button>
              </span>
            }
          >
            {expanded && p?.reachable ? (
              p.slurm ? (
                <Queue state={queues[m.host]} host={m.host} onCancelled={() => void readQueue(m.host)} />
              ) : (
                <Usage probe={p} />
              )
            ) : null}
          </Row>
        );
      })}
      <form
        className="settings-inline"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          type="text"
          list="ssh-hosts"
          value={text}
          data-testid="machine-host"
          placeholder={hosts.length ? t('page.compute.placeholderHosts', { count: hosts.length }) : t('page.compute.placeholder')}
          onChange={(e) => setText(e.target.value)}
        />
        <datalist id="ssh-hosts">
          {hosts.map((h) => (
            <option key={h} value={h} />
          ))}
        </datalist>
        <button type="submit" disabled={adding || !text.trim()} data-testid="machine-add">
          {adding ? t('page.compute.adding') : t('page.compute.add')}
        </button>
      </form>
      {addError ? (
        <p className="error" role="alert">
          {addError}
        </p>
      ) : null}
    </Card>
  );
}

function Usage({ probe }: { probe: Probe }) {
  const { t } = useTranslation('settings');
  const used = probe.mem_total_bytes !== null && probe.mem_avail_bytes !== null ? probe.mem_total_bytes - probe.mem_avail_bytes : null;
  return (
    <ul className="settings-usage">
      <li>
        {t('page.compute.load')}: {probe.load1 !== null ? probe.load1.toFixed(2) : '?'} / {probe.cores ?? '?'}
      </li>
      <li>
        {t('page.compute.memory')}: {formatBytes(used)} / {formatBytes(probe.mem_total_bytes)}
      </li>
      {probe.gpus.map((g, i) => (
        <li key={i}>
          {g.name}: {g.util_pct}% · {mibToGb(g.mem_used_mib)} / {mibToGb(g.mem_total_mib)} GB
        </li>
      ))}
      <li>
        {t('page.compute.disk')}: {t('page.compute.free', { size: formatBytes(probe.disk_free_bytes) })} / {formatBytes(probe.disk_total_bytes)}
      </li>
    </ul>
  );
}

function Queue({ state, host, onCancelled }: { state: QueueState | undefined; host: string; onCancelled(): void }) {
  const { t } = useTranslation('settings');
  if (!state || state.kind === 'loading') return <p className="muted">{t('page.compute.queueReading')}</p>;
  if (state.kind === 'failed') return <p className="muted">{t('page.compute.queueFailed')}</p>;
  if (!state.jobs.length) return <p className="muted">{t('page.compute.queueEmpty')}</p>;
  const cancel = async (id: string) => {
    try {
      await computeCancel(host, id);
      toast.success(t('page.compute.cancelled', { id }));
      onCancelled();
    } catch (e) {
      toast.error(`${t('page.compute.cancelFailed', { id })}: ${errorText(e)}`);
    }
  };
  return (
    <ul className="settings-usage">
      {state.jobs.map((j) => (
        <li key={j.id}>
          <code>{j.id}</code> <span className={`job-state job-${j.state.toLowerCase()}`}>{j.state}</span> {j.name} {j.time} {j.partition}{' '}
          <button type="button" aria-label={t('page.compute.cancelJob', { id: j.id })} onClick={() => void cancel(j.id)}>
            ✕
          </button>
        </li>
      ))}
    </ul>
  );
}

function ModalCard() {
  const { t } = useTranslation('settings');
  const [status, setStatus] = useState<Awaited<ReturnType<typeof modalStatus>>>(null);
  const [reading, setReading] = useState(true);
  const read = useCallback(async () => {
    setReading(true);
    setStatus(await modalStatus());
    setReading(false);
  }, []);
  useEffect(() => {
    void read();
  }, [read]);
  if (!hostCaps.desktopWindow) return <Card title={t('page.modal.title')} hint={t('page.desktopApp')} />;
  const ready = !!status?.installed && status.authenticated;
  const tone = ready ? 'green' : status?.installed ? 'amber' : 'grey';
  const word = ready
    ? status?.version
      ? `${t('page.modal.ready')} · ${status.version}`
      : t('page.modal.ready')
    : status?.installed
      ? t('page.modal.unauthenticated')
      : t('page.modal.missing');
  return (
    <Card
      title={t('page.modal.title')}
      hint={t('page.modal.hint')}
      testId="modal-card"
      action={
        <button type="button" disabled={reading} onClick={() => void read()}>
          {t('page.recheck')}
        </button>
      }
    >
      <Row
        title={
          <span className="settings-inline" data-testid="modal-state">
            <Dot tone={tone} />
            {word}
          </span>
        }
        hint={status?.hint ?? undefined}
      >
        {ready ? (
          <p className="muted">
            {t('page.modal.use1')} <code>modal-run</code> {t('page.modal.use2')}
          </p>
        ) : null}
      </Row>
    </Card>
  );
}
