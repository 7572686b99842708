// Projects ("biomes" in the interface): listing, creating, importing and arranging them,
// through the gateway when the page is the web client.
import { call, orThrow, orValue } from '../call';
import { gatewayGet, gatewayPost } from '../gateway';
import { isWebClient } from '../host';
import { enc, list } from './shared';

export interface ProjectRecord {
  id: string;
  name: string;
  path: string;
  pinned?: boolean;
  icon?: string | null;
  webWorkspaceId?: string | null;
  movedFrom?: string[] | null;
  [key: string]: unknown;
}

export async function listProjects(): Promise<ProjectRecord[]> {
  if (isWebClient) return (await gatewayGet<ProjectRecord[]>('/v1/projects')) ?? [];
  return orValue<'list_projects', ProjectRecord[]>(list(), 'list_projects');
}
export async function createProject(name: string): Promise<ProjectRecord> {
  if (isWebClient) {
    const created = await gatewayPost<ProjectRecord>('/v1/projects', { name });
    if (!created) throw new Error('the gateway did not return the new project');
    return created;
  }
  return orThrow<'create_project', ProjectRecord>('create_project', { name });
}
export const importProject = (path: string, mode: 'copy' | 'in-place') => orThrow<'import_project', ProjectRecord>('import_project', { path, mode });
export const renameProject = (id: string, name: string) => orThrow<'rename_project', void>('rename_project', { id, name });
export const clearProjectMoves = (id: string, done: string[]) => orThrow<'clear_project_moves', void>('clear_project_moves', { id, done });
export const openProjectFolder = (id: string) => orThrow<'open_project_folder', void>('open_project_folder', { id });
export const setProjectPinned = (id: string, pinned: boolean) => orThrow<'set_project_pinned', void>('set_project_pinned', { id, pinned });
export async function setProjectIcon(id: string, icon: string): Promise<void> {
  if (isWebClient) {
    await gatewayPost(`/v1/projects/${enc(id)}/icon`, { icon });
    return;
  }
  await orThrow<'set_project_icon', void>('set_project_icon', { id, icon });
}
export type CopyProtocolResult = { kind: 'reused' | 'copied'; folder: string } | { kind: 'conflict'; version: unknown };
export async function copyProtocolToBiome(from: string, folder: string, to: string): Promise<CopyProtocolResult> {
  if (isWebClient) {
    const answer = await gatewayPost<CopyProtocolResult>(`/v1/projects/${enc(from)}/protocols/copy`, { folder, to });
    if (!answer) throw new Error('Quamor did not return the copied protocol.');
    return answer;
  }
  return orThrow<'copy_protocol', CopyProtocolResult>('copy_protocol', { from, folder, to });
}
export const quamorWebDownload = (workspaceId: string) => call<'quamor_web_download', void>('quamor_web_download', { workspaceId });
export async function quamorWebDownloadCancel(workspaceId: string): Promise<void> {
  try {
    await call('quamor_web_download_cancel', { workspaceId });
  } catch {
    // Cancelling a download that already ended is fine.
  }
}

// File operations inside a project folder: `dir` and `path` are relative to it ("" is its
// root), and `to` is the entry's whole new relative path.
export const createProjectFolder = (projectId: string, dir: string, name: string) =>
  orThrow<'create_project_folder', string>('create_project_folder', { projectId, dir, name });
// Without paths the backend asks with its own file or folder picker first (`folder`).
export const importProjectPaths = (projectId: string, dir: string, paths: string[] | null, folder = false) =>
  orThrow<'import_project_paths', void>('import_project_paths', { projectId, dir, ...(paths ? { paths } : { folder }) });
export const moveProjectEntry = (projectId: string, path: string, to: string) =>
  orThrow<'move_project_entry', void>('move_project_entry', { projectId, path, to });
export const trashProjectEntry = (projectId: string, path: string) => orThrow<'trash_project_entry', void>('trash_project_entry', { projectId, path });
