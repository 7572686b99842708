// An attached file in the composer: its name, a remove button and, while the chip is
// hovered or focused, a preview read from the conversation's folder.
import { useEffect, useId, useState } from 'react';
import { useTranslation } from '../../i18n';
import { readDetachedArtifact } from '../../bridge/commands';
import { attachmentPreview, sizeParts, type AttachmentPreview } from './attachmentPreview';

export function AttachmentChip(props: { name: string; folder: string | null; remove: string; onRemove(): void }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const [preview, setPreview] = useState<AttachmentPreview | null>(null);
  const id = useId();
  const { name, folder } = props;

  useEffect(() => {
    if (!open || preview) return;
    let live = true;
    const read = folder ? readDetachedArtifact(folder, name).catch(() => null) : Promise.resolve(null);
    void read.then((r) => {
      if (live) setPreview(attachmentPreview(name, r));
    });
    return () => {
      live = false;
    };
  }, [open, preview, folder, name]);

  const label = t('lc.composer.preview', { name });
  const size = preview && preview.kind !== 'unreadable' ? sizeParts(preview.size) : null;
  return (
    <span
      className="lc-chip lc-file-chip"
      tabIndex={0}
      aria-describedby={open ? id : undefined}
      onMouseEnter={() => setOpen(true)}
      onMouseLeave={() => setOpen(false)}
      onFocus={() => setOpen(true)}
      onBlur={(e) => {
        if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOpen(false);
      }}
    >
      {name}
      <button type="button" aria-label={props.remove} onClick={props.onRemove}>
        ×
      </button>
      {open && (
        <span className="lc-file-preview" role="tooltip" id={id} aria-label={label} data-testid="attachment-preview">
          {!preview && <span className="lc-muted">…</span>}
          {preview?.kind === 'image' && <img src={preview.src} alt={name} />}
          {preview?.kind === 'text' && (
            <>
              <pre>{preview.lines.join('\n')}</pre>
              <span className="lc-muted">{t('lc.composer.attachmentPreview.lines', { count: preview.count })}</span>
            </>
          )}
          {preview?.kind === 'empty' && <span className="lc-muted">{t('lc.composer.attachmentPreview.empty')}</span>}
          {preview?.kind === 'none' && <span className="lc-muted">{t('lc.composer.attachmentPreview.none')}</span>}
          {preview?.kind === 'unreadable' && <span className="lc-muted">{t('lc.composer.attachmentPreview.unreadable')}</span>}
          {size && <span className="lc-muted lc-file-size">{t(`lc.composer.attachmentPreview.${size.unit}`, { size: size.size })}</span>}
        </span>
      )}
    </span>
  );
}
