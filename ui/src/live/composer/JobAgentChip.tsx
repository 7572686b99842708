// The composer's job agent chip: it names the agent that answers this conversation and
// opens a searchable list with the main assistant first, the pane's other agents, and the
// ways to create a new agent.
import { useCallback, useMemo, useState } from 'react';
import { useTranslation } from '../../i18n';
import { Popover, PopoverButton } from './Popover';

export interface JobAgentOption {
  id: string;
  label: string;
  description?: string;
}

export interface JobAgentChoice {
  // The agents the pane offers besides the main assistant; none: the chip only names it.
  options?: readonly JobAgentOption[];
  // The chosen agent (null: the main assistant) and its shown name.
  current: string | null;
  name: string;
  onChange?(agent: string | null): void;
  // Offered on the desktop for writable conversations.
  onCreate?(kind: 'scratch' | 'template'): void;
}

// The options whose name or description holds the query, ignoring case; the main
// assistant's row is matched the same way.
export function matchAgents<T extends { label: string; description?: string }>(rows: readonly T[], query: string): T[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return [...rows];
  return rows.filter((r) => r.label.toLocaleLowerCase().includes(q) || (r.description ?? '').toLocaleLowerCase().includes(q));
}

export function JobAgentChip(props: JobAgentChoice & { disabled?: boolean }) {
  const { t } = useTranslation('session');
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const close = useCallback(() => {
    setOpen(false);
    setQuery('');
  }, []);
  const main: JobAgentOption = useMemo(() => ({ id: '', label: t('pages:agents.names.quamor'), description: t('pages:agents.descriptions.quamor') }), [t]);
  const rows = useMemo(() => matchAgents([main, ...(props.options ?? [])], query), [main, props.options, query]);
  const label = t('lc.jobAgent.choose', { name: props.name });

  if (!props.options || !props.onChange) {
    return (
      <span className="lc-tool lc-job-agent-label" title={label}>
        {props.name}
      </span>
    );
  }
  const pick = (id: string) => {
    props.onChange?.(id || null);
    close();
  };
  return (
    <div className="lc-tool lc-job-agent">
      <PopoverButton open={open} label={label} disabled={props.disabled} onClick={() => (open ? close() : setOpen(true))} data-agent={props.current ?? ''}>
        <span aria-hidden>◉ </span>
        {props.name}
      </PopoverButton>
      <Popover open={open} onClose={close} label={label}>
        <input
          type="search"
          autoFocus
          aria-label={t('lc.jobAgent.search')}
          placeholder={t('lc.jobAgent.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && rows.length > 0) {
              e.preventDefault();
              pick(rows[0].id);
            }
          }}
        />
        {rows.length === 0 ? (
          <p className="lc-muted">{t('lc.jobAgent.none')}</p>
        ) : (
          <ul role="listbox" aria-label={label}>
            {rows.map((r) => (
              <li
                key={r.id || 'main'}
                role="option"
                aria-selected={(props.current ?? '') === r.id}
                aria-checked={(props.current ?? '') === r.id}
                data-agent={r.id}
                onClick={() => pick(r.id)}
              >
                <span className="lc-job-agent-row">
                  <span>{r.label}</span>
                  {r.description && <span className="lc-muted">{r.description}</span>}
                </span>
              </li>
            ))}
          </ul>
        )}
        {props.onCreate && (
          <div role="group" aria-label={t('lc.jobAgent.create')}>
            <h4>{t('lc.jobAgent.create')}</h4>
            <div className="lc-chips-row">
              <button type="button" onClick={() => (close(), props.onCreate?.('scratch'))}>
                {t('lc.jobAgent.scratch')}
              </button>
              <button type="button" onClick={() => (close(), props.onCreate?.('template'))}>
                {t('lc.jobAgent.template')}
              </button>
            </div>
          </div>
        )}
      </Popover>
    </div>
  );
}
