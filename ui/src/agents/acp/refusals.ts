// What an outside agent refuses because its protocol has no way to do it. The sentences
// name the agent as the person knows it and come from the catalogue, so they read in the
// interface language.
import { tr } from '../../i18n';
import { withoutTrailingSlash } from '../../base/paths';

export type Unsupported = 'fork' | 'archive' | 'synthetic' | 'revert' | 'compact' | 'model' | 'shell' | 'questions' | 'noReply';

export function unsupportedBy(name: string, what: Unsupported): string {
  return tr(`session:acp.unsupported.${what}`, { name: name || 'ACP agent' });
}

// A delegated task's conversation is sent to only when it is the task's own child, on the
// task's account, in the task's folder: anything else would run the work without its limits.
export function ownsTask(
  sessionId: string,
  binding: { taskId?: string | null; agentId: string; directory?: string },
  task: { id: string; childSessionId?: string | null; accountId?: string; directory?: string } | null | undefined,
): boolean {
  if (!binding.taskId) return true;
  if (!task || task.id !== binding.taskId) return false;
  const trim = (p: string | undefined) => withoutTrailingSlash(p ?? '');
  return task.childSessionId === sessionId && task.accountId === binding.agentId && !!binding.directory && trim(task.directory) === trim(binding.directory);
}
