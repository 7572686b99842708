// Path text shared by every folder of the interface. The backend hands paths with "/";
// names the person pastes or drops may use "\".

// The path without the slashes it ends with: "/a/b/" and "/a/b" name one folder.
export function withoutTrailingSlash(path: string): string {
  return path.replace(/\/+$/, '');
}

// The folder part of a path with "/": everything before its last "/", or "" for a bare name
// ("a/b/c.txt" → "a/b", "/c.txt" → "").
export function parentPath(path: string): string {
  const i = path.lastIndexOf('/');
  return i < 0 ? '' : path.slice(0, i);
}

// The last segment of a path, either separator, separators at its end ignored
// ("/a/b.txt" and "C:\a\b.txt\" → "b.txt"); a path of separators only is its own name.
export function baseName(path: string | undefined): string {
  if (!path) return '';
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/);
  return parts[parts.length - 1] || path;
}
