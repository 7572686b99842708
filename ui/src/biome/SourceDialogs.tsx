// The small dialogs of the Sources tab: a name to type, a question to confirm, and a list to
// choose from. Each closes on Escape and on a click beside it.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useTranslation } from '../i18n';

// The biome page's modal frame, also used by the settings tab's danger zone ("alertdialog").
export function Frame({
  title,
  onClose,
  children,
  role = 'dialog',
}: {
  title: string;
  onClose: () => void;
  children: ReactNode;
  role?: 'dialog' | 'alertdialog';
}) {
  return (
    <div className="biome-modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        className="biome-modal"
        role={role}
        aria-modal="true"
        aria-label={title}
        onKeyDown={(e) => {
          if (e.key === 'Escape') onClose();
        }}
      >
        <h3>{title}</h3>
        {children}
      </div>
    </div>
  );
}

export function NameDialog(props: { title: string; label: string; action: string; initial?: string; onSubmit: (name: string) => void; onClose: () => void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  const [name, setName] = useState(props.initial ?? '');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
  }, []);
  return (
    <Frame title={props.title} onClose={props.onClose}>
      <label className="biome-confirm-label">
        {props.label}
        <input
          ref={field}
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') props.onSubmit(name);
          }}
        />
      </label>
      <div className="biome-modal-actions">
        <button type="button" onClick={props.onClose}>
          {t('cancel')}
        </button>
        <button type="button" className="primary" onClick={() => props.onSubmit(name)}>
          {props.action}
        </button>
      </div>
    </Frame>
  );
}

export function ConfirmDialog(props: { title: string; body: string; action: string; onConfirm: () => void; onClose: () => void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  return (
    <Frame title={props.title} onClose={props.onClose}>
      <p>{props.body}</p>
      <div className="biome-modal-actions">
        <button type="button" onClick={props.onClose}>
          {t('cancel')}
        </button>
        <button type="button" className="danger" onClick={props.onConfirm}>
          {props.action}
        </button>
      </div>
    </Frame>
  );
}

// A list of choices, one button each; `footer` holds what the list needs beyond a choice.
export function ChoiceDialog(props: {
  title: string;
  choices: { key: string; label: string }[];
  empty?: string;
  onChoose: (key: string) => void;
  onClose: () => void;
  children?: ReactNode;
}) {
  const { t } = useTranslation('pages', { keyPrefix: 'biomePage.sources' });
  return (
    <Frame title={props.title} onClose={props.onClose}>
      {props.choices.length === 0 && props.empty ? <p className="muted">{props.empty}</p> : null}
      <ul className="biome-choices">
        {props.choices.map((choice) => (
          <li key={choice.key}>
            <button type="button" className="link" onClick={() => props.onChoose(choice.key)}>
              {choice.label}
            </button>
          </li>
        ))}
      </ul>
      {props.children}
      <div className="biome-modal-actions">
        <button type="button" onClick={props.onClose}>
          {t('cancel')}
        </button>
      </div>
    </Frame>
  );
}
