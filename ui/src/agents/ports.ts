// What the conversation store reaches outside itself: the outside agents' runtimes and
// the biome's history sync. Both read and feed the store, so the store cannot import them
// without closing an import cycle; they are handed to it once, where the app starts
// (agents/start.ts, called by the entry script), the way the core's subsystems are handed
// their links. The same object carries the few roads the other way (the store's view that
// the lab searches' trackers write into), the process host the outside agents run in, the
// engine client's maker and the experiments' prompt context. A test that drives these
// roads hands in the same ports, or its own.
import type { AcpRuntime } from './acp/runtime';
import type { EngineClient } from './engine/client';
import type { AcpHost } from './acp/transport';
import type { DelegationPorts } from './conversation/delegation';
import type { SweepAnswer } from './sync/knowledge';

// One prompt to an existing outside-agent conversation.
export interface AgentSend {
  sessionId: string;
  text: string;
  messageID: string;
  // The turn's system context (a live editor's form), sent beside the text.
  systemContext?: string;
  claim?: { id: string; attempt: string };
  task?: {
    id: string;
    automatic?: boolean;
    readOnly?: boolean;
    access?: { denied?: string[]; skills?: string[]; labProjectId?: string | null };
    modelConfig?: Record<string, string> | null;
    childSessionId?: string | null;
    accountId?: string;
    directory?: string;
  } | null;
  // Called just before the prompt's line is written; a refusal stops the send.
  writing(): void | Promise<void>;
}

// A draft's first prompt, which starts a conversation on an outside agent.
export interface NewAgentConversation {
  agentId: string;
  text: string;
  directory: string;
  jobAgent?: string | null;
}

export interface ConversationPorts {
  // The running runtime of an agent, if it was started.
  agentRuntime(agentId: string): AcpRuntime | undefined;
  // Starts an agent (or takes its running runtime).
  startAgent(agentId: string): Promise<AcpRuntime>;
  // Attaches to an agent that kept running while no window was open.
  attachAgent(agentId: string): Promise<AcpRuntime>;
  agentAvailable(agentId: string): boolean;
  agentDisplayName(agentId: string): string;
  createAgentConversation(request: NewAgentConversation): Promise<string>;
  sendToAgent(request: AgentSend): Promise<unknown>;
  delegationHost(): Omit<DelegationPorts, 'taskRequest' | 'delegationRunning'>;
  // The cloud history pass, run after a biome was removed so its copies are forgotten.
  runCloudHistory(): Promise<unknown>;
  // Shows an exhaustive search's answer under its question in the conversation's thread.
  showSweepAnswer(sessionId: string, messageId: string, answer: SweepAnswer): void;
  // Where the outside agents' processes run: the desktop host, or a test's scripted one.
  acpHost: AcpHost;
  // How a connection to the engine is made; without one, the desktop's client. A test
  // hands in clients of its own (an engine on loopback, a scripted fetch).
  engineClient?: ClientFactory;
  // The context a prompt of an experiment conversation carries; without one, every prompt
  // is sent as it is (a test, the bare page).
  promptContext?: PromptContextPort;
}

export interface ClientSetup {
  baseUrl: string;
  password: string | null;
  directory: string | null;
}

export type ClientFactory = (setup: ClientSetup) => EngineClient;

// The context a prompt of an experiment conversation carries, or the sentence its send
// fails with. The experiments' module answers it.
export type PromptContextPort = (sessionId: string | null, draftKey: string) => Promise<{ context: string | null } | { refusal: string }>;

let installed: Partial<ConversationPorts> = {};

// Hands in ports; those not named keep what was handed in before. The app hands in all of
// them at start; a test of the engine connection may hand in only its client.
export function installConversationPorts(change: Partial<ConversationPorts>): void {
  installed = { ...installed, ...change };
}

// Whether the agent hosts were handed in (they come together, from agents/start.ts); a
// store driven without them (a test of its own decisions) refuses what needs them with a
// sentence instead.
export function agentPortsInstalled(): boolean {
  return installed.agentRuntime !== undefined;
}

// The ports handed in at start. Reaching them earlier is a fault of the start-up order.
export function conversationPorts(): ConversationPorts {
  if (!agentPortsInstalled()) throw new Error('The conversation store was used before the app handed it its agent hosts.');
  return installed as ConversationPorts;
}

// The optional ports, which a store driven before the app started goes without.
export const engineClientPort = (): ClientFactory | null => installed.engineClient ?? null;
export const promptContextPort = (): PromptContextPort | null => installed.promptContext ?? null;
