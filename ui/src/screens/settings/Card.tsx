// The pieces every settings section is made of: a card with a small title, an optional
// hint and action, and rows with a title, a hint, a control at the right and content
// below; and the switch, a button with the switch role.
import type { ReactNode } from 'react';

export function Card({
  title,
  hint,
  action,
  children,
  testId,
}: {
  title: string;
  hint?: ReactNode;
  action?: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <section className="settings-card" data-testid={testId}>
      <div className="settings-card-head">
        <div>
          <h2 className="settings-card-title">{title}</h2>
          {hint ? <p className="muted settings-card-hint">{hint}</p> : null}
        </div>
        {action ? <div className="settings-card-action">{action}</div> : null}
      </div>
      {children}
    </section>
  );
}

export function Row({
  title,
  hint,
  control,
  children,
  testId,
}: {
  title: ReactNode;
  hint?: ReactNode;
  control?: ReactNode;
  children?: ReactNode;
  testId?: string;
}) {
  return (
    <div className="settings-line" data-testid={testId}>
      <div className="settings-line-main">
        <div className="settings-line-text">
          <div className="settings-line-title">{title}</div>
          {hint ? <div className="muted settings-line-hint">{hint}</div> : null}
        </div>
        {control ? <div className="settings-line-control">{control}</div> : null}
      </div>
      {children ? <div className="settings-line-below">{children}</div> : null}
    </div>
  );
}

export function Switch({
  on,
  label,
  disabled,
  onChange,
  testId,
}: {
  on: boolean;
  label: string;
  disabled?: boolean;
  onChange(next: boolean): void;
  testId?: string;
}) {
  return (
    <button
      type="button"
      role="switch"
      className={`settings-switch ${on ? 'on' : ''}`}
      aria-checked={on}
      aria-label={label}
      disabled={disabled}
      data-testid={testId}
      onClick={() => onChange(!on)}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}

export function Dot({ tone }: { tone: 'green' | 'red' | 'grey' | 'amber' }) {
  return <span className={`settings-dot settings-dot-${tone}`} aria-hidden="true" />;
}

// Copies through the browser clipboard; when that refuses, through a selected text area.
export async function copyText(text: string): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch {
    // The window shell may refuse the asynchronous clipboard; the older road follows.
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.appendChild(area);
  area.select();
  try {
    document.execCommand('copy');
  } finally {
    area.remove();
  }
}
