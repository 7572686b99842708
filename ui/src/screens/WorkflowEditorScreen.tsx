// The workflow editor: the map of boxes with the box card, saving 600 ms after the last
// change, the runs menu, run and stop, and the run panel of the selected run.
import { memo, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from '../i18n';
import { Link, useLocation, useNavigate, useParams, useSearchParams } from 'react-router';
import { pickWorkflowInput, readWorkflowFile, readWorkflowRunFile, saveWorkflowFile, workflowAgentsFolder, workflowFromNotebook } from '../bridge/commands';
import { toast } from '../base/toastStore';
import { errorText } from '../bridge/errors';
import { addAgentBox, addCodeBox, canAddAgent } from '../workflows/boxCard';
import { BoxCard, NotebookView, WorkflowMap } from '../workflows/WorkflowMap';
import { sameFolder } from '../agents/engine/client';
import { followFolder, useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { ConversationRequests } from '../workflows/ConversationRequests';
import { PageHeader } from '../shell/PageHeader';
import {
  blockingProblems,
  boxOf,
  isCodeWorkflow,
  isRunnable,
  parseWorkflowText,
  parentOf,
  problems,
  removeBox,
  TRIGGER_ID,
  workflowJson,
  type Workflow,
} from '../workflows/definition';
import { expectedSteps, readRun, type RunRecord, type RunStep } from '../workflows/runRecord';
import { listWorkflowRuns, newRunId, onRunFinished, runWorkflow, stopWorkflow, useWorkflowRuns } from '../workflows/runner';
import { describeTrigger, useWorkflowStore } from '../workflows/workflowStore';
import { CreatorPanel } from '../workflows/CreatorPanel';
import { chooseKind, DAY_ORDER, setActive, setTime, toggleDay } from '../workflows/triggerEdit';
import { conversationRequest } from '../workflows/creator';
import { newWorkflow, workflowSlug } from '../workflows/definition';
import { boxTitle, shortTime } from './WorkflowsScreen';
import { baseName } from '../base/paths';
import '../workflows/workflows.css';

const SAVE_DELAY = 600;
const CAUGHT_UP_MS = 300000;
type SaveState = 'idle' | 'saving' | 'saved' | 'failed';

const randomId = () => globalThis.crypto?.randomUUID?.() ?? `box-${Math.random().toString(16).slice(2)}`;

// Saves the latest definition 600 ms after the last change, one save after another.
function useSaver(folderId: string) {
  const [state, setState] = useState<SaveState>('idle');
  const revision = useRef(0);
  const pending = useRef<Workflow | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const chain = useRef<Promise<void>>(Promise.resolve());
  const flush = useCallback(() => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const def = pending.current;
    if (!def) return;
    pending.current = null;
    const at = revision.current;
    chain.current = chain.current.then(async () => {
      try {
        await saveWorkflowFile(folderId, workflowJson(def));
        useWorkflowStore.getState().upsert(def);
        if (at === revision.current) setState('saved');
      } catch {
        if (at === revision.current) setState('failed');
      }
    });
  }, [folderId]);
  const schedule = useCallback(
    (def: Workflow) => {
      revision.current++;
      pending.current = def;
      setState('saving');
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(flush, SAVE_DELAY);
    },
    [flush],
  );
  useEffect(() => flush, [flush]);
  return { state, schedule };
}

export function WorkflowEditorScreen() {
  const { id = '' } = useParams();
  return id === 'new' ? <NewFromConversation /> : <EditorPage id={id} />;
}

// "/workflows/new?from=" and a conversation id: a new workflow named after the conversation,
// opened with a creator request quoting what the person asked in it.
function NewFromConversation() {
  const [params] = useSearchParams();
  const navigate = useNavigate();
  const { t } = useTranslation('pages');
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    const from = params.get('from') ?? '';
    const state = useRuntimeStore.getState();
    const asked = (state.threads[from]?.blocks ?? []).flatMap((b) => (b.kind === 'user' ? [b.text] : []));
    const request = conversationRequest(asked);
    if (!request) {
      void navigate('/workflows', { replace: true });
      return;
    }
    const title = (state.sessions.find((s) => s.id === from)?.title ?? '').replace(/\s+/g, ' ').trim() || t('workflows.untitled');
    const random = (globalThis.crypto?.randomUUID?.() ?? Math.random().toString(16).slice(2)).replace(/-/g, '');
    const def = newWorkflow(title, workflowSlug(title, random));
    saveWorkflowFile(def.id, workflowJson(def)).then(
      () => {
        useWorkflowStore.getState().upsert(def);
        void navigate(`/workflows/${encodeURIComponent(def.id)}`, { replace: true, state: { request, title } });
      },
      () => void navigate('/workflows', { replace: true }),
    );
  }, [navigate, params, t]);
  return null;
}

function EditorPage({ id }: { id: string }) {
  const { t } = useTranslation('pages');
  const [def, setDef] = useState<Workflow | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setDef(null);
    setFailed(false);
    readWorkflowFile(id).then(
      (text) => {
        const parsed = parseWorkflowText(text);
        if (!parsed || parsed.id !== id) setFailed(true);
        else setDef(parsed);
      },
      () => setFailed(true),
    );
  }, [id]);
  if (failed) {
    return (
      <section className="screen workflow-editor" data-screen="workflow">
        <PageHeader title={t('workflows.heading')} />
        <p className="error" role="alert">
          {t('workflows.folderFailed')}
        </p>
        <p>
          <Link to="/workflows">{t('workflows.editor.back')}</Link>
        </p>
      </section>
    );
  }
  return def ? <Editor key={id} initial={def} /> : null;
}

function Editor({ initial }: { initial: Workflow }) {
  const { t, i18n } = useTranslation('pages');
  const [def, setDef] = useState(initial);
  const defRef = useRef(initial);
  const saver = useSaver(initial.id);
  const [params] = useSearchParams();
  const [selected, setSelected] = useState<string | null>(null);
  const [undo, setUndo] = useState<{ before: Workflow; after: Workflow; boxId: string } | null>(null);
  const [focusBox, setFocusBox] = useState<{ id: string; at: number } | null>(null);
  const [detailed, setDetailed] = useState(false);
  const [addOpen, setAddOpen] = useState(false);
  const converting = useRef(false);
  const [runs, setRuns] = useState<RunRecord[]>([]);
  const [chosenRun, setChosenRun] = useState<string | null>(params.get('run'));
  const [linkedRun, setLinkedRun] = useState<RunRecord | null>(null);
  const [panelOpen, setPanelOpen] = useState(!!params.get('run'));
  const [menuOpen, setMenuOpen] = useState(false);
  // Why the last start failed, as the backend or the runner said it; null when it did not.
  const [startError, setStartError] = useState<string | null>(null);
  const activeRun = useWorkflowRuns((s) => s.active[initial.id]) ?? null;
  const [preview, setPreview] = useState<Workflow | null>(null);
  const location = useLocation();
  const navigate = useNavigate();
  const [initialRequest] = useState(() => {
    const st = location.state as { request?: unknown; title?: unknown } | null;
    return st && typeof st.request === 'string' ? { request: st.request, title: typeof st.title === 'string' ? st.title : '' } : null;
  });
  const engineReady = useEngineStore((s) => s.status === 'ready');

  const update = useCallback(
    (change: (d: Workflow) => Workflow) => {
      const next = change(defRef.current);
      if (next === defRef.current) return;
      const fixed = { ...next, id: initial.id };
      defRef.current = fixed;
      setDef(fixed);
      saver.schedule(fixed);
    },
    [initial.id, saver],
  );

  // Only the newest list read is shown: an older answer can arrive after a newer one.
  const runsRead = useRef(0);
  const readRuns = useCallback(() => {
    const asked = ++runsRead.current;
    void listWorkflowRuns(initial.id).then(
      (list) => asked === runsRead.current && setRuns(list),
      () => asked === runsRead.current && setRuns([]),
    );
  }, [initial.id]);
  useEffect(() => {
    readRuns();
    // A run that ends leaves the live store in the same moment: it joins the list at once, so
    // the panel keeps showing it while the list is read again.
    return onRunFinished((run) => {
      if (run.workflowId !== initial.id) return;
      setRuns((list) => [run, ...list.filter((r) => r.id !== run.id)]);
      readRuns();
    });
  }, [initial.id, readRuns]);
  useEffect(() => {
    const runId = params.get('run');
    if (!runId) return;
    void readWorkflowRunFile(initial.id, runId).then((text) => {
      const run = text ? readRun(text, useWorkflowRuns.getState().active[initial.id]?.id ?? null) : null;
      if (run && run.workflowId === initial.id && run.id === runId) setLinkedRun(run);
    });
  }, [initial.id, params]);

  const allRuns = useMemo(() => {
    const list = activeRun ? [activeRun, ...runs.filter((r) => r.id !== activeRun.id)] : runs;
    return linkedRun && !list.some((r) => r.id === linkedRun.id) ? [...list, linkedRun] : list;
  }, [activeRun, runs, linkedRun]);
  const run = allRuns.find((r) => r.id === chosenRun) ?? allRuns[0] ?? null;
  const hasBoxes = def.nodes.some((b) => b.id !== TRIGGER_ID);
  const code = isCodeWorkflow(def);

  const reason = useMemo(() => {
    if (!code && !engineReady) return t('workflows.editor.engineNotReady');
    if (isRunnable(def)) return null;
    const first = blockingProblems(def).find((p) => p.code !== 'noSteps' && p.code !== 'noStart');
    return t(`workflows.problem.${first ? first.code : 'noStart'}`);
  }, [def, code, engineReady, t]);

  async function start(withFile: boolean) {
    setMenuOpen(false);
    setChosenRun(null);
    setPanelOpen(true);
    setStartError(null);
    try {
      if (withFile) {
        const runId = newRunId();
        const inputFile = await pickWorkflowInput(def.id, runId);
        if (inputFile === null) return;
        await runWorkflow(defRef.current, { trigger: 'manual', inputFile, runId });
      } else {
        await runWorkflow(defRef.current, { trigger: 'manual' });
      }
    } catch (error) {
      if (error instanceof Error && error.message === 'busy') return;
      setStartError(error instanceof Error && error.message === 'engine' ? t('workflows.panel.error.engine') : errorText(error));
    } finally {
      readRuns();
    }
  }

  // Removing a box remembers the definitions before and after, so that "Undo" is offered while
  // nothing else changed; the parent is selected and focused instead.
  function removeBoxWithUndo(boxId: string) {
    if (boxId === TRIGGER_ID) return;
    const before = defRef.current;
    const parent = parentOf(before, boxId)?.box.id ?? TRIGGER_ID;
    update((d) => removeBox(d, boxId));
    if (defRef.current === before) return;
    setUndo({ before, after: defRef.current, boxId });
    setSelected(parent);
    setFocusBox({ id: parent, at: Date.now() });
  }

  function addBox() {
    const id = randomId();
    update((d) => (isCodeWorkflow(d) ? addCodeBox(d, selected, id) : addAgentBox(d, selected, id)));
    if (defRef.current.nodes.some((b) => b.id === id)) setSelected(id);
  }

  function openNotebook(path: string) {
    if (converting.current) return;
    converting.current = true;
    workflowFromNotebook(path).then(
      (newId) => {
        converting.current = false;
        void navigate(`/workflows/${encodeURIComponent(newId)}`);
      },
      (error: unknown) => {
        converting.current = false;
        toast.error(t('notebooks.convertFailed', { detail: errorText(error) }));
      },
    );
  }

  const problemsByBox = useMemo(() => {
    const out = new Map<string, string>();
    for (const p of problems(def)) if (p.box && !out.has(p.box)) out.set(p.box, t(`workflows.problem.${p.code}`));
    return out;
  }, [def, t]);
  const selectedBox = selected ? boxOf(def, selected) : undefined;
  // While the creator previews a proposal the map shows it, read-only and without run states.
  const shown = preview ?? def;

  return (
    <section className="screen workflow-editor" data-screen="workflow">
      <PageHeader
        title={
          <input
            className="workflow-name"
            aria-label={t('workflows.editor.name')}
            value={def.name}
            size={Math.max(12, def.name.length + 1)}
            onChange={(e) => update((d) => ({ ...d, name: e.target.value }))}
            onBlur={() => update((d) => (d.name.trim() === '' ? { ...d, name: t('workflows.untitled') } : d))}
          />
        }
        actions={
          <div className="workflow-editor-bar">
            <span
              className={`workflow-save ${saver.state}`}
              title={saver.state === 'failed' ? t('workflows.editor.notSavedHint') : undefined}
              data-save={saver.state}
            >
              {saver.state === 'saving'
                ? t('workflows.editor.saving')
                : saver.state === 'saved'
                  ? t('workflows.editor.saved')
                  : saver.state === 'failed'
                    ? t('workflows.editor.notSaved')
                    : ''}
            </span>
            <span className="muted">{describeTrigger(def.trigger, i18n.language)}</span>
            {hasBoxes || allRuns.length ? (
              <div className="workflow-runs-menu">
                <button type="button" aria-expanded={menuOpen} onClick={() => setMenuOpen((o) => !o)}>
                  {t('workflows.editor.runs')}
                </button>
                {menuOpen ? (
                  <ul>
                    <li>
                      <button type="button" disabled={!!reason || !!activeRun || !!preview} onClick={() => void start(true)}>
                        {t('workflows.editor.runWithFile')}
                      </button>
                    </li>
                    {allRuns.map((r) => (
                      <li key={r.id}>
                        <button
                          type="button"
                          className={r.id === run?.id ? 'chosen' : ''}
                          onClick={() => {
                            setChosenRun(r.id);
                            setPanelOpen(true);
                            setMenuOpen(false);
                          }}
                        >
                          {shortTime(r.startedAt, i18n.language)}
                          {r.dueAt !== undefined && r.startedAt - r.dueAt > CAUGHT_UP_MS ? ` · ${t('workflows.editor.caughtUp')}` : ''} ·{' '}
                          {t(`workflows.status.${r.status}`)}
                        </button>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </div>
            ) : null}
            {activeRun ? (
              <button type="button" onClick={() => void stopWorkflow(def.id)}>
                {t('workflows.editor.stop')}
              </button>
            ) : hasBoxes ? (
              <button type="button" className="primary" disabled={!!reason || !!preview} title={reason ?? undefined} onClick={() => void start(false)}>
                {def.nodes.some((b) => b.notebook) ? t('workflows.editor.runAgents') : t('workflows.editor.run')}
              </button>
            ) : null}
          </div>
        }
      />
      {startError ? (
        <p className="error" role="alert">
          {t('workflows.editor.startFailed')} {startError}
        </p>
      ) : null}
      <div className="workflow-stage">
        {detailed ? (
          <NotebookView def={shown} run={preview ? null : run} update={update} onSelect={setSelected} readOnly={!!preview} onOpenNotebook={openNotebook} />
        ) : (
          <WorkflowMap
            def={shown}
            run={preview ? null : run}
            selected={selected}
            onSelect={setSelected}
            onRemove={removeBoxWithUndo}
            readOnly={!!preview}
            problems={problemsByBox}
            onOpenNotebook={openNotebook}
            focusBox={focusBox}
          />
        )}
        {selectedBox && selectedBox.id === TRIGGER_ID && !preview ? <TriggerCard def={def} update={update} onClose={() => setSelected(null)} /> : null}
        {selectedBox && selectedBox.id !== TRIGGER_ID && !preview ? (
          <BoxCard def={def} box={selectedBox} update={update} onClose={() => setSelected(null)} onRemove={() => removeBoxWithUndo(selectedBox.id)} />
        ) : null}
        <div className="workflow-notice">
          {code ? (
            <button type="button" disabled={!!preview} onClick={addBox}>
              {t('workflows.mapEditor.addCode')}
            </button>
          ) : (
            <div className="workflow-runs-menu">
              <button type="button" aria-expanded={addOpen} disabled={!!preview} onClick={() => setAddOpen((o) => !o)}>
                {t('workflows.mapEditor.addBlock')}
              </button>
              {addOpen ? (
                <ul className="workflow-add-menu">
                  <li>
                    <button
                      type="button"
                      disabled={!canAddAgent(def, selected)}
                      onClick={() => {
                        setAddOpen(false);
                        addBox();
                      }}
                    >
                      {t('workflows.mapEditor.anAgent')}
                    </button>
                  </li>
                </ul>
              ) : null}
            </div>
          )}
          <button type="button" aria-pressed={detailed} onClick={() => setDetailed((d) => !d)}>
            {t('workflows.editor.notebookView')}
          </button>
          {undo && undo.after === def ? (
            <>
              <span>{t('workflows.editor.boxDeleted')}</span>
              <button
                type="button"
                onClick={() => {
                  const back = undo;
                  update(() => back.before);
                  setUndo(null);
                  setSelected(back.boxId);
                  requestAnimationFrame(() => setFocusBox({ id: back.boxId, at: Date.now() }));
                }}
              >
                {t('workflows.editor.undo')}
              </button>
            </>
          ) : null}
        </div>
      </div>
      <CreatorPanel
        workflow={def}
        update={update}
        onPreview={setPreview}
        initial={initialRequest}
        onInitialSent={() => void navigate(`${location.pathname}${location.search}`, { replace: true, state: null })}
      />
      {panelOpen || activeRun ? (
        <RunPanel
          def={def}
          run={run}
          running={!!activeRun}
          openTranscript={params.get('transcript') === '1' && run?.id === params.get('run')}
          onClose={() => setPanelOpen(false)}
          onSelect={setSelected}
          selected={selected}
        />
      ) : null}
    </section>
  );
}

function RunPanel({
  def,
  run,
  running,
  onClose,
  onSelect,
  selected = null,
  openTranscript = false,
}: {
  def: Workflow;
  run: RunRecord | null;
  running: boolean;
  openTranscript?: boolean;
  onClose: () => void;
  onSelect: (id: string) => void;
  selected?: string | null;
}) {
  const { t, i18n } = useTranslation('pages');
  if (!run) {
    return (
      <div className="run-panel" data-run="none">
        <div className="run-panel-head">
          <strong>{t('workflows.panel.noRun')}</strong>
          <button type="button" className="icon-button" aria-label={t('workflows.panel.close')} onClick={onClose}>
            ×
          </button>
        </div>
        <p className="muted">{t('workflows.panel.noRunBody')}</p>
      </div>
    );
  }
  const total = expectedSteps(def, run);
  const done = run.steps.filter((s) => s.status === 'done').length;
  const error =
    run.status === 'interrupted'
      ? t('workflows.panel.interrupted')
      : run.status === 'failed' && run.error
        ? t(`workflows.panel.error.${run.error}`, { detail: run.errorDetail ?? '' })
        : null;
  return (
    <div className="run-panel with-details" data-run={run.id} data-status={run.status}>
      <div className="run-panel-main">
        <div className="run-panel-head">
          <strong>{t('workflows.panel.runOf', { date: shortTime(run.startedAt, i18n.language) })}</strong>
          <span>{t('workflows.panel.stepOf', { n: run.steps.length, m: total })}</span>
          <span className="run-status">{t(`workflows.status.${run.status}`)}</span>
          {run.endedAt ? <span className="muted">{((run.endedAt - run.startedAt) / 1000).toFixed(1)} s</span> : null}
          {!running ? (
            <button type="button" className="icon-button" aria-label={t('workflows.panel.close')} onClick={onClose}>
              ×
            </button>
          ) : null}
        </div>
        <div className="run-progress">
          <div style={{ width: `${total ? (100 * done) / total : 0}%` }} />
        </div>
        {running && run.sessionId ? <ConversationRequests sessionId={run.sessionId} /> : null}
        {run.sessionId ? <Transcript key={run.id} workflowId={def.id} run={run} openAtFirst={openTranscript} /> : null}
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
        <ol className="run-panel-steps">
          {run.steps.map((s, i) => (
            <StepRow key={`${s.nodeId}-${i}`} def={def} step={s} ended={run.status === 'stopped' || run.status === 'interrupted'} onSelect={onSelect} />
          ))}
        </ol>
      </div>
      <BoxDetails def={def} run={run} selected={selected} />
    </div>
  );
}

// One step of the panel's list. A record changes one step at a time and the others keep
// their objects, so only the changed row is drawn again.
const StepRow = memo(function StepRow({ def, step: s, ended, onSelect }: { def: Workflow; step: RunStep; ended: boolean; onSelect: (id: string) => void }) {
  const { t } = useTranslation('pages');
  const box = boxOf(def, s.nodeId);
  const parent = box ? parentOf(def, box.id) : null;
  return (
    <li data-step={s.nodeId} data-from={parent?.box.id}>
      <button type="button" onClick={() => onSelect(s.nodeId)}>
        <span className={`step-dot ${ended ? (s.status === 'failed' ? 'stopped' : s.status) : s.status}`} />
        <span>{s.language ? (s.language === 'r' ? 'R' : 'Python') : s.agent}</span>
        <span>{box ? boxTitle(box, t(`workflows.box.${box.type}`)) : s.nodeId}</span>
        {s.output ? <pre>{s.output.split('\n').slice(0, 2).join('\n')}</pre> : null}
        {s.error ? <pre className="error">{s.error}</pre> : null}
      </button>
    </li>
  );
});

const seconds = (s: RunStep) => (s.endedAt ? `${((s.endedAt - s.startedAt) / 1000).toFixed(1)} s` : '');
const usageText = (u: RunStep['usage']) =>
  u ? [`${u.input ?? 0} in`, `${u.output ?? 0} out`, u.cost ? `$${u.cost.toFixed(4)}` : ''].filter(Boolean).join(' · ') : '';

// What the chosen box did in the shown run: what it received, wrote and answered.
function BoxDetails({ def, run, selected }: { def: Workflow; run: RunRecord; selected: string | null }) {
  const { t } = useTranslation('pages');
  const box = selected ? boxOf(def, selected) : undefined;
  const step = box ? run.steps.filter((s) => s.nodeId === box.id).pop() : undefined;
  const who = step ? (step.language ? (step.language === 'r' ? 'R' : 'Python') : step.agent) : box && box.id !== TRIGGER_ID ? boxTitle(box, '') : '';
  let body: ReactNode;
  if (!box || box.id === TRIGGER_ID) body = <p className="muted">{t('workflows.panel.chooseBox')}</p>;
  else if (!step) body = <p className="muted">{t('workflows.panel.didNotRun')}</p>;
  else if (step.language) {
    body = (
      <>
        <h4>{t('workflows.panel.output')}</h4>
        <pre>{step.output ?? '—'}</pre>
      </>
    );
  } else {
    const first = run.steps[0] === step;
    const parentStep = run.steps.filter((s) => s.nodeId === step.from && s.startedAt <= step.startedAt).pop();
    const given = parentStep?.output ? ([...parentStep.output].length > 280 ? `${[...parentStep.output].slice(0, 280).join('')}…` : parentStep.output) : '—';
    body = (
      <>
        <h4>{t('workflows.mapEditor.received')}</h4>
        <p>{first && run.inputFile ? t('workflows.mapEditor.theFile', { file: baseName(run.inputFile) }) : first ? '—' : given}</p>
        <h4>{t('workflows.mapEditor.produced')}</h4>
        {step.files?.length ? (
          <ul>
            {step.files.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        ) : (
          <p className="muted">{t('workflows.mapEditor.nothingWritten')}</p>
        )}
        <h4>{t('workflows.mapEditor.answered')}</h4>
        <pre>{step.output ?? '—'}</pre>
      </>
    );
  }
  return (
    <aside className="run-box-details" data-details={box?.id ?? ''}>
      <strong>
        {t('workflows.panel.whatItDid')}
        {who ? ` · ${who}` : ''}
      </strong>
      {body}
      {step ? (
        <p className="muted">
          {seconds(step)}
          {step.usage ? ` · ${usageText(step.usage)}` : ''}
        </p>
      ) : null}
    </aside>
  );
}

// The run's engine conversation, read through a client of the workflow folder; opened only
// when the conversation lives in that folder and its metadata names this workflow and run.
function Transcript({ workflowId, run, openAtFirst }: { workflowId: string; run: RunRecord; openAtFirst: boolean }) {
  const { t } = useTranslation('pages');
  const [open, setOpen] = useState(openAtFirst);
  const [turns, setTurns] = useState<{ prompt: string; answer: string }[] | null | 'failed'>(null);
  useEffect(() => {
    if (!open || !run.sessionId) return;
    let current = true;
    setTurns(null);
    void (async () => {
      const folder = await workflowAgentsFolder(workflowId);
      const hold = followFolder(folder);
      try {
        if (!hold.client) throw new Error('offline');
        const info = await hold.client.sessionInfo(run.sessionId!);
        const meta = (info.metadata.vexa ?? {}) as Record<string, unknown>;
        if (!sameFolder(info.directory, folder) || meta.workflow !== workflowId || meta.run !== run.id) throw new Error('not this run');
        const messages = await hold.client.getMessages(run.sessionId!);
        const grouped: { prompt: string; answer: string }[] = [];
        for (const m of messages) {
          const text = m.parts.flatMap((p) => (p.type === 'text' && !(p as { synthetic?: boolean }).synthetic ? [p.text] : [])).join('\n\n');
          if (m.role === 'user') grouped.push({ prompt: text, answer: '' });
          else if (grouped.length && text.trim()) grouped[grouped.length - 1].answer = text;
        }
        if (current) setTurns(grouped);
      } catch {
        if (current) setTurns('failed');
      } finally {
        hold.release();
      }
    })().catch(() => current && setTurns('failed'));
    return () => {
      current = false;
    };
  }, [open, run.id, run.sessionId, run.status, workflowId]);
  return (
    <div className="run-transcript">
      <button type="button" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        {t('workflows.panel.openConversation')}
      </button>
      {open ? (
        turns === 'failed' ? (
          <p className="error" role="alert">
            {t('workflows.panel.transcriptFailed')}
          </p>
        ) : turns === null ? (
          <p className="muted">{t('workflows.panel.loading')}</p>
        ) : turns.length === 0 ? (
          <p className="muted">{t('workflows.panel.noTurns')}</p>
        ) : (
          <ol className="run-transcript-turns" data-transcript={run.id}>
            {turns.map((turn, i) => (
              <li key={i}>
                <strong>{t('workflows.panel.workflowTurn')}</strong>
                <pre>{turn.prompt}</pre>
                {turn.answer ? <p>{turn.answer}</p> : null}
              </li>
            ))}
          </ol>
        )
      ) : null}
    </div>
  );
}

// The trigger's card: by hand or at a set time, the active switch, the time and the days.
function TriggerCard({ def, update, onClose }: { def: Workflow; update: (change: (d: Workflow) => Workflow) => void; onClose: () => void }) {
  const { t, i18n } = useTranslation('pages');
  const trigger = def.trigger;
  // Weekday n is the weekday of 1 + n January 2023, a Sunday for n = 0.
  const dayName = (n: number, weekday: 'short' | 'long') => new Date(2023, 0, 1 + n).toLocaleDateString(i18n.language, { weekday });
  return (
    <div className="workflow-card-panel" role="dialog" aria-label={t('workflows.box.trigger')} data-card="trigger">
      <div className="gate-actions">
        <label>
          <input type="radio" checked={trigger.type === 'manual'} onChange={() => update((d) => chooseKind(d, 'manual', Date.now()))} />
          {t('workflows.trigger.manual')}
        </label>
        <label>
          <input type="radio" checked={trigger.type === 'schedule'} onChange={() => update((d) => chooseKind(d, 'schedule', Date.now()))} />
          {t('workflows.triggerEditor.atTime')}
        </label>
      </div>
      <label>
        <input
          type="checkbox"
          role="switch"
          checked={def.active}
          disabled={trigger.type === 'manual'}
          onChange={(e) => {
            const on = e.target.checked;
            update((d) => setActive(d, on, Date.now()));
          }}
        />
        {t('workflows.active')}
      </label>
      {trigger.type === 'schedule' ? (
        <>
          <label>
            {t('workflows.triggerEditor.time')}
            <input
              type="time"
              value={trigger.time}
              onChange={(e) => {
                const time = e.target.value;
                update((d) => setTime(d, time, Date.now()));
              }}
            />
          </label>
          <div role="group" aria-label={t('workflows.triggerEditor.days')} className="gate-actions">
            {DAY_ORDER.map((n) => (
              <button
                key={n}
                type="button"
                aria-pressed={trigger.days.includes(n)}
                aria-label={dayName(n, 'long')}
                className={trigger.days.includes(n) ? 'primary' : ''}
                onClick={() => update((d) => toggleDay(d, n, Date.now()))}
              >
                {dayName(n, 'short')}
              </button>
            ))}
          </div>
          <p className="muted">{t('workflows.triggerEditor.note')}</p>
        </>
      ) : null}
      <div className="gate-actions">
        <button type="button" onClick={onClose}>
          {t('workflows.panel.close')}
        </button>
      </div>
    </div>
  );
}
