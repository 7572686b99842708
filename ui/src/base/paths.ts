// Path text shared by every folder of the interface. The backend hands paths with "/";
// names the person pastes or drops, and paths a document names, may use "\".

// Which characters end a path's segments: the backend's "/" only, or either "/" or "\" for
// a path the person or a document wrote.
export type Separators = 'slash' | 'either';

// The path without the slashes it ends with: "/a/b/" and "/a/b" name one folder.
export function withoutTrailingSlash(path: string): string {
  return path.replace(/\/+$/, '');
}

// The path with "/" for every "\", so that a path the person or a document wrote reads as
// the backend's.
export function withSlashes(path: string): string {
  return path.replace(/\\/g, '/');
}

// A folder as two folders are compared: "/" for every "\" and no slash at its end, so that
// "C:\a\" and "C:/a" name one folder.
export function folderKey(path: string): string {
  return withoutTrailingSlash(withSlashes(path));
}

// The folder part of a path: everything before its last separator, or "" for a bare name
// ("a/b/c.txt" → "a/b", "/c.txt" → ""). The separators are kept as written.
export function parentPath(path: string, separators: Separators = 'slash'): string {
  const i = separators === 'slash' ? path.lastIndexOf('/') : Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? '' : path.slice(0, i);
}

// The last segment of a path, either separator, separators at its end ignored
// ("/a/b.txt" and "C:\a\b.txt\" → "b.txt"); a path of separators only is its own name.
export function baseName(path: string | undefined): string {
  if (!path) return '';
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/);
  return parts[parts.length - 1] || path;
}
