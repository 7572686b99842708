// Memory: the switch that applies memory to conversations, and the editor of a memory
// file, which the biome pages use too.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useEngineStore } from '../../agents/engineStore';
import { getMemoryEnabled, readMemory, setMemoryEnabled, writeMemory, type MemoryScope } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { MEMORY_WRITTEN } from '../../bridge/events';
import { markUnsaved } from '../../files/previewLogic';
import { toast } from '../../base/toastStore';
import { Card } from './Card';
import { afterSave, beforeSave, draftKey, freshDraft, isDirty, keepDraft, keptDraft, onRead, takeFile, type MemoryDraft } from './memoryLogic';

const BIOME_SYNCED = 'biome-synced';
const SAVED_NOTE_MS = 2000;

export function MemorySection() {
  const { t } = useTranslation('settings');
  const reconnect = useEngineStore((s) => s.reconnect);
  const [on, setOn] = useState<boolean | null>(null);
  const [busy, setBusy] = useState(true);
  useEffect(() => {
    let live = true;
    getMemoryEnabled()
      .then((v) => live && setOn(v))
      .catch(() => undefined)
      .finally(() => live && setBusy(false));
    return () => {
      live = false;
    };
  }, []);
  const toggle = async (next: boolean) => {
    setBusy(true);
    try {
      await setMemoryEnabled(next);
      setOn(next);
      await reconnect();
    } catch (e) {
      toast.error(e);
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Card title={t('page.memory.title')} hint={t('page.memory.hint')}>
        <label className="settings-check">
          <input
            type="checkbox"
            checked={on === true}
            disabled={busy || on === null}
            data-testid="memory-enabled"
            onChange={(e) => void toggle(e.target.checked)}
          />
          <span>
            {t('page.memory.apply')}
            <small className="muted settings-line-hint">{t('page.memory.applyHint')}</small>
          </span>
        </label>
      </Card>
      <Card title={t('page.memory.globalTitle')} hint={t('page.memory.globalHint')}>
        <div className={on === false ? 'settings-dimmed' : ''}>
          {on === false ? <p className="muted">{t('page.memory.offNote')}</p> : null}
          <MemoryEditor scope="global" placeholder={t('page.memory.placeholder')} />
        </div>
        <p className="muted">{t('page.memory.biomeNote')}</p>
      </Card>
    </>
  );
}

// The editor of one memory file. It reads the file at mount, on window focus and after a
// sync or another save, and never writes over a version it has not shown the person.
export function MemoryEditor({
  scope,
  directory,
  placeholder,
  readOnly,
}: {
  scope: MemoryScope;
  directory?: string | null;
  placeholder?: string;
  readOnly?: boolean;
}) {
  const { t } = useTranslation('settings');
  const key = draftKey(scope, directory);
  const [draft, setDraftState] = useState<MemoryDraft | null>(() => keptDraft(key));
  const [unreadable, setUnreadable] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const current = useRef(draft);
  const setDraft = useCallback(
    (d: MemoryDraft | null) => {
      current.current = d;
      keepDraft(key, d);
      markUnsaved(`memory:${key}`, !!d && isDirty(d));
      setDraftState(d);
    },
    [key],
  );

  const read = useCallback(async () => {
    try {
      const file = await readMemory(scope, directory);
      setUnreadable(false);
      const d = current.current;
      setDraft(d ? onRead(d, file) : freshDraft(file));
    } catch {
      setUnreadable(true);
    }
  }, [scope, directory, setDraft]);

  useEffect(() => {
    void read();
    const again = () => void read();
    window.addEventListener('focus', again);
    window.addEventListener(BIOME_SYNCED, again);
    window.addEventListener(MEMORY_WRITTEN, again);
    return () => {
      window.removeEventListener('focus', again);
      window.removeEventListener(BIOME_SYNCED, again);
      window.removeEventListener(MEMORY_WRITTEN, again);
      markUnsaved(`memory:${key}`, false);
    };
  }, [read, key]);

  useEffect(() => {
    if (!saved) return;
    const timer = setTimeout(() => setSaved(false), SAVED_NOTE_MS);
    return () => clearTimeout(timer);
  }, [saved]);

  if (unreadable) return <p className="error">{t('page.memory.unreadable')}</p>;
  if (!draft) return null;

  const save = async () => {
    setSaving(true);
    try {
      const file = await readMemory(scope, directory);
      const decision = beforeSave(current.current ?? draft, file);
      if (!decision.write) {
        setDraft(decision.draft);
        return;
      }
      const text = decision.draft.text;
      // The window event of the write makes this editor read again; the draft already
      // names the written text as its base, so that read changes nothing.
      setDraft(afterSave(decision.draft));
      await writeMemory(scope, directory, text);
      setSaved(true);
    } catch (e) {
      setDraft(current.current);
      toast.error(t('page.memory.notSaved', { reason: errorText(e) }));
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="memory-editor" data-testid={`memory-editor-${scope}`}>
      {readOnly ? <p className="muted">{t('page.memory.viewer')}</p> : null}
      {draft.conflict ? (
        <div className="settings-warning" role="alert" data-testid="memory-conflict">
          <span>{t('page.memory.conflict')}</span>
          <button type="button" onClick={() => setDraft(takeFile(draft))}>
            {t('page.memory.useNew')}
          </button>
        </div>
      ) : null}
      <textarea
        className="mono"
        rows={12}
        value={draft.text}
        placeholder={placeholder}
        readOnly={readOnly}
        data-testid="memory-text"
        onChange={(e) => setDraft({ ...draft, text: e.target.value })}
      />
      {readOnly ? null : (
        <div className="settings-inline">
          <button type="button" className="primary" disabled={saving || !isDirty(draft)} onClick={() => void save()} data-testid="memory-save">
            {t('common:actions.save')}
          </button>
          {saved ? <span className="muted">{t('page.memory.saved')}</span> : null}
        </div>
      )}
    </div>
  );
}
