// The files a person added to their message. On the desktop each is a card with a preview
// strip that opens the file beside the conversation, dimmed when the file has left the
// conversation's folder; in the web client, for a conversation kept on another computer,
// each is a chip that links to the gateway's copy when that computer still has it.
import { useEffect, useState } from 'react';
import { useTexts } from '../../i18n';
import type { Block } from '../../agents/conversation/thread';
import { listDir } from '../../bridge/commands';
import { hostCaps } from '../../bridge/host';
import { fileUrl } from '../../bridge/library';
import { viewerKind } from '../../files/kinds';
import { artifactOf } from './ReplyFiles';
import { existingPaths } from './replyPaths';
import './blocks.css';
import { baseName } from '../../base/paths';

// The attached files of a conversation kept on another computer: the names that computer
// still serves (null while unknown) and the address of one of them.
export interface RemoteAttachments {
  available: ReadonlySet<string> | null;
  href(name: string): string;
}

// PDFs preview without the viewer's chrome; the web client's viewer ignores the flags.
export const pdfStrip = (url: string, web: boolean): string => (web ? url : `${url}#toolbar=0&navpanes=0&view=FitH`);

function Strip({ name, folder }: { name: string; folder: string | null }) {
  const kind = viewerKind(name);
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    if (!folder || (kind !== 'image' && kind !== 'pdf')) return;
    let live = true;
    fileUrl(name, 'workspace', folder).then(
      (u) => live && setUrl(u),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [name, folder, kind]);
  if (!url) return <span aria-hidden="true">📎</span>;
  return kind === 'image' ? <img src={url} alt="" loading="lazy" /> : <iframe title={name} src={pdfStrip(url, hostCaps.web)} tabIndex={-1} />;
}

function Cards({ files, folder, onOpen }: { files: string[]; folder: string | null; onOpen?: (block: Block) => void }) {
  const { t } = useTexts('session');
  const [present, setPresent] = useState<Set<string> | null>(null);
  useEffect(() => {
    if (!folder) return;
    let live = true;
    void existingPaths(files, (rel) => listDir(rel, 'workspace', folder)).then((set) => live && setPresent(set));
    return () => {
      live = false;
    };
  }, [files, folder]);
  return (
    <div className="bk-attachments">
      {files.map((f) => {
        const missing = present !== null && !present.has(f);
        const name = baseName(f);
        return (
          <button
            key={f}
            type="button"
            className="bk-attachment"
            data-missing={missing}
            aria-disabled={missing}
            title={missing ? t('blocks.attachment.missing', { name }) : f}
            onClick={() => !missing && onOpen?.(artifactOf(f) as unknown as Block)}
          >
            <span className="bk-attachment-strip">{missing ? <span aria-hidden="true">📎</span> : <Strip name={f} folder={folder} />}</span>
            <span className="bk-attachment-name">{name}</span>
          </button>
        );
      })}
    </div>
  );
}

function Chips({ files, remote }: { files: string[]; remote: RemoteAttachments }) {
  const { t } = useTexts('session');
  const [told, setTold] = useState<string | null>(null);
  return (
    <div className="bk-attachments">
      {files.map((f) => {
        const name = baseName(f);
        if (remote.available === null) {
          return (
            <span key={f} className="bk-attachment-chip" data-state="unknown">
              {name}
            </span>
          );
        }
        if (remote.available.has(f) || remote.available.has(name)) {
          return (
            <a
              key={f}
              className="bk-attachment-chip"
              data-state="available"
              href={remote.href(remote.available.has(f) ? f : name)}
              target="_blank"
              rel="noopener noreferrer"
              aria-label={t('blocks.attachment.open', { name })}
            >
              {name}
            </a>
          );
        }
        return (
          <button key={f} type="button" className="bk-attachment-chip" data-state="elsewhere" onClick={() => setTold(told === f ? null : f)}>
            {name}
          </button>
        );
      })}
      {told && (
        <p className="bk-muted" role="status">
          {t('blocks.attachment.elsewhere', { name: baseName(told) })}
        </p>
      )}
    </div>
  );
}

export function Attachments({
  files,
  folder,
  remote,
  onOpen,
}: {
  files: string[];
  folder: string | null;
  remote?: RemoteAttachments;
  onOpen?: (block: Block) => void;
}) {
  if (files.length === 0) return null;
  if (hostCaps.web && remote) return <Chips files={files} remote={remote} />;
  if (hostCaps.desktopWindow) return <Cards files={files} folder={folder} onOpen={onOpen} />;
  return <Chips files={files} remote={{ available: null, href: () => '' }} />;
}
