// The one table of engine requests: for each operation the method, path, query, body and
// the sentence a failure starts with. The engine serves two families of routes that name
// the same sessions. The `/api/...` family carries conversations, catalogs and requests;
// the older root family keeps a session's title, metadata and archive time, forks,
// deletes, reports tool servers, and runs turns. The two run turns apart: a turn sent to
// `/api/session/{id}/prompt` is offered the engine's built-in tools only, never a
// configured tool server's, while a turn sent to the root family is offered both; each
// family keeps its turns in a store of its own (its history, its stream, its open
// requests), which the other does not read. So turns go through the root family (see
// `TurnRoad` in the client), and a conversation's history is both stores together.
// Nothing outside the engine client builds engine paths.
import { withTurnContext } from '../turnContext';

export type Method = 'GET' | 'POST' | 'PATCH' | 'DELETE';

export interface Route<P = never> {
  method: Method;
  path: (p: P) => string;
  query?: (p: P) => Record<string, string | number | undefined>;
  body?: (p: P) => unknown;
  // Catalog requests and replies to open requests name the client's folder with
  // `location[directory]`.
  dir?: boolean;
  // The local gateway refuses this road to a web client: sign-ins, tool servers and the
  // engine's event log belong to the desktop window.
  desktopOnly?: boolean;
  message: string;
}

const e = encodeURIComponent;

export interface ModelRef {
  providerID: string;
  id: string;
  variant?: string;
}

export interface PromptFile {
  uri: string;
  name?: string;
}

export interface SessionPatch {
  title?: string;
  metadata?: Record<string, unknown>;
  time?: { archived?: number };
}

// One event of the engine's log in the shape a replay takes.
export interface LogEvent {
  id: string;
  aggregateID: string;
  seq: number;
  type: string;
  data: Record<string, unknown>;
}

// The root family asks a file part for its media type; a name's extension gives the
// usual ones, anything else goes as bytes.
const MIME: Record<string, string> = {
  txt: 'text/plain',
  md: 'text/markdown',
  csv: 'text/csv',
  json: 'application/json',
  pdf: 'application/pdf',
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  svg: 'image/svg+xml',
};
function mimeOf(f: PromptFile): string {
  const name = f.name ?? f.uri;
  const dot = name.lastIndexOf('.');
  return (dot >= 0 && MIME[name.slice(dot + 1).toLowerCase()]) || 'application/octet-stream';
}

function route<P>(r: Route<P>): Route<P> {
  return r;
}

export const ROUTES = {
  event: route<void>({ method: 'GET', path: () => '/api/event', message: 'Could not open OpenCode event stream' }),
  createSession: route<{ directory?: string; agent?: string; model?: ModelRef }>({
    method: 'POST',
    path: () => '/api/session',
    body: (p) => ({
      ...(p.agent ? { agent: p.agent } : {}),
      ...(p.model ? { model: p.model } : {}),
      ...(p.directory ? { location: { directory: p.directory } } : {}),
    }),
    message: 'Failed to create session',
  }),
  // Title, metadata and archive time live only in the root family.
  patchSession: route<{ id: string; patch: SessionPatch; message: string }>({
    method: 'PATCH',
    path: (p) => `/session/${e(p.id)}`,
    body: (p) => p.patch,
    message: 'Failed to change the session',
  }),
  sessionInfo: route<{ id: string }>({
    method: 'GET',
    path: (p) => `/session/${e(p.id)}`,
    message: 'Failed to read the session',
  }),
  listSessions: route<{ limit: number; search?: string }>({
    method: 'GET',
    path: () => '/session',
    query: (p) => ({ limit: p.limit, search: p.search }),
    message: 'Failed to list sessions',
  }),
  activeSessions: route<void>({ method: 'GET', path: () => '/api/session/active', message: 'Failed to list sessions' }),
  deleteSession: route<{ id: string }>({
    method: 'DELETE',
    path: (p) => `/session/${e(p.id)}`,
    message: 'Failed to delete session',
  }),
  messages: route<{ id: string; cursor?: string }>({
    method: 'GET',
    path: (p) => `/api/session/${e(p.id)}/message`,
    query: (p) => (p.cursor ? { limit: 200, cursor: p.cursor } : { limit: 200, order: 'asc' }),
    message: 'Failed to load messages',
  }),
  revertStage: route<{ id: string; messageID: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/revert/stage`,
    body: (p) => ({ messageID: p.messageID, files: true }),
    message: 'Failed to revert the message',
  }),
  revertCommit: route<{ id: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/revert/commit`,
    message: 'Failed to revert the message',
  }),
  revertClear: route<{ id: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/revert/clear`,
    message: 'Failed to restore the reverted messages',
  }),
  interrupt: route<{ id: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/interrupt`,
    message: 'Failed to interrupt the session',
  }),
  compact: route<{ id: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/compact`,
    body: () => ({}),
    message: 'Failed to compact the session',
  }),
  skills: route<void>({ method: 'GET', path: () => '/api/skill', dir: true, message: 'Failed to list skills' }),
  agents: route<void>({ method: 'GET', path: () => '/api/agent', dir: true, message: 'Failed to list agents' }),
  commands: route<void>({ method: 'GET', path: () => '/api/command', dir: true, message: 'Failed to list commands' }),
  models: route<void>({ method: 'GET', path: () => '/api/model', dir: true, message: 'Failed to list providers' }),
  providers: route<void>({ method: 'GET', path: () => '/api/provider', dir: true, message: 'Failed to list providers' }),
  integrations: route<void>({
    method: 'GET',
    path: () => '/api/integration',
    dir: true,
    message: 'Failed to list the provider catalog',
  }),
  connectKey: route<{ id: string; key: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/api/integration/${e(p.id)}/connect/key`,
    body: (p) => ({ key: p.key }),
    dir: true,
    message: 'Failed to save the key',
  }),
  bindAgent: route<{ id: string; agent: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/agent`,
    body: (p) => ({ agent: p.agent }),
    message: 'Failed to select the agent',
  }),
  bindModel: route<{ id: string; model: ModelRef }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/model`,
    body: (p) => ({ model: p.model }),
    message: 'Failed to select the model',
  }),
  // A file's `source` is, for this engine, the span of the prompt text that mentions it;
  // attached files mention nothing, so they go without one.
  prompt: route<{
    id: string;
    messageID: string;
    text: string;
    files?: PromptFile[];
    delivery?: 'steer' | 'queue';
    resume?: boolean;
    systemContext?: string;
  }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.id)}/prompt`,
    body: (p) => ({
      id: p.messageID,
      prompt: {
        // The engine drops members its schema does not list, so the turn's context rides
        // at the head of the text, fenced, and is taken off again when the history is read.
        text: withTurnContext(p.text, p.systemContext),
        ...(p.files && p.files.length ? { files: p.files.map((f) => ({ uri: f.uri, ...(f.name ? { name: f.name } : {}) })) } : {}),
      },
      ...(p.delivery ? { delivery: p.delivery } : {}),
      ...(p.resume === false ? { resume: false } : {}),
    }),
    message: 'Failed to send prompt',
  }),
  // The root family's turn road. Only turns sent here are offered the configured tool
  // servers' tools (the `/api` prompt runs with the engine's built-in tools alone); they
  // run and are kept in the root family, so their stream is `/event`, their history
  // `GET /session/{id}/message`, and their open requests, replies and abort are the root
  // family's too. Each names the conversation's folder with `directory`.
  rootEvent: route<{ directory?: string }>({
    method: 'GET',
    path: () => '/event',
    query: (p) => ({ directory: p.directory }),
    message: 'Could not open OpenCode event stream',
  }),
  rootPrompt: route<{
    id: string;
    directory?: string;
    messageID: string;
    text: string;
    files?: PromptFile[];
    agent?: string;
    model?: ModelRef;
    system?: string;
    noReply?: boolean;
  }>({
    method: 'POST',
    path: (p) => `/session/${e(p.id)}/prompt_async`,
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({
      messageID: p.messageID,
      parts: [
        { type: 'text', text: p.text },
        ...(p.files ?? []).map((f) => ({ type: 'file', mime: mimeOf(f), url: f.uri, ...(f.name ? { filename: f.name } : {}) })),
      ],
      ...(p.agent ? { agent: p.agent } : {}),
      ...(p.model ? { model: { providerID: p.model.providerID, modelID: p.model.id } } : {}),
      ...(p.model?.variant ? { variant: p.model.variant } : {}),
      ...(p.system ? { system: p.system } : {}),
      ...(p.noReply ? { noReply: true } : {}),
    }),
    message: 'Failed to send prompt',
  }),
  rootMessages: route<{ id: string; directory?: string }>({
    method: 'GET',
    path: (p) => `/session/${e(p.id)}/message`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to load messages',
  }),
  // One stored message; a repeat of a prompt asks for it first, since the root family
  // appends a repeated message's text to the stored one instead of admitting it once.
  rootMessage: route<{ id: string; directory?: string; messageID: string }>({
    method: 'GET',
    path: (p) => `/session/${e(p.id)}/message/${e(p.messageID)}`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to load messages',
  }),
  rootAbort: route<{ id: string; directory?: string }>({
    method: 'POST',
    path: (p) => `/session/${e(p.id)}/abort`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to interrupt the session',
  }),
  // Sets the conversation back to before the message (its file changes undone); the
  // messages from it on stay stored, marked by the session's `revert`, until the next
  // prompt drops them or `rootUnrevert` brings them back.
  rootRevert: route<{ id: string; directory?: string; messageID: string }>({
    method: 'POST',
    path: (p) => `/session/${e(p.id)}/revert`,
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ messageID: p.messageID }),
    message: 'Failed to revert the message',
  }),
  rootUnrevert: route<{ id: string; directory?: string }>({
    method: 'POST',
    path: (p) => `/session/${e(p.id)}/unrevert`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to restore the reverted messages',
  }),
  rootStatus: route<{ directory?: string }>({
    method: 'GET',
    path: () => '/session/status',
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to list sessions',
  }),
  rootPermissions: route<{ directory?: string }>({
    method: 'GET',
    path: () => '/permission',
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to reply to the permission',
  }),
  rootReplyPermission: route<{ directory?: string; requestId: string; reply: 'once' | 'always' | 'reject' }>({
    method: 'POST',
    path: (p) => `/permission/${e(p.requestId)}/reply`,
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ reply: p.reply }),
    message: 'Failed to reply to the permission',
  }),
  rootQuestions: route<{ directory?: string }>({
    method: 'GET',
    path: () => '/question',
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to answer the question',
  }),
  rootAnswerQuestion: route<{ directory?: string; requestId: string; answers: string[][] }>({
    method: 'POST',
    path: (p) => `/question/${e(p.requestId)}/reply`,
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ answers: p.answers }),
    message: 'Failed to answer the question',
  }),
  rootRejectQuestion: route<{ directory?: string; requestId: string }>({
    method: 'POST',
    path: (p) => `/question/${e(p.requestId)}/reject`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to reject the question',
  }),
  // Moves a conversation, its history with it, to another folder (204, no body). The
  // engine's changes in the old folder stay where they are.
  moveSession: route<{ id: string; directory: string }>({
    desktopOnly: true,
    method: 'POST',
    path: () => '/experimental/control-plane/move-session',
    body: (p) => ({ sessionID: p.id, destination: { directory: p.directory }, moveChanges: false }),
    message: 'Failed to move session',
  }),
  questions: route<void>({
    method: 'GET',
    path: () => '/api/question/request',
    dir: true,
    message: 'Failed to answer the question',
  }),
  answerQuestion: route<{ sessionId: string; requestId: string; answers: string[][] }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.sessionId)}/question/${e(p.requestId)}/reply`,
    // The engine keeps a folder's open requests in that folder's instance: a reply names it.
    dir: true,
    body: (p) => ({ answers: p.answers }),
    message: 'Failed to answer the question',
  }),
  rejectQuestion: route<{ sessionId: string; requestId: string }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.sessionId)}/question/${e(p.requestId)}/reject`,
    // The engine keeps a folder's open requests in that folder's instance: a reply names it.
    dir: true,
    message: 'Failed to reject the question',
  }),
  permissions: route<void>({
    method: 'GET',
    path: () => '/api/permission/request',
    dir: true,
    message: 'Failed to reply to the permission',
  }),
  replyPermission: route<{ sessionId: string; requestId: string; reply: 'once' | 'always' | 'reject' }>({
    method: 'POST',
    path: (p) => `/api/session/${e(p.sessionId)}/permission/${e(p.requestId)}/reply`,
    // The engine keeps a folder's open requests in that folder's instance: a reply names it.
    dir: true,
    body: (p) => ({ reply: p.reply }),
    message: 'Failed to reply to the permission',
  }),
  // Tool servers: the root family reports each server's live status and starts, finishes
  // and waits for their sign-in; it names the folder with `directory`.
  mcpStatus: route<{ directory?: string }>({
    method: 'GET',
    path: () => '/mcp',
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to list MCP servers',
  }),
  // Connects a server in the running engine; the configuration file keeps it for later starts.
  addMcp: route<{ directory?: string; name: string; config: Record<string, unknown> }>({
    desktopOnly: true,
    method: 'POST',
    path: () => '/mcp',
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ name: p.name, config: p.config }),
    message: 'Failed to add the MCP server',
  }),
  // Stops or starts a configured server in the running engine (answers true); the
  // configuration file decides what later starts do.
  mcpDisconnect: route<{ directory?: string; name: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/mcp/${e(p.name)}/disconnect`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to disable the MCP server',
  }),
  mcpConnect: route<{ directory?: string; name: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/mcp/${e(p.name)}/connect`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to enable the MCP server',
  }),
  mcpAuthStart: route<{ directory?: string; name: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/mcp/${e(p.name)}/auth`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to start MCP sign-in',
  }),
  mcpAuthCallback: route<{ directory?: string; name: string; code: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/mcp/${e(p.name)}/auth/callback`,
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ code: p.code }),
    message: 'Failed to finish MCP sign-in',
  }),
  mcpAuthenticate: route<{ directory?: string; name: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/mcp/${e(p.name)}/auth/authenticate`,
    query: (p) => ({ directory: p.directory }),
    message: 'Failed to finish MCP sign-in',
  }),
  // One provider's sign-in methods and its connections (credential ids among them).
  integration: route<{ id: string }>({
    method: 'GET',
    path: (p) => `/api/integration/${e(p.id)}`,
    dir: true,
    message: 'Failed to list the provider catalog',
  }),
  connectOAuth: route<{ id: string; methodID: string; inputs: Record<string, string> }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/api/integration/${e(p.id)}/connect/oauth`,
    body: (p) => ({ methodID: p.methodID, inputs: p.inputs }),
    dir: true,
    message: 'Failed to start the login',
  }),
  oauthAttempt: route<{ attemptID: string }>({
    method: 'GET',
    path: (p) => `/api/integration/attempt/${e(p.attemptID)}`,
    dir: true,
    message: 'Login did not complete',
  }),
  oauthComplete: route<{ attemptID: string; code: string }>({
    desktopOnly: true,
    method: 'POST',
    path: (p) => `/api/integration/attempt/${e(p.attemptID)}/complete`,
    body: (p) => ({ code: p.code }),
    dir: true,
    message: 'Login did not complete',
  }),
  oauthCancel: route<{ attemptID: string }>({
    desktopOnly: true,
    method: 'DELETE',
    path: (p) => `/api/integration/attempt/${e(p.attemptID)}`,
    dir: true,
    message: 'Failed to cancel the login',
  }),
  deleteCredential: route<{ id: string }>({
    desktopOnly: true,
    method: 'DELETE',
    path: (p) => `/api/credential/${e(p.id)}`,
    message: 'Failed to disconnect',
  }),
  // The engine's event log: a conversation's events, and writing a conversation from
  // events. `known` names each conversation the caller already has up to a sequence number;
  // conversations it does not name come whole.
  syncHistory: route<{ directory?: string; known: Record<string, number> }>({
    desktopOnly: true,
    method: 'POST',
    path: () => '/sync/history',
    query: (p) => ({ directory: p.directory }),
    body: (p) => p.known,
    message: 'Failed to fork session',
  }),
  syncReplay: route<{ directory: string; events: LogEvent[] }>({
    desktopOnly: true,
    method: 'POST',
    path: () => '/sync/replay',
    query: (p) => ({ directory: p.directory }),
    body: (p) => ({ directory: p.directory, events: p.events }),
    message: 'Failed to fork session',
  }),
} as const;

export type RouteName = keyof typeof ROUTES;
type ParamsOf<R> = R extends Route<infer P> ? P : never;
export type RouteParams<N extends RouteName> = ParamsOf<(typeof ROUTES)[N]>;

// Operations of the interface for which this engine has no route, and the road each takes
// instead (listed in docs/architecture.md as well).
export const UNROUTED = {
  historyUpgrade: 'no wait: the engine upgrades its history before it answers at all',
  inbox: 'an empty inbox: a prompt sent while a turn runs waits in the engine until the turn ends; a prompt already handed to the engine cannot be withdrawn',
  appendTextPart: 'refused with "Failed to save a message part (this runtime cannot store message parts)"',
  goal: 'refused with "Failed to read the goal (this runtime has no goals)"',
  defaultModel: "the configuration's `model` only",
  shellOutput: 'no polling: the tool result carries the whole output',
  compact: 'the engine answers 503; the client says so in a sentence',
  shellLine: 'the engine runs a typed shell line outside the visible conversation, so the composer refuses it',
  slashCommand: "the command's template from `commands`, expanded here and sent as an ordinary prompt",
  configuration:
    'custom providers, regions, tool servers and model limits are written to the configuration file through the config accessor, never through the engine',
} as const;
