// The SSH sign-in dialog, drawn on every screen while a host asks a question: the remote
// notice, the question as the label of a password field, and Cancel (Close after a
// failure). Escape and a click outside cancel.
import { useEffect, useRef, useState } from 'react';
import { Spinner } from '../base/motion';
import { useTranslation } from '../i18n';
import { useSshStore } from './sshStore';

export function SshSignInDialog() {
  const host = useSshStore((s) => s.dialogHost);
  if (!host) return null;
  return <Dialog host={host} />;
}

function Dialog({ host }: { host: string }) {
  const { t } = useTranslation('settings', { keyPrefix: 'page.ssh' });
  const session = useSshStore((s) => s.sessions[host]);
  const submitting = useSshStore((s) => s.submitting);
  const { answer, cancel, dismiss } = useSshStore.getState();
  const [text, setText] = useState('');
  const [shown, setShown] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const failed = session?.status === 'failed';
  const question = session?.status === 'prompt' ? (session.prompt ?? '') : null;

  // Each new question starts from an empty, focused field.
  useEffect(() => {
    setText('');
    field.current?.focus();
  }, [question]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && cancel();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [cancel]);

  const send = () => {
    if (!text || submitting) return;
    void answer(text);
    setText('');
  };

  return (
    <div className="dialog-backdrop" onClick={cancel}>
      <div className="dialog" role="dialog" aria-modal="true" aria-labelledby="ssh-title" data-testid="ssh-dialog" onClick={(e) => e.stopPropagation()}>
        <h2 id="ssh-title">{t('title', { host })}</h2>
        <p className="muted">{t('intro')}</p>
        {session?.notice ? (
          <pre className="settings-code" style={{ maxHeight: 140, overflow: 'auto' }} data-testid="ssh-notice">
            {session.notice}
          </pre>
        ) : null}
        {failed ? (
          <p className="error" role="alert" data-testid="ssh-error">
            {session?.error || t('failed')}
          </p>
        ) : question === null ? (
          <p className="muted" data-testid="ssh-connecting">
            <Spinner className="spinner" aria-hidden="true" /> {t('connecting')}
          </p>
        ) : (
          <form
            className="settings-form"
            onSubmit={(e) => {
              e.preventDefault();
              send();
            }}
          >
            <label>
              {question}
              <input
                ref={field}
                type={shown ? 'text' : 'password'}
                autoComplete="off"
                value={text}
                disabled={submitting}
                onChange={(e) => setText(e.target.value)}
                data-testid="ssh-answer"
              />
            </label>
            <span className="settings-inline">
              <button type="button" className="link" onClick={() => setShown(!shown)}>
                {shown ? t('hide') : t('show')}
              </button>
              <button type="submit" disabled={!text || submitting} data-testid="ssh-continue">
                {t('continue')}
              </button>
            </span>
          </form>
        )}
        <p className="muted">{t('privacy')}</p>
        <div className="settings-inline">
          <button type="button" onClick={failed ? dismiss : cancel} data-testid="ssh-cancel">
            {failed ? t('close') : t('cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}
