// The connectors a message can ask the agent to use, loaded when first needed, and the
// composer's connectors button with its searchable list. A connector service this build
// cannot reach only leaves its entries out; its sentence is shown in the list.
import { useCallback, useState } from 'react';
import { useTranslation } from '../../i18n';
import { useNavigate } from 'react-router';
import { readOpencodeConfig } from '../../bridge/commands';
import { googleStatus, quamorConnectors } from '../../bridge/commands/connectors';
import { errorText } from '../../bridge/errors';
import { connectorList, removeConnector, selectedConnectors, type Connector } from './mentions';
import { Popover, PopoverButton } from './Popover';

export interface ConnectorState {
  list: Connector[] | null;
  note: string | null;
  loading: boolean;
}

// The connectors a message may name now: the switched-on tool servers of the engine's
// configuration, the connected services, and Google Docs when Google is configured. A
// failed status read leaves the services out and gives its sentence as the note.
export async function loadConnectors(): Promise<{ list: Connector[]; note: string | null }> {
  let note: string | null = null;
  const config = await readOpencodeConfig().catch(() => ({}) as Record<string, unknown>);
  const mcp = config.mcp && typeof config.mcp === 'object' && !Array.isArray(config.mcp) ? (config.mcp as Record<string, unknown>) : {};
  let connections: string[] | null = null;
  try {
    const status = await quamorConnectors<{ connections?: unknown }>({ action: 'status' });
    connections = Array.isArray(status?.connections) ? status.connections.filter((c): c is string => typeof c === 'string') : null;
  } catch (e) {
    // A failed status read counts as no list of connections.
    note = errorText(e);
  }
  const google = await googleStatus().catch(() => null);
  return { list: connectorList({ toolServers: mcp, connections, google }), note };
}

// The list is read once per composer when the list opens or an at sign is typed.
export function useConnectors(enabled: boolean) {
  const [state, setState] = useState<ConnectorState>({ list: null, note: null, loading: false });
  const load = useCallback(() => {
    if (!enabled || state.list || state.loading) return;
    setState((s) => ({ ...s, loading: true }));
    void loadConnectors().then(({ list, note }) => setState({ list, note, loading: false }));
  }, [enabled, state.list, state.loading]);
  return { ...state, load };
}

// `manage` false leaves out the way to the connector settings (a window without the
// main window's screens).
export function ConnectorsButton(props: { text: string; setText(text: string): void; connectors: ReturnType<typeof useConnectors>; manage?: boolean }) {
  const { t } = useTranslation('session');
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const close = useCallback(() => setOpen(false), []);
  const { list, note, load } = props.connectors;
  const chosen = new Set(selectedConnectors(props.text, list ?? []).map((c) => c.id));
  const q = query.trim().toLowerCase();
  const shown = (list ?? []).filter((c) => c.label.toLowerCase().includes(q) || c.id.toLowerCase().includes(q));

  const toggle = (c: Connector) => {
    if (chosen.has(c.id)) props.setText(removeConnector(props.text, c));
    else props.setText(`${props.text}${props.text && !/\s$/.test(props.text) ? ' ' : ''}@${c.label} `);
  };

  return (
    <div className="lc-tool">
      <PopoverButton
        open={open}
        label={t('lc.composer.connectors.button')}
        onClick={() => {
          load();
          setOpen(!open);
        }}
      >
        @
      </PopoverButton>
      <Popover open={open} onClose={close} label={t('lc.composer.connectors.button')}>
        <p className="lc-muted">{t('lc.composer.connectors.hint')}</p>
        <input
          type="search"
          autoFocus
          placeholder={t('lc.composer.connectors.search')}
          aria-label={t('lc.composer.connectors.search')}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        {list && list.length === 0 && <p className="lc-muted">{t('lc.composer.connectors.none')}</p>}
        {list && list.length > 0 && shown.length === 0 && <p className="lc-muted">{t('lc.composer.connectors.noMatch')}</p>}
        <ul role="listbox" aria-label={t('lc.composer.connectors.button')}>
          {shown.map((c) => (
            <li key={c.id} role="option" aria-selected={chosen.has(c.id)} onClick={() => toggle(c)}>
              {chosen.has(c.id) ? '✓ ' : ''}
              {c.label}
            </li>
          ))}
        </ul>
        {note && (
          <p className="lc-muted" role="note">
            {note}
          </p>
        )}
        {props.manage !== false && (
          <button type="button" onClick={() => (setOpen(false), void navigate('/settings/connectors'))}>
            {t('lc.composer.connectors.manage')}
          </button>
        )}
      </Popover>
    </div>
  );
}
