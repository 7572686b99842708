// The choices of a delegation proposal: which account runs the task and with which model
// selections. Pure functions over the account's selections, plus the guard that lets only
// the latest options request answer.
import type { Binding } from '../../agents/acp/bindings';
import type { ConfigOption } from '../../agents/acp/runtime';
import type { AgentTask } from '../../agents/conversation/delegation';

export type ModelConfig = Record<string, string>;

const ACCOUNT = /^cli-(claude-code|codex)~[A-Za-z0-9_-]{1,128}$/;

// Delegation belongs to conversations on one of the user's agent accounts that are not
// themselves the work of a delegated task.
export function delegationHost(sessionId: string, binding: Binding | null, tasks: readonly AgentTask[]): boolean {
  if (!binding || !ACCOUNT.test(binding.agentId) || binding.taskId) return false;
  return !tasks.some((task) => task.childSessionId === sessionId);
}

export const isModel = (o: ConfigOption) => o.category === 'model' || o.id === 'model';

// The current value of every selection the account offered.
export function currentSelection(options: readonly ConfigOption[]): ModelConfig {
  const out: ModelConfig = {};
  for (const o of options) if (o.currentValue) out[o.id] = o.currentValue;
  return out;
}

// A new model starts the configuration again from the model alone (its reasoning levels
// and the like may differ); another selection keeps the rest.
export function changeSelection(config: ModelConfig, options: readonly ConfigOption[], id: string, value: string): ModelConfig {
  const option = options.find((o) => o.id === id);
  if (option && isModel(option)) return { [id]: value };
  return { ...config, [id]: value };
}

// The display names of the chosen values, in the order the account lists its selections;
// a value the account does not list shows as itself.
export function selectionLabels(config: ModelConfig | null | undefined, options: readonly ConfigOption[]): string[] {
  const chosen = config ?? {};
  const out: string[] = [];
  const listed = new Set<string>();
  for (const o of options) {
    if (!(o.id in chosen)) continue;
    listed.add(o.id);
    out.push(o.options.find((v) => v.value === chosen[o.id])?.name || chosen[o.id]);
  }
  for (const [id, value] of Object.entries(chosen)) if (!listed.has(id)) out.push(value);
  return out;
}

// Wraps a loader so that only the latest call's answer is delivered: an earlier call that
// answers later, or any call made before `cancel`, resolves to `stale` instead.
export type Answer<T> = { stale: true } | { stale: false; value: T };
export function latestOnly<A extends unknown[], T>(load: (...args: A) => Promise<T>): ((...args: A) => Promise<Answer<T>>) & { cancel(): void } {
  let latest = 0;
  const run = async (...args: A): Promise<Answer<T>> => {
    const mine = ++latest;
    try {
      const value = await load(...args);
      return mine === latest ? { stale: false, value } : { stale: true };
    } catch (error) {
      if (mine !== latest) return { stale: true };
      throw error;
    }
  };
  return Object.assign(run, {
    cancel() {
      latest += 1;
    },
  });
}
