// The workspace file layer: adding files, text and paths to a workspace, and discarding them.
import { orNothing, orThrow, orValue, present } from '../call';
import { list } from './shared';

export interface AddedFile {
  name: string;
  copied: boolean;
}
export const addFilesToWorkspace = (directory: string) =>
  orValue<AddedFile[]>(list(), 'add_files_to_workspace', { directory });
export const addTextToWorkspace = (filename: string, content: string, directory?: string | null) =>
  orThrow<string>('add_text_to_workspace', { filename, content, ...present('directory', directory) });
export const addBinaryToWorkspace = (filename: string, base64: string, directory: string) =>
  orThrow<string>('add_binary_to_workspace', { filename, base64, directory });
export const addPathsToWorkspace = (paths: string[], directory: string) =>
  orValue<AddedFile[]>(list(), 'add_paths_to_workspace', { paths, directory });
export async function discardWorkspaceFile(name: string, directory: string): Promise<void> {
  try {
    await orNothing('discard_workspace_file', { name, directory });
  } catch {
    // Removing an attachment that is already gone is not worth a message.
  }
}
export const revealPath = (path: string) => orNothing('reveal_path', { path });
