import { Icon } from './icons';
import { useToastStore } from '../base/toastStore';

export function Toasts() {
  const toasts = useToastStore((s) => s.toasts);
  const dismiss = useToastStore((s) => s.dismiss);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((item) => (
        <button key={item.id} type="button" className={`toast toast-${item.tone}`} data-tone={item.tone} onClick={() => dismiss(item.id)}>
          <Icon name={item.tone === 'success' ? 'check' : 'warning'} size={16} />
          <span className="toast-text">{item.message}</span>
        </button>
      ))}
    </div>
  );
}
