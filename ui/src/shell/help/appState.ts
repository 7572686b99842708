// The application state given to the help agent with every question, built anew each time.
// `buildAppState` is pure (every input is handed in) so its rules can be checked with
// tables; `gatherAppState` reads the stores and asks the two slow sources (the biome's
// members and the engine's tool servers) with a bounded wait each.
import { cut80 } from './context';
import type { HelpRequest } from './helpStore';
import type { ProposalCard } from './proposal';
import { redactError } from './redact';
import { withoutTrailingSlash } from '../../base/paths';

export const SLOW_SOURCE_MS = 1500;
const ERROR_WINDOW_MS = 30 * 60 * 1000;

export interface StateProject {
  id: string;
  name: string;
  path: string;
  webWorkspaceId?: string | null;
}

export interface StateSession {
  id: string;
  title: string;
  directory: string;
  parentId?: string | null;
  archived?: number;
  updated: number;
  metadata?: Record<string, unknown> | null;
}

export interface StateInputs {
  screen: string;
  language: string;
  web: boolean;
  cloud: { signedIn: boolean; labName: string | null; role: string | null; cloudEnabled: boolean | null; historyEnabled: boolean };
  projects: readonly StateProject[];
  page: { shown: string | null; tabs: Record<string, string> };
  workspace: string | null;
  // The member role of the biome the state names, when the cloud was asked and answered.
  memberRole: string | null;
  current: { session: StateSession; agentId: string | null; model: string | null } | null;
  defaultModel: string | null;
  connectors: { name: string; status: string }[];
  sessions: readonly StateSession[];
  errors: readonly { message: string; at: number }[];
  helpConversation: string | null;
  requests: readonly HelpRequest[];
  cards: readonly ProposalCard[];
  now: number;
}

// A biome is in the lab cloud when it is linked to a cloud workspace and the cloud keeps
// it: always in the web client, on the desktop while cloud history is on and the switch is
// not off.
export function inLabCloud(
  project: Pick<StateProject, 'webWorkspaceId'>,
  web: boolean,
  cloud: Pick<StateInputs['cloud'], 'cloudEnabled' | 'historyEnabled'>,
): boolean {
  return !!project.webWorkspaceId && (web || (cloud.historyEnabled && cloud.cloudEnabled !== false));
}

// "cli-claude-code~account" is the engine "claude-code"; a conversation on no outside agent
// runs on Quamor's own engine.
export function engineOf(agentId: string | null): string {
  if (!agentId) return 'quamor';
  return agentId.replace(/^cli-/, '').replace(/~.*$/, '');
}

// The biome whose folder holds a folder (the folder itself or below it).
export function biomeOfFolder(projects: readonly StateProject[], folder: string | null | undefined): StateProject | null {
  if (!folder) return null;
  const f = withoutTrailingSlash(folder);
  return projects.find((p) => f === withoutTrailingSlash(p.path) || f.startsWith(`${withoutTrailingSlash(p.path)}/`)) ?? null;
}

// The biome the state is about: the one whose page is shown, else the workspace's.
export function stateBiome(inputs: Pick<StateInputs, 'projects' | 'page' | 'workspace'>): StateProject | null {
  return inputs.projects.find((p) => p.id === inputs.page.shown) ?? biomeOfFolder(inputs.projects, inputs.workspace);
}

export function buildAppState(i: StateInputs): Record<string, unknown> {
  const cloudOf = (p: StateProject) => inLabCloud(p, i.web, i.cloud);
  const shown = i.projects.find((p) => p.id === i.page.shown) ?? null;
  const biome = stateBiome(i);
  const rootSessions = i.sessions.filter((s) => !s.parentId && !(s.archived && s.archived > 0) && s.metadata?.help !== true);
  const card = [...i.cards].filter((c) => c.sessionId === i.helpConversation).sort((a, b) => b.at - a.at)[0];
  return {
    screen: i.screen,
    biome_page: shown ? { biome: shown.id, tab: i.page.tabs[shown.id] ?? 'home' } : null,
    language: i.language,
    lab: i.cloud.signedIn ? { name: i.cloud.labName, role: i.cloud.role } : null,
    lab_cloud: i.cloud.cloudEnabled === true,
    biome: biome ? { id: biome.id, name: cut80(biome.name), in_lab_cloud: cloudOf(biome), role: cloudOf(biome) ? i.memberRole : 'owner' } : null,
    conversation: i.current
      ? { id: i.current.session.id, title: cut80(i.current.session.title), engine: engineOf(i.current.agentId), model: i.current.model }
      : null,
    default_model: i.defaultModel,
    connectors: i.connectors,
    biomes: i.projects.slice(0, 40).map((p) => ({ id: p.id, name: cut80(p.name), in_lab_cloud: cloudOf(p), shared: cloudOf(p) })),
    conversations: [...rootSessions]
      .sort((a, b) => b.updated - a.updated)
      .slice(0, 30)
      .map((s) => ({ id: s.id, title: cut80(s.title), biome: biomeOfFolder(i.projects, s.directory)?.id ?? null })),
    recent_errors: i.errors
      .filter((e) => i.now - e.at < ERROR_WINDOW_MS)
      .map((e) => ({ message: redactError(e.message), seconds_ago: Math.round((i.now - e.at) / 1000) })),
    last_requests: i.requests
      .filter((r) => r.sessionId === i.helpConversation)
      .slice(-5)
      .map((r) => ({ target: r.target, anchor: r.anchor ?? null, outcome: r.outcome })),
    last_card: card
      ? { status: card.status, steps: card.raw, done: card.done, stopped_at_step: card.step ?? null, reason: card.reason ?? null, error: card.detail ?? null }
      : null,
  };
}

// A slow answer, or nothing once `ms` have passed or when it fails.
export function within<T>(promise: Promise<T>, ms = SLOW_SOURCE_MS): Promise<T | null> {
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), ms);
    promise.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      () => {
        clearTimeout(timer);
        resolve(null);
      },
    );
  });
}

// The tool servers of the engine's configuration. This engine reports no live status for
// them, so each is "enabled" or "disabled" as configured.
export function connectorsOf(config: unknown): { name: string; status: string }[] {
  const mcp = (config as { mcp?: unknown } | null)?.mcp;
  if (!mcp || typeof mcp !== 'object') return [];
  return Object.entries(mcp as Record<string, unknown>).map(([name, entry]) => ({
    name,
    status: (entry as { enabled?: unknown } | null)?.enabled === false ? 'disabled' : 'enabled',
  }));
}

export type HelpAvailability = 'ready' | 'read_only' | 'no_model';

// The drawer works when the engine offers the "help" agent, that agent or the default has a
// model, and the access may change things (a question creates a conversation).
export function helpAvailability(a: {
  agents: readonly { id: string }[];
  defaultModel: string | null;
  helpModel: string | null;
  readOnly: boolean;
}): HelpAvailability {
  if (a.readOnly) return 'read_only';
  if (!a.agents.some((x) => x.id === 'help') || !(a.helpModel || a.defaultModel)) return 'no_model';
  return 'ready';
}

// The help agent's own model in the engine's configuration, when it has one.
export function helpModelOf(config: unknown): string | null {
  const model = (config as { agent?: { help?: { model?: unknown } } } | null)?.agent?.help?.model;
  return typeof model === 'string' && model.trim() ? model : null;
}
