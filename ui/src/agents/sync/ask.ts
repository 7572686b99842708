// Questions to the lab's documents: the cloud picks the route (an ordinary turn of the
// knowledge agent, or an exhaustive search that reads every relevant page), and an
// exhaustive search keeps its question, its run and its answer in the conversation's own
// message. Everything outside (the cloud, the engine, the store's turns and threads)
// comes in through `AskPorts`, so the decisions can be followed with a fake of each.
import { chooseRoute, questionTitle, runPartId, runPartText, type Route, type RunPart, type SweepPlan, type SweepPage } from './knowledge';
import { sweepError } from './sweeps';
import type { TextKey } from '../../i18n';

export const KNOWLEDGE_REFUSED = 'Internal knowledge is not connected to this agent yet. No Quamor model was called.';
export const EXHAUSTIVE_REFUSED = 'Exhaustive search is not connected to this agent yet. No Quamor model was called.';
export const QUESTION_NOWHERE = 'The question was stored, but the runtime did not say where.';

export interface AskPorts {
  signedIn(): boolean;
  // Moves on whenever the cloud account or switch changes.
  generation(): number;
  outsideAgent(key: string): boolean;
  labProject(key: string): string | null;
  // The conversation's model as "provider/model", or null.
  model(key: string): string | null;
  route(question: string, model: string | null): Promise<Route>;
  prepare(question: string, projectId: string | null, model: string | null): Promise<Record<string, unknown>>;
  reloadLabProjects(): void;
  setSending(key: string, on: boolean): void;
  refuse(key: string, message: string): void;
  toast(key: TextKey): void;
  log(line: string): void;
  // An ordinary turn, and a command turn whose work runs in place of the prompt (with the
  // conversation's id and the message id the turn chose).
  // `plain`: the turn skips the conversation's job agent.
  sendTurn(text: string, sessionId: string | null, draftKey: string, plain?: boolean): Promise<unknown>;
  commandTurn(text: string, sessionId: string | null, draftKey: string, work: (sessionId: string, messageId: string) => Promise<void>): Promise<unknown>;
  // Stores the question without asking for a reply; answers the message's id.
  storeQuestion(sessionId: string, messageId: string, text: string): Promise<string | null>;
  // Names the conversation after its question when it still has the engine's title.
  retitle(sessionId: string, title: string): Promise<void>;
  storePart(sessionId: string, messageId: string, partId: string, text: string): Promise<void>;
  showRun(sessionId: string, messageId: string, run: { sweepId?: string; error?: string }): void;
  track(sessionId: string, messageId: string, sweepId: string, phase: 'loading' | 'prepared', plan?: SweepPlan): void;
}

const modelId = (model: string | null) => (model ? model.slice(model.indexOf('/') + 1) : null);

// Answers what the turn's send answered (the new conversation of a draft among it), or
// nothing when no turn was sent.
export async function sendKnowledge(ports: AskPorts, text: string, sessionId: string | null, draftKey: string): Promise<unknown> {
  const key = sessionId ?? draftKey;
  if (ports.outsideAgent(key)) {
    ports.refuse(key, KNOWLEDGE_REFUSED);
    return;
  }
  // Without a lab project there is nothing to ask but the conversation itself.
  if (!ports.labProject(key)) {
    return ports.sendTurn(text, sessionId, draftKey, true);
  }
  if (!ports.signedIn()) return;
  const generation = ports.generation();
  let route: Route;
  ports.setSending(key, true);
  try {
    const chosen = await chooseRoute(text, ports.model(key), { route: (q, m) => ports.route(q, m), log: (line) => ports.log(line) });
    if (chosen.fellBack) ports.toast('session:lab.knowledgeRouteFallback');
    route = chosen.route;
  } finally {
    ports.setSending(key, false);
  }
  // A sign-out or a cloud switch while the route was asked leaves the question unsent.
  if (!ports.signedIn() || ports.generation() !== generation) return;
  if (route === 'exhaustive') return sendExhaustive(ports, text, sessionId, draftKey);
  return ports.sendTurn(text, sessionId, draftKey);
}

function preparedPlan(answer: Record<string, unknown>): SweepPlan {
  const pages: SweepPage[] = (Array.isArray(answer.pages) ? answer.pages : [])
    .filter((p): p is Record<string, unknown> => !!p && typeof p === 'object' && typeof (p as { id?: unknown }).id === 'string')
    .map((p) => ({ id: p.id as string, title: typeof p.title === 'string' ? p.title : '', pageCount: typeof p.pageCount === 'number' ? p.pageCount : 0 }));
  return {
    criterion: typeof answer.criterion === 'string' ? answer.criterion : '',
    computation: answer.computation ?? null,
    pages,
    poolCapped: answer.poolCapped === true,
  };
}

export async function sendExhaustive(ports: AskPorts, text: string, sessionId: string | null, draftKey: string): Promise<unknown> {
  const key = sessionId ?? draftKey;
  if (!ports.signedIn()) return;
  if (ports.outsideAgent(key)) {
    ports.refuse(key, EXHAUSTIVE_REFUSED);
    return;
  }
  // The draft's folder decides the project before the turn turns it into a conversation.
  const project = ports.labProject(key);
  const model = modelId(ports.model(key));
  return ports.commandTurn(text, sessionId, draftKey, async (id, chosenId) => {
    const messageId = await ports.storeQuestion(id, chosenId, text);
    if (!messageId) throw new Error(QUESTION_NOWHERE);
    await ports.retitle(id, questionTitle(text)).catch((error) => ports.log(`exhaustive search: title of ${id} unchanged: ${sweepError(error).message}`));
    let prepared: Record<string, unknown>;
    try {
      prepared = await ports.prepare(text, project, model);
      if (typeof prepared?.sweepId !== 'string' || !prepared.sweepId)
        throw Object.assign(new Error('The lab did not return a search.'), { code: 'error', status: 0 });
    } catch (error) {
      const e = sweepError(error);
      if (e.code === 'project_forbidden') ports.reloadLabProjects();
      // The failure stays with the question; when even that cannot be written, the turn
      // reports the cloud's own reason.
      try {
        await ports.storePart(id, messageId, runPartId(messageId), runPartText({ failed: true, error: e.message }));
      } catch {
        throw error;
      }
      ports.showRun(id, messageId, { error: e.message });
      return;
    }
    const sweepId = prepared.sweepId as string;
    const started = prepared.started === true;
    const plan = preparedPlan(prepared);
    const run: RunPart = started ? { sweepId } : { sweepId, ...plan };
    try {
      await ports.storePart(id, messageId, runPartId(messageId), runPartText(run));
    } catch (error) {
      // This window still follows the sweep; only a reload would lose it.
      ports.log(`exhaustive search: run of ${messageId} not saved: ${sweepError(error).message}`);
    }
    ports.showRun(id, messageId, { sweepId });
    ports.track(id, messageId, sweepId, started ? 'loading' : 'prepared', started ? undefined : plan);
  });
}
