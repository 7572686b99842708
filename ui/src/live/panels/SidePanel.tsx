// The side panels of a conversation pane: subagents, branches and files, and the trajectory
// (Map and Calls). They read the conversation's blocks and its delegated tasks; none changes
// a conversation except "Stop agent".
import { useEffect, useMemo, useRef, useState, type JSX } from 'react';
import { useTranslation } from 'react-i18next';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { runningCall } from '../conversation/paneLogic';
import { Thread, type ThreadHandlers } from '../thread/Thread';
import { useAccountNames } from './accountNames';
import type { Block } from '../../agents/conversation/thread';
import { callSteps, placeSteps, stepMatches } from './calls';
import { elapsed, subagentBranches, type SubagentBranch } from './subagents';
import { cut, plainText } from './text';
import './panels.css';

export type PanelName = 'subagents' | 'branches' | 'trajectory';

const EMPTY: Block[] = [];

// Opens a file listed by the branches and files panel; the live layout wires it to its file
// opening (a viewer pane, or the system for other files).
let openFile: (path: string, directory: string) => void = () => {};
export function setPanelFileOpener(fn: (path: string, directory: string) => void): void {
  openFile = fn;
}

function useBranches(sessionId: string): SubagentBranch[] {
  const threads = useRuntimeStore((s) => s.threads);
  const tasks = useRuntimeStore((s) => s.agentTasks);
  const sessions = useRuntimeStore((s) => s.sessions);
  return useMemo(() => subagentBranches(sessionId, { blocks: (id) => threads[id]?.blocks ?? EMPTY, tasks, sessions }), [sessionId, threads, tasks, sessions]);
}

function useNow(active: boolean): number {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}

const ICONS: Record<string, string> = { running: '◌', success: '✓', failed: '✕' };

const NO_HANDLERS: ThreadHandlers = {};

function SubagentRow({ branch, now, focus, accounts }: { branch: SubagentBranch; now: number; focus: string | null; accounts: Record<string, string> | null }) {
  const { t } = useTranslation('session');
  const focused = focus !== null && branch.childSessionId === focus;
  const [open, setOpen] = useState(focused);
  const row = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (!focused) return;
    setOpen(true);
    row.current?.scrollIntoView({ block: 'nearest' });
  }, [focused]);
  const child = useRuntimeStore((s) => (branch.childSessionId ? s.threads[branch.childSessionId] : undefined));
  const childWorks = useEngineStore((s) => (branch.childSessionId ? s.runningSessions[branch.childSessionId] === true : false));
  const task = branch.task;
  const end = branch.endedAt ?? (branch.state === 'running' ? now : null);
  useEffect(() => {
    if (open && branch.childSessionId && !child?.loaded) void useRuntimeStore.getState().loadHistory(branch.childSessionId);
  }, [open, branch.childSessionId, child?.loaded]);
  const stoppable = task ? ['starting', 'running'].includes(task.state) : branch.state === 'running';
  // A closed row of a child at work says what it is doing now.
  const activity = !open && branch.state === 'running' && child ? runningCall(child.blocks) : null;
  const files = task?.files ?? [];
  return (
    <li data-child={branch.childSessionId ?? ''} data-state={branch.state} ref={row}>
      <div className="sp-row">
        <span className="sp-status" data-state={branch.state}>{ICONS[branch.state] ?? '•'}</span>
        <button type="button" className="sp-task" disabled={!branch.childSessionId} aria-expanded={open} onClick={() => setOpen(!open)}>
          {cut(plainText(branch.title), 140)}
        </button>
        {branch.startedAt && end ? <span className="sp-muted">{elapsed(end - branch.startedAt)}</span> : null}
      </div>
      {activity ? <div className="sp-muted sp-activity">{cut(activity.command || activity.title, 140)}</div> : null}
      {task ? (
        <div className="sp-task-details">
          <div className="sp-muted">
            {task.role ? `${task.role} · ` : ''}
            {accounts === null ? '' : (accounts[task.accountId] ?? t('panels.agent.accountUnavailable'))}
          </div>
          <div className="sp-muted" data-testid="task-state">
            {t(`panels.agent.state.${task.state}`)}
            {task.readOnly ? ` · ${t('panels.subagents.readOnly')}` : ''}
          </div>
          {files.length > 0 ? <div className="sp-muted">{t('panels.agent.inputs', { files: files.join(', ') })}</div> : null}
          {task.question ? <div>{t('panels.agent.question', { text: task.question })}</div> : null}
          {task.result ? <pre className="sp-result">{task.result}</pre> : null}
          {task.state === 'unknown' ? <p className="sp-warning">{t('panels.subagents.uncertain')}</p> : null}
          {stoppable && branch.childSessionId ? (
            <button type="button" onClick={() => void useRuntimeStore.getState().interrupt(branch.childSessionId as string)}>
              {t('panels.subagents.stop')}
            </button>
          ) : null}
        </div>
      ) : null}
      {open ? (
        <div className="sp-child">
          {!child?.loaded ? (
            <p className="sp-muted">{t('panels.loading')}</p>
          ) : child.blocks.length === 0 ? (
            <p className="sp-muted">{t('panels.subagents.noSteps')}</p>
          ) : (
            <Thread blocks={child.blocks} streaming={childWorks} desktop handlers={NO_HANDLERS} />
          )}
        </div>
      ) : null}
      {branch.children.length > 0 ? (
        <ul>
          {branch.children.map((c) => (
            <SubagentRow key={c.key} branch={c} now={now} focus={focus} accounts={accounts} />
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function SubagentsPanel({ sessionId, focus }: { sessionId: string; focus: string | null }) {
  const { t } = useTranslation('session');
  const branches = useBranches(sessionId);
  const now = useNow(branches.some((b) => b.state === 'running'));
  const accounts = useAccountNames(branches.some((b) => b.task));
  if (branches.length === 0) return <p className="sp-muted">{t('panels.subagents.empty')}</p>;
  return (
    <ul className="sp-list">
      {branches.map((b) => (
        <SubagentRow key={b.key} branch={b} now={now} focus={focus} accounts={accounts} />
      ))}
    </ul>
  );
}

const READS = new Set(['read', 'read_file']);
const WRITES = new Set(['write', 'create', 'edit', 'str_replace_editor', 'apply_patch', 'patch', 'multiedit']);

export function fileLists(blocks: readonly Block[]): { inputs: string[]; outputs: string[] } {
  const inputs = new Set<string>();
  const outputs = new Set<string>();
  for (const b of blocks) {
    if (b.kind === 'tool-call' && b.filePath) {
      if (READS.has(b.tool)) inputs.add(b.filePath);
      else if (WRITES.has(b.tool)) outputs.add(b.filePath);
    } else if (b.kind === 'artifact') outputs.add(b.path);
  }
  return { inputs: [...inputs], outputs: [...outputs] };
}

function BranchesPanel({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation('session');
  const [tab, setTab] = useState<'branches' | 'files'>('branches');
  const branches = useBranches(sessionId);
  const threads = useRuntimeStore((s) => s.threads);
  const directory = useRuntimeStore((s) => s.sessions.find((x) => x.id === sessionId)?.directory ?? '');
  const files = useMemo(() => {
    const all: Block[] = [];
    const walk = (id: string, seen: Set<string>) => {
      all.push(...(threads[id]?.blocks ?? []));
      for (const b of subagentBranches(id, { blocks: (x) => threads[x]?.blocks ?? EMPTY, tasks: [], sessions: [] })) {
        if (b.childSessionId && !seen.has(b.childSessionId)) {
          seen.add(b.childSessionId);
          walk(b.childSessionId, seen);
        }
      }
    };
    walk(sessionId, new Set([sessionId]));
    return fileLists(all);
  }, [threads, sessionId]);
  const list = (paths: string[]) =>
    paths.length === 0 ? (
      <p className="sp-muted">—</p>
    ) : (
      <ul>
        {paths.map((p) => (
          <li key={p}>
            <button type="button" onClick={() => openFile(p, directory)}>
              {p.slice(p.lastIndexOf('/') + 1)}
            </button>
            {paths.filter((q) => q.slice(q.lastIndexOf('/')) === p.slice(p.lastIndexOf('/'))).length > 1 ? <div className="sp-muted">{p.slice(0, p.lastIndexOf('/'))}</div> : null}
          </li>
        ))}
      </ul>
    );
  return (
    <>
      <div className="sp-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'branches'} onClick={() => setTab('branches')}>
          {t('panels.branches.tabBranches')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'files'} onClick={() => setTab('files')}>
          {t('panels.branches.tabFiles')}
        </button>
      </div>
      {tab === 'branches' ? (
        branches.length === 0 ? (
          <p className="sp-muted">{t('panels.branches.empty')}</p>
        ) : (
          <ul>
            {branches.map((b) => (
              <li key={b.key}>
                {cut(plainText(b.title), 140)} <span className="sp-muted">{t('panels.branches.subagent')} · {b.status}</span>
                {b.state === 'running' ? <span className="sp-status" data-state="success"> ●</span> : null}
              </li>
            ))}
          </ul>
        )
      ) : (
        <>
          <h3>{t('panels.branches.inputs')}</h3>
          {list(files.inputs)}
          <h3>{t('panels.branches.outputs')}</h3>
          {list(files.outputs)}
        </>
      )}
    </>
  );
}

function CallsView({ blocks }: { blocks: readonly Block[] }) {
  const { t } = useTranslation('session');
  const [useDuration, setUseDuration] = useState(true);
  const [turnsOnly, setTurnsOnly] = useState(false);
  const [hideCalls, setHideCalls] = useState(false);
  const [query, setQuery] = useState('');
  const steps = useMemo(() => callSteps(blocks), [blocks]);
  const placed = useMemo(() => placeSteps(steps, useDuration), [steps, useDuration]);
  const rows = steps
    .map((s, i) => ({ s, i }))
    .filter(({ s }) => !(hideCalls && s.lane === 'tool'))
    .filter(({ s }) => !turnsOnly || s.lane === 'user');
  const shown = rows.filter(({ s }) => stepMatches(s, query));
  return (
    <div>
      <div className="sp-row">
        <button type="button" aria-pressed={useDuration} title={t(useDuration ? 'panels.calls.actual' : 'panels.calls.equal')} onClick={() => setUseDuration(!useDuration)}>
          {t('panels.calls.duration')}
        </button>
        <button type="button" aria-pressed={turnsOnly} onClick={() => setTurnsOnly(!turnsOnly)}>
          {t('panels.calls.turns')}
        </button>
        <button type="button" aria-pressed={hideCalls} onClick={() => setHideCalls(!hideCalls)}>
          {t('panels.calls.calls')}
        </button>
        <input type="search" aria-label={t('panels.calls.search')} placeholder={t('panels.calls.search')} value={query} onChange={(e) => setQuery(e.target.value)} />
      </div>
      <div className="calls-timeline">
        {rows.map(({ s, i }) => (
          <span
            key={i}
            data-lane={s.lane}
            data-dim={stepMatches(s, query) ? undefined : ''}
            style={{ left: `${placed[i].left * 100}%`, width: `${Math.max(placed[i].width * 100, 0.3)}%` }}
            title={s.text}
          />
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="sp-muted">{t('panels.calls.noMatch')}</p>
      ) : (
        <table>
          <tbody>
            {shown.map(({ s, i }) => (
              <tr key={i} data-failed={s.failed || undefined}>
                <td>{s.label}</td>
                <td>{s.tool ?? ''}</td>
                <td>{cut(s.payload ?? s.text, 140)}</td>
                <td className="sp-muted">{cut(s.result ?? '', 140)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
}

function MapView({ sessionId, blocks }: { sessionId: string; blocks: readonly Block[] }) {
  const { t } = useTranslation('session');
  const branches = useBranches(sessionId);
  const turns: { user: Block; rest: Block[] }[] = [];
  for (const b of blocks) {
    if (b.kind === 'user') turns.push({ user: b, rest: [] });
    else if (turns.length > 0 && b.kind !== 'reasoning') turns[turns.length - 1].rest.push(b);
  }
  if (turns.length === 0) return <p className="sp-muted">{t('panels.trajectory.empty')}</p>;
  return (
    <ol className="trajectory-map">
      {turns.map((turn, n) => {
        const calls = turn.rest.filter((b) => b.kind === 'tool-call');
        const reply = [...turn.rest].reverse().find((b) => b.kind === 'agent');
        return (
          <li key={n}>
            <div className="sp-muted">{t('panels.trajectory.turn', { n: n + 1 })}</div>
            <div>{cut(plainText(turn.user.kind === 'user' ? turn.user.text : ''), 140)}</div>
            <div className="sp-muted">{t('panels.trajectory.tools', { count: calls.length })}</div>
            <ul>
              {calls.map((c, i) =>
                c.kind === 'tool-call' ? (
                  <li key={i} className="sp-row">
                    <span className="sp-status" data-state={c.status}>{ICONS[c.status] ?? '•'}</span>
                    {cut(`${c.verb ?? c.tool} ${c.title}`, 140)}
                  </li>
                ) : null,
              )}
              {calls.length === 0 && reply?.kind === 'agent' ? <li className="sp-muted">{cut(plainText(reply.markdown), 140)}</li> : null}
            </ul>
          </li>
        );
      })}
      {branches.length > 0 ? (
        <li>
          {branches.map((b) => (
            <div key={b.key} className="sp-row">
              <span className="sp-status" data-state={b.state}>⑂</span> {cut(plainText(b.title), 140)}
            </div>
          ))}
        </li>
      ) : null}
    </ol>
  );
}

function TrajectoryPanel({ sessionId }: { sessionId: string }) {
  const { t } = useTranslation('session');
  const [view, setView] = useState<'map' | 'calls'>('map');
  const blocks = useRuntimeStore((s) => s.threads[sessionId]?.blocks ?? EMPTY);
  return (
    <>
      <div className="sp-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={view === 'map'} onClick={() => setView('map')}>
          {t('panels.trajectory.map')}
        </button>
        <button type="button" role="tab" aria-selected={view === 'calls'} onClick={() => setView('calls')}>
          {t('panels.trajectory.calls')}
        </button>
      </div>
      {view === 'map' ? <MapView sessionId={sessionId} blocks={blocks} /> : <CallsView blocks={blocks} />}
    </>
  );
}

// `panel` is "subagents", "branches" or "trajectory"; "subagents:<child conversation id>"
// opens the subagents panel with that child's row expanded and scrolled into view.
export function SidePanel(props: { sessionId: string; panel: string; onClose: () => void }): JSX.Element {
  const { t } = useTranslation('session');
  const branches = useBranches(props.sessionId);
  const steps = useRuntimeStore((s) => (s.threads[props.sessionId]?.blocks ?? EMPTY).filter((b) => b.kind !== 'reasoning').length);
  const [name, focus] = props.panel.startsWith('subagents:') ? ['subagents', props.panel.slice('subagents:'.length)] : [props.panel, null];
  const panel = name as PanelName;
  const title =
    panel === 'subagents'
      ? t('panels.subagents.title')
      : panel === 'branches'
        ? t('panels.branches.title')
        : t('panels.trajectory.title');
  const count =
    panel === 'subagents' ? t('panels.subagents.count', { count: branches.length }) : panel === 'trajectory' ? t('panels.trajectory.count', { count: steps }) : '';
  const closeLabel = panel === 'subagents' ? t('panels.subagents.close') : panel === 'trajectory' ? t('panels.trajectory.close') : t('panels.branches.close');
  return (
    <aside className="side-panel" data-panel={panel} aria-label={title}>
      <header>
        <h2>{title}</h2>
        <span className="sp-muted">{count}</span>
        <button type="button" aria-label={closeLabel} onClick={props.onClose}>
          ×
        </button>
      </header>
      <div className="side-panel-body">
        {panel === 'subagents' ? <SubagentsPanel sessionId={props.sessionId} focus={focus} /> : null}
        {panel === 'branches' ? <BranchesPanel sessionId={props.sessionId} /> : null}
        {panel === 'trajectory' ? <TrajectoryPanel sessionId={props.sessionId} /> : null}
      </div>
    </aside>
  );
}
