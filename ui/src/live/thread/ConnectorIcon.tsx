// The plug drawn before a connector's name in a sent message.
import './threadCards.css';

export function ConnectorIcon() {
  return (
    <svg className="lc-mention-icon" viewBox="0 0 16 16" width="12" height="12" aria-hidden="true">
      <path d="M6 1v4M10 1v4M4 5h8v3a4 4 0 0 1-8 0V5zM8 12v3" fill="none" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
    </svg>
  );
}
