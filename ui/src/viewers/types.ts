// The props every viewer and editor takes from the file viewer pane.
export interface ViewerInput {
  path: string;
  filename: string;
  text?: string;
  bytes?: Uint8Array;
  previewUrl?: string | null;
  root?: 'base' | 'home';
  workspaceDir?: string | null;
  detachedDir?: string | null;
}

export interface EditorInput {
  path: string;
  text: string;
  language?: string;
  onChange: (text: string) => void;
  readOnly?: boolean;
}
