// The interface's own vocabulary for what happens in a conversation. The engine client
// turns the engine's stream into these events, the agent protocol client turns an outside
// agent's messages into the same ones, and the conversation store folds them into threads.

export type ToolStatus = 'pending' | 'running' | 'success' | 'failed';

export interface Usage {
  input: number;
  output: number;
  reasoning: number;
  cacheRead: number;
  cacheWrite: number;
  cost: number;
  provider?: string;
}

export interface QuestionOption {
  label: string;
  description?: string;
}

export interface Question {
  question: string;
  header: string;
  options: QuestionOption[];
  multiple: boolean;
  custom: boolean;
}

export interface RetryActionInfo {
  reason: string;
  provider?: string;
  title?: string;
  message?: string;
  label?: string;
  link?: string;
}

export type RuntimeEvent =
  // `plain` is set when the text is known to hold no fenced review block, so a reader
  // need not search the whole, growing text again at every delta.
  | { type: 'text.updated'; sessionId: string; partId: string; text: string; messageID: string; parentMessageID?: string; plain?: boolean }
  | { type: 'reasoning.updated'; sessionId: string; partId: string; text: string; messageID?: string }
  | {
      type: 'tool.updated';
      sessionId: string;
      callId: string;
      tool: string;
      status: ToolStatus;
      input?: Record<string, unknown>;
      startedAt?: number;
      endedAt?: number;
      childSessionId?: string;
      partialOutput?: string;
      output?: string;
      diff?: string;
      title?: string;
      filePaths?: string[];
      messageID?: string;
    }
  | { type: 'message.agent'; sessionId: string; messageID?: string; agent: string }
  | { type: 'message.usage'; sessionId: string; messageID: string; usage: Usage; created?: number; completed?: number }
  | { type: 'step.updated'; sessionId: string; step: number }
  | { type: 'context.updated'; sessionId: string; used: number; size: number }
  | { type: 'session.retry'; sessionId: string; attempt: number; message: string; nextAt?: number; action?: RetryActionInfo }
  | { type: 'session.idle'; sessionId: string; turnTiming?: { messageID: string; durationMs: number } }
  | { type: 'session.compacted'; sessionId: string; auto: boolean }
  // The engine named a conversation (its title generator answered, or someone renamed it).
  | { type: 'session.titled'; sessionId: string; title: string }
  | {
      type: 'permission.asked';
      sessionId: string;
      requestId: string;
      action: string;
      resources: string[];
      command?: string;
      always?: boolean;
      options?: { id: string; kind: string; name: string }[];
    }
  | { type: 'permission.resolved'; sessionId: string; requestId: string }
  | { type: 'question.asked'; sessionId: string; requestId: string; questions: Question[] }
  | { type: 'question.resolved'; sessionId: string; requestId: string }
  | { type: 'user.delivered'; sessionId: string; messageID: string; text: string; delivery?: string }
  | { type: 'error'; sessionId: string; message: string; httpStatus?: number }
  | { type: 'catalog.updated' };

export type RuntimeEventType = RuntimeEvent['type'];

export interface HistoryPartText {
  type: 'text';
  text: string;
  id?: string;
  synthetic?: boolean;
}
export interface HistoryPartTool {
  type: 'tool';
  tool: string;
  callID: string;
  state: {
    status: 'pending' | 'running' | 'completed' | 'error';
    input: Record<string, unknown>;
    output?: string;
    error?: string;
    time?: { start?: number; end?: number };
    metadata?: { diff?: string; sessionId?: string };
  };
}
export type HistoryPart =
  HistoryPartText | { type: 'file'; text: string } | { type: 'reasoning'; text: string } | HistoryPartTool | { type: 'compaction'; auto: boolean };

export interface HistoryMessage {
  role: 'user' | 'assistant';
  id: string;
  created: number;
  completed?: number;
  parentMessageID?: string;
  agent?: string;
  error?: string;
  usage?: Usage;
  turnDurationMs?: number;
  parts: HistoryPart[];
}

export interface SessionSummary {
  id: string;
  title: string;
  directory: string;
  parentId?: string;
  created: number;
  updated: number;
  model?: { id: string; providerID: string };
  archived: number;
  metadata: Record<string, unknown>;
}

export type ClientStatus = 'offline' | 'connecting' | 'ready' | 'error';
