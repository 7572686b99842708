// The workspace files of one agent reply: its embedded images shown through preview
// addresses once the file is known to exist, chips for the files it names, and the inline
// preview of the document the turn was asked to make.
import { useCallback, useEffect, useState } from 'react';
import { useTexts } from '../../i18n';
import type { Block } from '../../agents/conversation/thread';
import { listDir } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { fileUrl } from '../../bridge/library';
import { artifactKind, defaultLanguage } from '../../files/kinds';
import { ArtifactBlock, type ArtifactLike } from './ArtifactBlock';
import { existingPaths, finalDocument, imagePath, mentionedFiles, shownSource } from './replyPaths';
import { baseName } from '../../base/paths';

// What the thread knows about the reply's turn and folder.
export interface ReplyContext {
  folder: string | null;
  userText: string;
  // The turn completed without tool failures or errors.
  clean: boolean;
  // Paths the turn already presented inline.
  presented: ReadonlySet<string>;
  onOpen?: (block: Block) => void;
}

export const artifactOf = (path: string): ArtifactLike => ({
  kind: 'artifact',
  path,
  filename: baseName(path),
  artifact: artifactKind(path),
  ...(defaultLanguage(path) ? { language: defaultLanguage(path) } : {}),
});

const desktop = hostCaps.desktopWindow;
const NONE: string[] = [];

// The markdown parser the image sources are read with comes with the first reply that
// shows an image, not with the conversation screen.
const loadImageSources = () => import('../../viewers/markdown/images').then((m) => m.imageSources);

async function existing(paths: string[], folder: string): Promise<Set<string>> {
  if (!desktop) return new Set();
  return existingPaths(paths, (rel) => listDir(rel, 'workspace', folder));
}

// Image sources of the reply mapped to the address to show; an unknown or missing file
// maps to nothing, so the page never loads a local path by itself.
export function useReplyImages(text: string, folder: string | null, enabled: boolean): ((source: string) => string) | undefined {
  const [urls, setUrls] = useState<Map<string, string>>(new Map());
  // Every image of markdown is written "![…": a reply without one is not parsed a second time.
  const wanted = enabled && text.includes('![');
  const [read, setRead] = useState<{ text: string; sources: string[] }>({ text: '', sources: NONE });
  useEffect(() => {
    if (!wanted) return;
    let stale = false;
    void loadImageSources().then(
      (imageSources) => {
        if (!stale) setRead({ text, sources: imageSources(text) });
      },
      () => {},
    );
    return () => {
      stale = true;
    };
  }, [text, wanted]);
  const sources = wanted && read.text === text ? read.sources : NONE;
  const key = sources.join('\n');
  useEffect(() => {
    if (!folder || sources.length === 0) return;
    let stale = false;
    const paths = new Map(
      sources.flatMap((s) => {
        const p = imagePath(s, folder);
        return p ? [[s, p] as const] : [];
      }),
    );
    void (async () => {
      const relative = [...new Set([...paths.values()].filter((p) => !p.startsWith('/')))];
      const present = hostCaps.web ? new Set(relative) : await existing(relative, folder);
      const pairs = await Promise.all(
        [...paths].map(async ([source, path]) => {
          if (!present.has(path)) return null;
          try {
            const url = await fileUrl(path, 'workspace', folder);
            return url ? ([source, url] as const) : null;
          } catch {
            return null;
          }
        }),
      );
      if (!stale) setUrls(new Map(pairs.filter((x): x is readonly [string, string] => x !== null)));
    })();
    return () => {
      stale = true;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key, folder]);
  // The same function until the addresses change, so the reply's text is not read again.
  const resolve = useCallback((source: string) => shownSource(source, urls), [urls]);
  // Until the sources are read every image maps to nothing, so no local path is loaded meanwhile.
  return wanted && (read.text !== text || sources.length > 0) ? resolve : undefined;
}

export function ReplyFiles({ text, context }: { text: string; context: ReplyContext }) {
  const { t } = useTexts('session');
  const { folder } = context;
  // Reading a long reply for the files it names takes a while: it is read in a task of its
  // own once the reply is drawn, not in the one that draws the reply's end.
  const [scan, setScan] = useState<{ text: string; folder: string | null; userText: string; clean: boolean; named: string[]; final: string | null } | null>(
    null,
  );
  const { userText, clean } = context;
  useEffect(() => {
    if (!folder) return;
    const timer = setTimeout(() => {
      const named: string[] = [];
      for (const m of mentionedFiles(text)) {
        const p = imagePath(m, folder);
        if (p && !p.startsWith('/') && !named.includes(p)) named.push(p);
      }
      setScan({ text, folder, userText, clean, named, final: finalDocument(userText, text, clean) });
    }, 0);
    return () => clearTimeout(timer);
  }, [text, folder, userText, clean]);
  const current = scan && scan.text === text && scan.folder === folder && scan.userText === userText && scan.clean === clean ? scan : null;
  const named = current?.named ?? NONE;
  const final = current?.final ?? null;
  const finalPath = final && folder ? imagePath(final, folder) : null;
  const [found, setFound] = useState<Set<string>>(new Set());
  useEffect(() => {
    if (!folder || named.length === 0) return;
    let stale = false;
    void existing(named, folder).then((set) => !stale && setFound(set));
    return () => {
      stale = true;
    };
  }, [named, folder]);
  const chips = named.filter((p) => found.has(p) && p !== finalPath);
  const inline = finalPath && found.has(finalPath) && !context.presented.has(finalPath) ? finalPath : null;
  if (chips.length === 0 && !inline) return null;
  return (
    <>
      {chips.length > 0 && (
        <div className="bk-chips">
          {chips.map((p) => (
            <button
              key={p}
              type="button"
              className="bk-chip"
              aria-label={t('blocks.preview', { path: p })}
              title={p}
              onClick={() => context.onOpen?.(artifactOf(p) as unknown as Block)}
            >
              {baseName(p)}
            </button>
          ))}
        </div>
      )}
      {inline && <ArtifactBlock block={{ ...artifactOf(inline), presentation: { mode: 'inline' } }} workspaceDir={folder} />}
    </>
  );
}
