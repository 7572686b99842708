// The rail's Activity popover: the lab's AI plan, the workbench's agent usage, and on the
// desktop the memory and processes of everything the application started and the SSH hosts.
// Each line opens a detail page inside the popover. The keep-awake line of other platforms
// does not exist on Linux.
import { useEffect, useRef, useState } from 'react';
import { Spinner } from '../../base/motion';
import { useTranslation, type BoundTranslate } from '../../i18n';
import { hostCaps } from '../../bridge/host';
import { appPorts } from '../ports';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { useUsageStore } from '../usageStore';
import { useActivityStore, hostDot, orderedHosts, ACTIVITY_REFRESH_MS } from './activityStore';
import { duration, labReset, memory, percent, percentTone, usageFigure, windowLabel } from './formats';
import { busiestWindow, spendList, usageRows, type PlanWindow, type UsageRow } from './usageRows';
import './activity.css';

export const USAGE_MODE_KEY = 'vexa.usage.mode.v1';
type Page = 'main' | 'usage' | 'resources' | 'hosts';

function readMode(): 'detailed' | 'compact' {
  try {
    return localStorage.getItem(USAGE_MODE_KEY) === 'compact' ? 'compact' : 'detailed';
  } catch {
    return 'detailed';
  }
}

function Bar({ value }: { value: number }) {
  const v = percent(value);
  return (
    <span className="activity-bar" data-tone={percentTone(v)}>
      <span style={{ width: `${v}%` }} />
      <em>{v} %</em>
    </span>
  );
}

export function ActivityPopover({ labCap, onClose }: { labCap?: { usedPercent: number; resetsAt: string } | null; onClose: () => void }) {
  const { t, i18n } = useTranslation('session');
  const [page, setPage] = useState<Page>('main');
  const [mode, setMode] = useState(readMode);
  const [now, setNow] = useState(Date.now());
  const opener = useRef<Record<string, HTMLButtonElement | null>>({});
  const summary = useUsageStore((s) => s.usage);
  const { resources, hosts, sessions, probes } = useActivityStore();
  const rows = usageRows(summary);
  const conversations = useRuntimeStore((s) => s.sessions);
  const spend = spendList(summary, (id) => conversations.find((c) => c.id === id)?.title || null);

  useEffect(() => {
    if (!hostCaps.desktop) return;
    const refresh = () => void useActivityStore.getState().refresh();
    refresh();
    const timer = setInterval(refresh, ACTIVITY_REFRESH_MS);
    window.addEventListener('focus', refresh);
    const clock = setInterval(() => setNow(Date.now()), 60_000);
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => {
      clearInterval(timer);
      clearInterval(clock);
      window.removeEventListener('focus', refresh);
      window.removeEventListener('keydown', onKey);
    };
  }, [onClose]);

  const back = (from: Page) => {
    setPage('main');
    requestAnimationFrame(() => opener.current[from]?.focus());
  };
  const line = (to: Page, label: string, value: React.ReactNode) => (
    <button type="button" className="activity-line" ref={(el) => void (opener.current[to] = el)} onClick={() => setPage(to)}>
      <span>{label}</span>
      <span className="activity-value">{value}</span>
      <span aria-hidden>›</span>
    </button>
  );
  const rowFigure = (row: UsageRow) => {
    const busiest = busiestWindow(row.windows);
    if (busiest) return <Bar value={busiest.usedPercent} />;
    return usageFigure(row.today, t('status.usage.tokens')) ?? usageFigure(row.week, t('status.usage.tokens'));
  };
  const reset = labCap ? labReset(labCap.resetsAt, i18n.language) : null;

  const header = (from: Page, title: string, extra?: React.ReactNode) => (
    <div className="activity-header">
      <button type="button" onClick={() => back(from)}>
        ‹ {t('activity.back')}
      </button>
      <h3>{title}</h3>
      {extra}
    </div>
  );

  const windowLine = (w: PlanWindow) => {
    const old = w.asOf ? now - Date.parse(w.asOf) : 0;
    return (
      <li key={`${w.minutes}-${w.label ?? ''}`}>
        <span>{w.label ?? windowLabel(w.minutes)}</span> <Bar value={w.usedPercent} />
        {old >= 5 * 60_000 ? <small> {t('status.usage.asOf', { age: duration(old) })}</small> : null}
      </li>
    );
  };

  return (
    <div className="activity-popover" role="dialog" aria-label={t('activity.title')}>
      {page === 'main' ? (
        <>
          {rows.length > 0 || labCap ? <h3>{t('status.usage.title')}</h3> : null}
          {labCap ? (
            <div className="activity-lab">
              <span>{t('status.labAi.label')}</span> <strong data-tone={percentTone(labCap.usedPercent)}>{labCap.usedPercent} %</strong>{' '}
              {t('status.labAi.used')}
              {reset ? <p>{t('status.labAi.resets', { month: reset.month, count: reset.days })}</p> : null}
            </div>
          ) : null}
          {rows.map((row, i) => (
            <div key={i}>{line('usage', t('status.usage.workbench'), rowFigure(row))}</div>
          ))}
          {hostCaps.desktop ? (
            <>
              {rows.length > 0 ? <hr /> : null}
              <h3>{t('activity.computer')}</h3>
              {line(
                'resources',
                t('status.resources.title'),
                resources ? `${memory(resources.memoryBytes)} · ${t('status.resources.count', { count: resources.processCount })}` : '',
              )}
              {line('hosts', t('status.hosts.title'), t('status.hosts.count', { count: hosts?.length ?? 0 }))}
            </>
          ) : null}
        </>
      ) : null}
      {page === 'usage' ? (
        <>
          {header(
            'usage',
            t('status.usage.title'),
            <button type="button" aria-label={t('status.usage.refresh')} onClick={() => void useUsageStore.getState().refresh()}>
              ↻
            </button>,
          )}
          <div className="activity-switch" role="radiogroup">
            {(['detailed', 'compact'] as const).map((m) => (
              <button
                key={m}
                type="button"
                role="radio"
                aria-checked={mode === m}
                title={t(`status.usage.${m}Hint`)}
                onClick={() => {
                  setMode(m);
                  try {
                    localStorage.setItem(USAGE_MODE_KEY, m);
                  } catch {
                    // The choice lasts as long as the page.
                  }
                }}
              >
                {t(`status.usage.${m}`)}
              </button>
            ))}
          </div>
          {rows.map((row, i) => {
            const busiest = busiestWindow(row.windows);
            const soonest = row.windows.filter((w) => w.resetsAt).sort((a, b) => Date.parse(a.resetsAt ?? '') - Date.parse(b.resetsAt ?? ''))[0];
            return (
              <div key={i} className="activity-row">
                <strong>
                  {t('status.usage.workbench')}
                  {row.windows.find((w) => w.planType)?.planType ? ` · ${row.windows.find((w) => w.planType)?.planType}` : ''}
                </strong>
                {row.windows.length > 0 ? (
                  <ul>
                    {mode === 'compact' && busiest ? windowLine(busiest) : null}
                    {mode === 'detailed' && soonest?.resetsAt ? (
                      <li>{t('status.usage.resetsIn', { duration: duration(Date.parse(soonest.resetsAt) - now) })}</li>
                    ) : null}
                    {mode === 'detailed' ? row.windows.map(windowLine) : null}
                  </ul>
                ) : (
                  <ul>
                    <li>
                      {t('status.usage.today')}: {usageFigure(row.today, t('status.usage.tokens')) ?? '—'}
                    </li>
                    <li>7d: {usageFigure(row.sevenDay, t('status.usage.tokens')) ?? '—'}</li>
                    <li>
                      {t('status.usage.week')}: {usageFigure(row.week, t('status.usage.tokens')) ?? '—'}
                    </li>
                  </ul>
                )}
                {row.planError ? <p className="activity-warning">{row.planError}</p> : null}
              </div>
            );
          })}
          <ul className="activity-spend">
            {spend
              .map((s) => ({ s, figure: usageFigure(s.week, t('status.usage.tokens')) }))
              .filter((x) => x.figure)
              .slice(0, 5)
              .map(({ s, figure }) => (
                <li key={s.id}>
                  <span>{s.title || s.id}</span> <span>{figure}</span>
                </li>
              ))}
          </ul>
        </>
      ) : null}
      {page === 'resources' ? (
        <>
          {header(
            'resources',
            resources ? `${memory(resources.memoryBytes)} · ${t('status.resources.count', { count: resources.processCount })}` : t('status.resources.title'),
          )}
          <ul className="activity-groups">
            {(resources?.groups ?? []).map((g) => (
              <li key={`${g.kind}-${g.id}`} data-kind={g.kind}>
                <span>{g.kind === 'app' ? t('status.resources.app') : g.label || (g.kind === 'terminal' ? t('status.resources.terminal') : g.id)}</span>
                {g.cpuPercent >= 1 ? <small> {t('status.resources.cpu', { n: Math.round(g.cpuPercent) })}</small> : null}
                <span className="activity-value">{memory(g.memoryBytes)}</span>
              </li>
            ))}
          </ul>
          <p className="activity-note">{t('status.resources.note')}</p>
        </>
      ) : null}
      {page === 'hosts' ? (
        <>
          {header('hosts', t('status.hosts.title'), <small>{t('status.hosts.hint')}</small>)}
          {!hosts || hosts.length === 0 ? (
            <p>{t('status.hosts.empty')}</p>
          ) : (
            <ul className="activity-hosts">
              {orderedHosts(hosts, sessions).map((host) => {
                const probe = probes[host];
                let detail = '';
                if (probe?.state === 'done' && probe.answer.reachable === true) detail = probeLine(probe.answer, t);
                else if (probe?.state === 'done') detail = (probe.answer.message as string) || t('status.hosts.unreachable');
                else if (probe?.state === 'failed') detail = probe.message || t('status.hosts.unreachable');
                return (
                  <li key={host}>
                    <button
                      type="button"
                      onMouseEnter={() => useActivityStore.getState().probe(host)}
                      onFocus={() => useActivityStore.getState().probe(host)}
                      onClick={() => {
                        appPorts().openHostTerminal(host);
                        onClose();
                      }}
                    >
                      <span className="activity-dot" data-dot={hostDot(host, probes, sessions)} />
                      <span>{host}</span>
                      {probe?.state === 'probing' ? <Spinner className="activity-spinner" aria-hidden /> : null}
                    </button>
                    {detail ? <small>{detail}</small> : null}
                  </li>
                );
              })}
            </ul>
          )}
        </>
      ) : null}
    </div>
  );
}

const gib = (bytes: unknown) => (typeof bytes === 'number' ? `${(bytes / 1024 ** 3).toFixed(1)} GB` : '?');

function probeLine(a: Record<string, unknown>, t: BoundTranslate<'session'>): string {
  const parts: string[] = [];
  if (typeof a.cores === 'number') parts.push(t('status.hosts.cores', { count: a.cores }));
  if (typeof a.mem_total_bytes === 'number') parts.push(`${gib(a.mem_avail_bytes)} / ${gib(a.mem_total_bytes)}`);
  if (typeof a.disk_total_bytes === 'number') parts.push(t('status.hosts.disk', { free: gib(a.disk_free_bytes), total: gib(a.disk_total_bytes) }));
  for (const g of Array.isArray(a.gpus) ? a.gpus : []) {
    const gpu = g as { name?: string; util_pct?: number; mem_total_mib?: number };
    parts.push(gpu.mem_total_mib && typeof gpu.util_pct === 'number' ? `${gpu.name ?? 'GPU'} ${Math.round(gpu.util_pct)}%` : (gpu.name ?? 'GPU'));
  }
  if (typeof a.slurm === 'string' && a.slurm) parts.push(`Slurm ${a.slurm}`);
  return parts.join(' · ');
}
