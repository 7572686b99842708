// Path text shared by every folder of the interface. The backend hands paths with "/";
// names the person pastes or drops may use "\".

// The path without the slashes it ends with: "/a/b/" and "/a/b" name one folder.
export function withoutTrailingSlash(path: string): string {
  return path.replace(/\/+$/, '');
}

// The last segment of a path, either separator, separators at its end ignored
// ("/a/b.txt" and "C:\a\b.txt\" → "b.txt"); a path of separators only is its own name.
export function baseName(path: string | undefined): string {
  if (!path) return '';
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/);
  return parts[parts.length - 1] || path;
}
