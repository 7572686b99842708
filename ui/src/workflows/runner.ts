// Runs workflows inside the window: each code box through a kernel of the run's own, the
// record saved after every change. The active runs store is the lock: one run per workflow.
import { useEffect, useMemo, useState } from 'react';
import { create } from 'zustand';
import {
  conversationWorkflowRunFiles,
  kernelExecuteForRun,
  kernelResetForRun,
  listWorkflowRunFiles,
  saveWorkflowRunFile,
  systemNotify,
  workflowAgentsFolder,
} from '../bridge/commands';
import { hostCaps } from '../bridge/host';
import type { EngineClient } from '../agents/engine/client';
import { messageId } from '../agents/engine/ids';
import { clientFor, followFolder, useEngineStore } from '../agents/engineStore';
import { useRuntimeStore } from '../agents/runtimeStore';
import { tr } from '../i18n';
import { agentOf, childrenOf, isRunnable, modelFor, parentOf, parseAnswer, parseWorkflow, TRIGGER_ID, type EngineModels, type Workflow } from './definition';
import { cutOutput, fitRecord, isRunId, makeRunId, readRun, recordJson, stepPrompt, type RunRecord, type RunStep } from './runRecord';
import { prepareFolder, turnOutcome, waitForTurn } from './turn';

export interface RunOptions {
  trigger?: 'manual' | 'schedule';
  runId?: string;
  originSessionId?: string;
  originTurn?: number;
  dueAt?: number;
  inputFile?: string;
}

interface Controller {
  abort: AbortController;
  stopKernel?: () => Promise<void>;
  client?: EngineClient;
  sessionId?: string;
}

interface ActiveRuns {
  active: Record<string, RunRecord>;
}
export const useWorkflowRuns = create<ActiveRuns>(() => ({ active: {} }));
const controllers = new Map<string, Controller>();
// Listeners told of every run that ends (the conversation view and the gallery).
const finished = new Set<(run: RunRecord) => void>();
export function onRunFinished(listener: (run: RunRecord) => void): () => void {
  finished.add(listener);
  return () => finished.delete(listener);
}

const randomPart = () => (globalThis.crypto?.randomUUID?.() ?? Math.random().toString(16).slice(2)).replace(/-/g, '');
export const newRunId = (now = new Date()) => makeRunId(now, randomPart());

const setActive = (run: RunRecord) => useWorkflowRuns.setState((s) => ({ active: { ...s.active, [run.workflowId]: run } }));
const clearActive = (workflowId: string) =>
  useWorkflowRuns.setState((s) => {
    const active = { ...s.active };
    delete active[workflowId];
    return { active };
  });

async function save(run: RunRecord): Promise<void> {
  try {
    await saveWorkflowRunFile(run.workflowId, run.id, recordJson(fitRecord(run)));
  } catch (error) {
    console.warn(`Quamor Workflow: run ${run.id} of ${run.workflowId} was not saved`, error);
  }
}

// Saves one run's records in order without holding the run up: a record asked for while
// another is on its way waits, and only the newest waiting one is written, since each record
// holds everything the earlier ones did. A write starts on the next task, so the records of
// one moment (a step's end and the next step's start) go out as one. `flush` resolves once
// the newest is on disk.
function recordSaver(): { save: (run: RunRecord) => void; flush: () => Promise<void> } {
  let waiting: RunRecord | null = null;
  let writing: Promise<void> | null = null;
  const drain = async () => {
    while (waiting) {
      const next = waiting;
      waiting = null;
      await save(next);
    }
    writing = null;
  };
  return {
    save: (run) => {
      waiting = run;
      writing ??= new Promise((resolve) => setTimeout(resolve, 0)).then(drain);
    },
    flush: () => writing ?? Promise.resolve(),
  };
}

async function notify(run: RunRecord): Promise<void> {
  if (!hostCaps.desktop) return;
  const title = run.status === 'done' ? 'finished' : run.status === 'stopped' ? 'stopped' : 'failed';
  try {
    await systemNotify(tr(`pages:workflows.notify.${title}`), run.workflowName);
  } catch {
    // A missing notification service is not an error of the run.
  }
}

const cleanError = (error: unknown): string =>
  (error instanceof Error ? error.message : typeof error === 'string' ? error : String(error)).replace(/\s+/g, ' ').trim();

export async function runWorkflow(value: Workflow, options: RunOptions = {}): Promise<RunRecord> {
  if (useWorkflowRuns.getState().active[value.id]) throw new Error('busy');
  if (options.runId !== undefined && !isRunId(options.runId)) throw new Error(`Not a valid run id: ${options.runId}`);
  const def = parseWorkflow(value);
  const startedAt = Date.now();
  let run: RunRecord = {
    version: 1,
    id: options.runId ?? newRunId(new Date(startedAt)),
    workflowId: value.id,
    workflowName: value.name,
    trigger: options.trigger ?? 'manual',
    ...(options.originSessionId !== undefined ? { originSessionId: options.originSessionId } : {}),
    ...(options.originTurn !== undefined ? { originTurn: options.originTurn } : {}),
    ...(options.dueAt !== undefined ? { dueAt: options.dueAt } : {}),
    ...(options.inputFile !== undefined ? { inputFile: options.inputFile } : {}),
    startedAt,
    status: 'running',
    steps: [],
  };
  if (!def || !isRunnable(def)) {
    run = { ...run, status: 'failed', error: 'invalid', endedAt: Date.now() };
    await save(run);
    await notify(run);
    return run;
  }
  const controller: Controller = { abort: new AbortController() };
  controllers.set(def.id, controller);
  setActive(run);
  // A step does not wait for its record to reach the disk: the saves follow in order, and the
  // run's last record waits for all of them before it is written.
  const saver = recordSaver();
  // Nor does it wait for the page to draw it. A change of the active runs store renders its
  // screens before the code that made it goes on, so a record shown at once would hold the
  // next cell back by a whole render of the editor. The newest record is shown on the next
  // task instead: the next call is on its way by then, and the render overlaps the kernel.
  let showing: ReturnType<typeof setTimeout> | null = null;
  const stopShowing = () => {
    if (showing !== null) clearTimeout(showing);
    showing = null;
  };
  const update = async (next: RunRecord) => {
    run = next;
    saver.save(run);
    showing ??= setTimeout(() => {
      showing = null;
      setActive(run);
    }, 0);
  };
  // The kernel knows a run by a UUID of its own and refuses any other form.
  const token = globalThis.crypto.randomUUID();
  const language = def.kernel ?? 'python';
  try {
    if (def.kernel) {
      controller.stopKernel = () => kernelResetForRun(language, def.sourceNotebook ?? null, token);
      await update(run);
      await runCode(def, token, () => run, update, controller.abort.signal);
    } else {
      const folder = await workflowAgentsFolder(def.id).catch(() => null);
      const hold = folder && useEngineStore.getState().status === 'ready' ? followFolder(folder) : null;
      if (!folder || !hold?.client) {
        hold?.release();
        throw new Error('engine');
      }
      try {
        await runAgents(def, folder, hold.client, controller, () => run, update);
      } finally {
        hold.release();
      }
    }
    if (run.status === 'running') run = { ...run, status: controller.abort.signal.aborted ? 'stopped' : 'done' };
  } catch (error) {
    const aborted = controller.abort.signal.aborted;
    const detail = cleanError(error);
    if (!def.kernel && detail === 'engine' && run.steps.length === 0 && !run.sessionId) {
      stopShowing();
      controllers.delete(def.id);
      clearActive(def.id);
      throw new Error('engine');
    }
    run = aborted ? { ...run, status: 'stopped' } : { ...run, status: 'failed', error: def.kernel ? 'code' : 'engine', errorDetail: detail };
    run = { ...run, steps: run.steps.map((s) => (s.status === 'running' ? { ...s, status: 'failed', ...(aborted ? {} : { error: detail }) } : s)) };
  }
  if (run.status === 'stopped') run = { ...run, steps: run.steps.map((s) => (s.status === 'running' ? { ...s, status: 'failed' } : s)) };
  run = { ...run, endedAt: Date.now() };
  stopShowing();
  setActive(run);
  saver.save(run);
  await saver.flush();
  if (def.kernel) await kernelResetForRun(language, def.sourceNotebook ?? null, token).catch(() => undefined);
  if (run.sessionId) {
    if (run.status === 'stopped') await controller.client?.abortSession(run.sessionId).catch(() => undefined);
    useRuntimeStore.getState().followWorkflowRun(run.sessionId, null);
  }
  controllers.delete(def.id);
  clearActive(def.id);
  for (const l of finished) l(run);
  await notify(run);
  return run;
}

async function runCode(def: Workflow, token: string, current: () => RunRecord, update: (r: RunRecord) => Promise<void>, signal: AbortSignal): Promise<void> {
  const language = def.kernel!;
  let from = TRIGGER_ID;
  for (const box of def.nodes) {
    if (box.type !== 'code') continue;
    if (signal.aborted) return;
    const step: RunStep = { nodeId: box.id, from, language, startedAt: Date.now(), status: 'running' };
    const at = current().steps.length;
    await update({ ...current(), steps: [...current().steps, step] });
    const run = current();
    const context = { token, workflowId: def.id, runId: run.id, ...(run.inputFile ? { inputFile: run.inputFile } : {}) };
    const pending = kernelExecuteForRun(box.prompt, language, def.sourceNotebook ?? null, context);
    // A stop does not wait for the cell: a stop that reached the backend before the kernel
    // had started finds nothing to end, so the kernel is reset again once the cell returns.
    const stopped = new Promise<'stopped'>((resolve) => signal.addEventListener('abort', () => resolve('stopped'), { once: true }));
    const answer = await Promise.race([pending, stopped]);
    if (answer === 'stopped' || signal.aborted) {
      void pending.then(
        () => kernelResetForRun(language, def.sourceNotebook ?? null, token).catch(() => undefined),
        () => undefined,
      );
      return;
    }
    const steps = [...current().steps];
    if (!answer || !answer.ok) {
      const error = answer?.error || 'Kernel unavailable';
      steps[at] = { ...step, status: 'failed', endedAt: Date.now(), error };
      await update({ ...current(), steps, status: 'failed', error: 'code', errorDetail: error });
      return;
    }
    const parts = [answer.stdout ? answer.stdout.trimEnd() : '', answer.result ?? ''].filter((p) => p !== '');
    steps[at] = { ...step, status: 'done', endedAt: Date.now(), ...(parts.length ? { output: cutOutput(parts.join('\n')) } : {}) };
    await update({ ...current(), steps });
    from = box.id;
  }
}

export async function stopWorkflow(workflowId: string): Promise<void> {
  const controller = controllers.get(workflowId);
  if (!controller) return;
  controller.abort.abort();
  await controller.stopKernel?.().catch(() => undefined);
  if (controller.client && controller.sessionId) await controller.client.abortSession(controller.sessionId).catch(() => undefined);
}

// The model facts `modelFor` needs, from the engine store's catalog.
export function engineModels(): EngineModels {
  const state = useEngineStore.getState();
  const d = state.catalog.defaultModel;
  return {
    providers: state.catalog.providers.map((p) => ({
      id: p.id,
      models: Object.fromEntries(p.models.map((m) => [m.id, { available: m.available, variants: m.variants }])),
    })),
    agentModels: state.agentModels,
    defaultModel: d ? `${d.providerID}/${d.id}` : null,
  };
}

// An engine that has just started answers its first conversation slowly: a creation that
// timed out is tried again (twice at most). A conversation the engine made all the same is
// left empty in the workflow folder, where no list shows it without its run.
export async function createConversation(client: EngineClient, title: string, meta: Record<string, unknown>, signal: AbortSignal): Promise<string> {
  for (let attempt = 0; ; attempt++) {
    try {
      return await client.createSession(title, meta);
    } catch (error) {
      if (signal.aborted || attempt >= 2 || !/Timed out/.test(cleanError(error))) throw error;
    }
  }
}

const startTitle = (name: string, at: number) => `${name} · ${new Date(at).toLocaleString()}`;

// Agent boxes run as turns of one engine conversation of the workflow's folder, depth first
// from the trigger, each question following only the branch of its answer.
async function runAgents(
  def: Workflow,
  folder: string,
  client: EngineClient,
  controller: Controller,
  current: () => RunRecord,
  update: (r: RunRecord) => Promise<void>,
): Promise<void> {
  const signal = controller.abort.signal;
  const clientNow = () => clientFor(folder) ?? client;
  const first = current();
  const meta: Record<string, unknown> = { workflow: def.id, run: first.id, ...(first.originSessionId ? { originSessionId: first.originSessionId } : {}) };
  await prepareFolder(client);
  const sessionId = await createConversation(client, startTitle(def.name, first.startedAt), meta, signal);
  controller.client = client;
  controller.sessionId = sessionId;
  useRuntimeStore.getState().followWorkflowRun(sessionId, { directory: folder, name: def.name });
  await update({ ...current(), sessionId });
  if (!useEngineStore.getState().catalog.providers.length) await useEngineStore.getState().loadCatalog();
  const stack = childrenOf(def, TRIGGER_ID).reverse();
  while (stack.length && !signal.aborted) {
    const box = stack.pop()!;
    const parent = parentOf(def, box.id);
    const agent = agentOf(box);
    const step: RunStep = { nodeId: box.id, from: parent?.box.id ?? TRIGGER_ID, agent, startedAt: Date.now(), status: 'running' };
    const at = current().steps.length;
    await update({ ...current(), steps: [...current().steps, step] });
    const run = current();
    const prompt = stepPrompt({ box, parent: parent?.box ?? null, name: def.name, step: at + 1, runId: run.id, inputFile: run.inputFile });
    const choice = modelFor(box, engineModels());
    await client.bindTurn(sessionId, agent, choice.model ?? undefined, choice.variant);
    const busyBefore = clientNow().sessionTimes(sessionId).busy;
    const id = messageId();
    await client.sendPrompt(sessionId, prompt, { messageID: id, signal, folder });
    const after = await waitForTurn(clientNow, sessionId, id, busyBefore, signal);
    if (signal.aborted) return;
    const outcome = turnOutcome(after);
    const extra: Partial<RunStep> = {
      ...(outcome.text ? { output: cutOutput(outcome.text) } : {}),
      ...(outcome.deliverables.length ? { deliverables: outcome.deliverables } : {}),
      ...(outcome.files.length ? { files: outcome.files } : {}),
      ...(outcome.usage ? { usage: outcome.usage } : {}),
    };
    const steps = [...current().steps];
    const ended = { ...step, ...extra, endedAt: Date.now() };
    let next: RunRecord;
    let answer: 'yes' | 'no' | null = null;
    if (outcome.error) {
      const detail = cleanError(outcome.error);
      steps[at] = { ...ended, status: 'failed', error: detail };
      next = { ...current(), steps, status: 'failed', error: 'turn', errorDetail: detail };
    } else if (!outcome.answered) {
      steps[at] = { ...ended, status: 'failed' };
      next = { ...current(), steps, status: 'failed', error: 'noAnswer' };
    } else if (box.type === 'question' && (answer = parseAnswer(outcome.text)) === null) {
      steps[at] = { ...ended, status: 'failed' };
      next = { ...current(), steps, status: 'failed', error: 'unclearAnswer' };
    } else {
      steps[at] = { ...ended, status: 'done', ...(answer ? { answer } : {}) };
      next = { ...current(), steps };
    }
    await update(next);
    if (next.status !== 'running') return;
    // Pushed last-first, so the first wire runs next.
    stack.push(...childrenOf(def, box.id, box.type === 'question' ? (answer ?? undefined) : undefined).reverse());
  }
}

export async function listWorkflowRuns(workflowId: string, limit = 20): Promise<RunRecord[]> {
  const texts = await listWorkflowRunFiles(workflowId, limit);
  const live = useWorkflowRuns.getState().active[workflowId]?.id ?? null;
  return texts.map((t) => readRun(t, live)).filter((r): r is RunRecord => r !== null);
}

// The runs started from one conversation, for its thread: the saved ones read once, those
// that finish while it is open, and the live ones; one per workflow and run, oldest first.
export function mergeConversationRuns(saved: readonly RunRecord[], finishedHere: readonly RunRecord[], live: readonly RunRecord[]): RunRecord[] {
  const byKey = new Map<string, RunRecord>();
  for (const r of [...saved, ...finishedHere, ...live]) byKey.set(`${r.workflowId}\u0000${r.id}`, r);
  return [...byKey.values()].sort((a, b) => a.startedAt - b.startedAt);
}

export function useConversationWorkflowRuns(sessionId: string | null, enabled: boolean, onError: (text: string) => void): RunRecord[] {
  const [saved, setSaved] = useState<RunRecord[]>([]);
  const [ended, setEnded] = useState<RunRecord[]>([]);
  const active = useWorkflowRuns((s) => s.active);
  useEffect(() => {
    setSaved([]);
    setEnded([]);
    if (!sessionId || !enabled) return;
    let current = true;
    conversationWorkflowRunFiles(sessionId).then(
      (texts) => current && setSaved(texts.map((t) => readRun(t, null)).filter((r): r is RunRecord => r !== null)),
      (error: unknown) => current && onError(error instanceof Error ? error.message : String(error)),
    );
    const off = onRunFinished((run) => run.originSessionId === sessionId && setEnded((list) => [...list, run]));
    return () => {
      current = false;
      off();
    };
    // The error callback is the caller's toast and need not restart the reading.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sessionId, enabled]);
  return useMemo(() => {
    if (!sessionId || !enabled) return [];
    const live = Object.values(active).filter((r) => r.originSessionId === sessionId);
    const liveIds = new Set(live.map((r) => r.id));
    return mergeConversationRuns(
      saved.filter((r) => !liveIds.has(r.id)),
      ended,
      live,
    );
  }, [sessionId, enabled, saved, ended, active]);
}

// Whether a pending question or permission request belongs to the conversation of an active
// run (or a sub-conversation of it): the Workflows rail item then shows its dot.
export function useWorkflowWaiting(): boolean {
  // The runs' conversations as one text, so that a run's step changes redraw nothing here.
  const sessions = useWorkflowRuns((s) =>
    Object.values(s.active)
      .map((r) => r.sessionId)
      .filter((id): id is string => !!id)
      .join('\n'),
  );
  return useRuntimeStore((s) => {
    const runs = new Set(sessions ? sessions.split('\n') : []);
    if (!runs.size) return false;
    const mine = (id: string) => runs.has(id) || s.sessions.some((c) => c.id === id && !!c.parentId && runs.has(c.parentId));
    return Object.values(s.questions).some((q) => mine(q.sessionId)) || Object.values(s.permissions).some((p) => mine(p.sessionId));
  });
}
