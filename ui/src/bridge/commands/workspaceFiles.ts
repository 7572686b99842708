// The workspace file layer: adding files, text and paths to a workspace, and discarding them.
import { orNothing, orNull, orThrow, orValue, present } from '../call';
import { gatewayGet } from '../gateway';
import { isWebClient } from '../host';
import { list, nul } from './shared';

export interface AddedFile {
  name: string;
  copied: boolean;
}
export const addFilesToWorkspace = (directory: string) => orValue<'add_files_to_workspace', AddedFile[]>(list(), 'add_files_to_workspace', { directory });
export const addTextToWorkspace = (filename: string, content: string, directory?: string | null) =>
  orThrow<'add_text_to_workspace', string>('add_text_to_workspace', { filename, content, ...present('directory', directory) });
export const addBinaryToWorkspace = (filename: string, base64: string, directory: string) =>
  orThrow<'add_binary_to_workspace', string>('add_binary_to_workspace', { filename, base64, directory });
export const addPathsToWorkspace = (paths: string[], directory: string) =>
  orValue<'add_paths_to_workspace', AddedFile[]>(list(), 'add_paths_to_workspace', { paths, directory });
export async function discardWorkspaceFile(name: string, directory: string): Promise<void> {
  try {
    await orNothing('discard_workspace_file', { name, directory });
  } catch {
    // Removing an attachment that is already gone is not worth a message.
  }
}

// Reading, writing and listing files under a scope root ("workspace", "base" or "home"),
// and handing them to the system. Used by the file viewer, the file browser and the
// notebook editor.
export interface ArtifactRead {
  path: string;
  mime: string;
  encoding: 'utf8' | 'base64' | string;
  data: string;
  size: number;
}
export const readArtifact = (path: string, root?: string | null) =>
  orValue<'read_artifact', ArtifactRead | null>(() => null, 'read_artifact', { path, ...present('root', root) });
// A file of a folder named by its absolute path (a biome, a conversation's folder). The web
// client asks the gateway's exact read, which answers the same shape as the command.
export async function readDetachedArtifact(directory: string, path: string): Promise<ArtifactRead | null> {
  if (isWebClient) {
    const query = new URLSearchParams({ dir: directory, path });
    return gatewayGet<ArtifactRead>(`/v1/fs/artifact?${query.toString()}`);
  }
  return orValue<'read_detached_artifact', ArtifactRead | null>(() => null, 'read_detached_artifact', { directory, path });
}
export const writeWorkspaceFile = (path: string, content: string, root?: string | null) =>
  orThrow<'write_workspace_file', void>('write_workspace_file', { path, content, ...present('root', root) });
export const writeWorkspaceBytes = (path: string, base64: string, root?: string | null) =>
  orThrow<'write_workspace_bytes', string>('write_workspace_bytes', { path, base64, ...present('root', root) });

export interface DirEntry {
  name: string;
  path: string;
  isDir: boolean;
  size: number;
  modified: number;
}
// The web client lists through the gateway, which takes the same three inputs as query
// keys ("path" for the folder) and refuses what the command would refuse.
export async function listDir(rel: string, root?: string | null, dir?: string | null): Promise<DirEntry[]> {
  if (isWebClient) {
    const query = new URLSearchParams({ path: rel });
    if (root) query.set('root', root);
    if (dir) query.set('dir', dir);
    const entries = await gatewayGet<DirEntry[]>(`/v1/fs/list?${query.toString()}`);
    return Array.isArray(entries) ? entries : [];
  }
  return orThrow<'list_dir', DirEntry[]>('list_dir', { rel, ...present('root', root), ...present('dir', dir) });
}
export const listNotebooks = (root = 'base') => orValue<'list_notebooks', { path: string; modified: number }[]>(list(), 'list_notebooks', { root });
export const openPath = (path: string, root: string | null) => orThrow<'open_path', void>('open_path', { path, root });
export const revealPath = (path: string, root: string | null) => orThrow<'reveal_path', void>('reveal_path', { path, root });
export const absolutePath = (path: string, root: string | null) => orThrow<'absolute_path', string>('absolute_path', { path, root });
// The large-file probe answers a JSON text describing the file without loading it.
export const probeLargeFile = (path: string, root?: string | null) => orThrow<'probe_large_file', string>('probe_large_file', { path, root: orNull(root) });
// Loopback addresses of the preview server; null when it has none for the file.
export const previewUrl = (path: string, root?: string | null) => orValue<'preview_url', string | null>(nul, 'preview_url', { path, root: orNull(root) });
export const previewDetachedUrl = (directory: string, path: string) =>
  orValue<'preview_detached_url', string | null>(nul, 'preview_detached_url', { directory, path });
