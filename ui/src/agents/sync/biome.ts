// Conversations of biomes: which folders a pending removal empties, and which of their
// conversations may be removed now.

export interface PendingRemoval {
  id: string;
  path: string;
  movedFrom: string[];
  at: number;
  deleted?: boolean;
}

const inside = (path: string, folder: string) => path === folder || path.startsWith(folder.endsWith('/') ? folder : `${folder}/`);

// The removal's folders: its path and former paths that no other project uses now.
export function removalFolders(removal: PendingRemoval, projectPaths: string[]): string[] {
  return [removal.path, ...removal.movedFrom].filter((f, i, all) => f && all.indexOf(f) === i && !projectPaths.some((p) => inside(p, f) || inside(f, p)));
}

export interface RemovableConversation {
  id: string;
  directory: string;
  created: number;
  busy: boolean;
}

// The conversations of those folders made before the removal: the idle ones go now; the
// removal is finished only when none is left.
export function planRemoval(removal: PendingRemoval, folders: string[], conversations: RemovableConversation[]): { remove: string[]; waiting: string[] } {
  const mine = conversations.filter((c) => c.created < removal.at && folders.some((f) => inside(c.directory, f)));
  return { remove: mine.filter((c) => !c.busy).map((c) => c.id), waiting: mine.filter((c) => c.busy).map((c) => c.id) };
}

// The engine a biome transcript is published under.
export const transcriptEngine = (agentId: string | null | undefined) => (agentId ? (agentId.split('~')[0] ?? agentId).replace(/^cli-/, '') : 'opencode');
