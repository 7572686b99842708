// The controls of a conversation pane that choose where its conversation runs: the runtime
// picker (the engine or an outside agent) and the Chat / Work switch.
import { memo, useEffect, useState, type JSX } from 'react';
import { useTranslation, type BoundTranslate } from '../../i18n';
import { useNavigate } from 'react-router';
import { AGENTS_KEY, LEGACY_AGENT, agentAvailable, readAgents } from '../../agents/acp/agents';
import { bindingOf } from '../../agents/acp/bindings';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { hostCaps } from '../../bridge/host';
import { toast } from '../../base/toastStore';
import { useDraftStore } from '../composer/draftStore';
import { draftRuntime } from './paneLogic';

// What each draft pane picked (null: the engine), and the last pick of all, for this
// window's life. A draft that picked nothing starts on the last account picked.
const picked = new Map<string, string | null>();
let lastPicked: string | null = null;

const ENGINE = '';
const CONNECT = '~connect';

function knownAgents(): { id: string; name: string; account: boolean }[] {
  let text: string | null = null;
  try {
    text = localStorage.getItem(AGENTS_KEY);
  } catch {
    text = null;
  }
  return readAgents(text)
    .filter((a) => a.id !== LEGACY_AGENT)
    .map((a) => ({ id: a.id, name: a.name || a.id, account: /^cli-(claude-code|codex)~/.test(a.id) }))
    .sort((a, b) => Number(b.account) - Number(a.account));
}

// The draft's runtime as the store should hold it; keeps `draftAgents` in step on mount.
export function useDraftRuntime(draftKey: string, isDraft: boolean): string | null {
  const stored = useRuntimeStore((s) => s.draftAgents[draftKey] ?? null);
  useEffect(() => {
    if (!isDraft) return;
    const want = draftRuntime(picked.has(draftKey) ? picked.get(draftKey) : undefined, lastPicked, hostCaps.desktop);
    if (want !== stored) useRuntimeStore.getState().setDraftAgent(draftKey, want);
    // Only the first look at a draft applies the default; later changes are the user's.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [draftKey, isDraft]);
  return stored;
}

export const RuntimePicker = memo(function RuntimePicker(props: {
  sessionId: string | null;
  draftKey: string;
  working: boolean;
  draftInChat: boolean;
}): JSX.Element {
  const { t } = useTranslation('session');
  const navigate = useNavigate();
  const { sessionId, draftKey } = props;
  const draftAgent = useDraftRuntime(draftKey, !sessionId);
  const current = sessionId ? (bindingOf(sessionId)?.agentId ?? null) : draftAgent;
  const agents = knownAgents();
  // A started conversation stays on its agent, unless that agent is gone: then the picker
  // offers only to take the conversation up again on another agent.
  const orphaned = !!sessionId && !!current && !agentAvailable(current);
  const locked = orphaned ? props.working : !!sessionId || props.working;
  const [reconnecting, setReconnecting] = useState(false);
  const reconnect = async (agentId: string) => {
    if (!sessionId || reconnecting) return;
    setReconnecting(true);
    useRuntimeStore.setState({ error: null });
    try {
      const loaded = await useRuntimeStore.getState().recoverAcpSession(sessionId, agentId);
      if (!loaded) toast.error(useRuntimeStore.getState().error ?? t('lc.view.runtime.reconnectFailed'));
    } finally {
      setReconnecting(false);
    }
  };
  if (orphaned && current) {
    return (
      <select
        className="lc-runtime-picker"
        aria-label={t('lc.view.runtime.label')}
        value={current}
        disabled={locked || reconnecting}
        onChange={(e) => void reconnect(e.target.value)}
      >
        <option value={current} disabled>
          {current}
        </option>
        <optgroup label={t('lc.view.runtime.reconnect')}>
          {agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </optgroup>
      </select>
    );
  }
  const choose = async (value: string) => {
    if (value === CONNECT) {
      void navigate('/settings/models');
      return;
    }
    const id = value === ENGINE ? null : value;
    // Outside agents cannot keep Chat's limits, so a draft in Chat leaves it first.
    if (id && props.draftInChat) {
      await useRuntimeStore.getState().setDraftChat(false, draftKey);
    }
    picked.set(draftKey, id);
    lastPicked = id;
    useRuntimeStore.getState().setDraftAgent(draftKey, id);
  };
  const listed = current && !agents.some((a) => a.id === current) ? [{ id: current, name: current, account: false }, ...agents] : agents;
  return (
    <select
      className="lc-runtime-picker"
      aria-label={t('lc.view.runtime.label')}
      value={current ?? ENGINE}
      disabled={locked}
      onChange={(e) => void choose(e.target.value)}
    >
      <option value={ENGINE}>{t('lc.view.runtime.engine')}</option>
      {listed.map((a) => (
        <option key={a.id} value={a.id}>
          {a.name}
        </option>
      ))}
      {hostCaps.desktop && <option value={CONNECT}>{t('lc.view.runtime.connect')}</option>}
    </select>
  );
});

// The Chat / Work switch. A conversation moves with `setSessionChat` (taking the draft's
// attached files along); a draft only changes the folder it will start in, and refuses
// while files are attached, because they were copied into the folder it would leave.
// Moves a conversation, or a draft, into or out of Chat; false, with the reason shown, when
// it did not go through. A draft's attached files were copied into its folder, so a draft
// holding some keeps its mode until they are sent or removed. `busy` brackets the move.
export async function setChatMode(
  on: boolean,
  target: { sessionId: string | null; draftKey: string },
  tr: BoundTranslate<'session'>,
  busy: (on: boolean) => void,
): Promise<boolean> {
  const files = useDraftStore.getState().drafts[target.sessionId ?? target.draftKey]?.files ?? [];
  if (!target.sessionId && files.length > 0) {
    toast.error(tr('lc.view.chat.filesAttached'));
    return false;
  }
  busy(true);
  useRuntimeStore.setState({ error: null });
  try {
    if (target.sessionId) await useRuntimeStore.getState().setSessionChat(target.sessionId, on, files);
    else await useRuntimeStore.getState().setDraftChat(on, target.draftKey);
  } finally {
    busy(false);
  }
  const why = useRuntimeStore.getState().error;
  if (why) toast.error(why);
  return !why;
}

export const ModeSwitch = memo(function ModeSwitch(props: {
  sessionId: string | null;
  draftKey: string;
  chat: boolean;
  disabled: boolean;
  onBusy(on: boolean): void;
}): JSX.Element {
  const { t } = useTranslation('session');
  const [busy, setBusy] = useState(false);
  const change = async (on: boolean) => {
    if (on === props.chat || busy) return;
    const before = useRuntimeStore.getState().error;
    const moved = await setChatMode(on, props, t, (b) => {
      setBusy(b);
      props.onBusy(b);
    });
    if (moved && before) useRuntimeStore.setState({ error: before });
  };
  return (
    <div className="lc-mode-switch" role="radiogroup" aria-label={t('lc.view.chat.label')} aria-busy={busy || undefined}>
      {([true, false] as const).map((on) => (
        <button key={String(on)} type="button" role="radio" aria-checked={props.chat === on} disabled={props.disabled || busy} onClick={() => void change(on)}>
          {on ? t('lc.view.chat.chat') : t('lc.view.chat.work')}
        </button>
      ))}
    </div>
  );
});
