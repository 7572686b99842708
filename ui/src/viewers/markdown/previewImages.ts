// Preview addresses for the relative images of a markdown text, fetched ahead of drawing
// so the renderer can map each resolved path to its address synchronously. A path with no
// address yet resolves to nothing, so the page never loads a local path on its own.
import { useEffect, useState } from 'react';
import { fileUrl } from '../../bridge/library';
import { imageSources, resolveImagePath } from './images';
import { parentPath } from '../../base/paths';

export function usePreviewImages(text: string, path: string, root?: string | null, detachedDir?: string | null) {
  const [urls, setUrls] = useState<Map<string, string>>(new Map());
  useEffect(() => {
    let stale = false;
    const dir = parentPath(path, 'either');
    const paths = [
      ...new Set(
        imageSources(text)
          .map((s) => resolveImagePath(dir, s))
          .filter((p): p is string => p !== null),
      ),
    ];
    Promise.all(
      paths.map(async (p) => {
        try {
          return [p, await fileUrl(p, root ?? null, detachedDir ?? null)] as const;
        } catch {
          return [p, null] as const;
        }
      }),
    ).then((pairs) => {
      if (!stale) setUrls(new Map(pairs.filter((x): x is readonly [string, string] => Boolean(x[1]))));
    });
    return () => {
      stale = true;
    };
  }, [text, path, root, detachedDir]);
  return { baseDir: parentPath(path, 'either'), resolveImage: (p: string) => urls.get(p) ?? '' };
}

// The address the document editor shows an image from: a relative source through the
// preview server (none while it has no address), any other source as it is written.
export async function editorImageAddress(src: string, path: string, root?: string | null, detachedDir?: string | null): Promise<string | null> {
  const local = resolveImagePath(parentPath(path, 'either'), src);
  if (local === null) return src;
  try {
    return await fileUrl(local, root ?? null, detachedDir ?? null);
  } catch {
    return null;
  }
}
