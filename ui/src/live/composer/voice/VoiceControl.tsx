// The composer's voice control: starts one spoken exchange with the cloud voice agent about
// the conversation shown (one per window), shows its state, and ends it.
import { useEffect, useRef, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../../i18n';
import { useCloudStore } from '../../../agents/cloudStore';
import { getClient } from '../../../agents/engineStore';
import { onTurnEnd, useRuntimeStore } from '../../../agents/runtimeStore';
import { quamorVoiceSession, quamorVoiceStatus } from '../../../bridge/commands';
import { hostCaps } from '../../../bridge/host';
import { appPorts } from '../../../shell/ports';
import { useUiStore } from '../../../shell/uiStore';
import { VoiceSession, type VoiceEnd, type VoiceState } from './session';

let active: VoiceSession | null = null;

const ERRORS: Partial<Record<VoiceEnd, KeysUnder<'session:lc.composer.voice.error.'>>> = {
  unsupported: 'unsupported',
  unavailable: 'unavailable',
  microphone: 'microphone',
  connection: 'connection',
  reply: 'reply',
  timeout: 'ended',
};

// Sends the spoken text as a prompt of the conversation (or of the draft) and answers the
// agent's reply once that turn has ended.
async function voiceTurn(sessionId: string | null, draftKey: string, text: string, signal: AbortSignal): Promise<string> {
  const result = await useRuntimeStore.getState().sendPrompt(text, sessionId, { draftKey, signal });
  const id = result.sessionId ?? sessionId;
  if (!result.confirmed || !id) throw new Error('voice_send_failed');
  await new Promise<void>((resolve, reject) => {
    const off = onTurnEnd((s) => s === id && (off(), resolve()));
    signal.addEventListener('abort', () => (off(), reject(new Error('aborted'))), { once: true });
  });
  const messages = (await getClient()?.getMessages(id)) ?? [];
  const asked = messages.map((m) => m.role === 'user' && m.parts.some((p) => p.type === 'text' && p.text === text)).lastIndexOf(true);
  if (asked < 0) throw new Error('voice_turn_missing');
  const answers = messages.slice(asked + 1).filter((m) => m.role === 'assistant');
  if (answers.some((m) => m.error)) throw new Error('voice_reply_failed');
  return answers.flatMap((m) => m.parts.filter((p) => p.type === 'text').map((p) => (p as { text: string }).text)).join('\n');
}

const HOST_CHECK_MS = 15000;
const HOST_CHECK_LIMIT_MS = 8000;

// The web client asks its host whether voice is available, every 15 s, 8 s at most a check.
function useHostVoice(enabled: boolean): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = async () => {
      const abort = new AbortController();
      const limit = setTimeout(() => abort.abort(new Error('timeout')), HOST_CHECK_LIMIT_MS);
      const ok = await quamorVoiceStatus(abort.signal).then(
        (s) => s.available,
        () => false,
      );
      clearTimeout(limit);
      if (!live) return;
      setAvailable(ok);
      timer = setTimeout(() => void check(), HOST_CHECK_MS);
    };
    void check();
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [enabled]);
  return available;
}

export function VoiceControl(props: { sessionId: string | null; draftKey: string; enabled: boolean }) {
  const { t } = useTranslation('session');
  const on = useUiStore((s) => s.betaVoiceEnabled);
  const signedIn = useCloudStore((s) => s.status === 'signedIn');
  const hostVoice = useHostVoice(on && hostCaps.web);
  // An ended session is no state: the control goes back to its start button.
  const [state, setState] = useState<Exclude<VoiceState, 'ended'> | null>(null);
  const [audioBlocked, setAudioBlocked] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const session = useRef<VoiceSession | null>(null);
  // A draft's first spoken turn creates its conversation; later turns go to that one.
  const target = useRef({ sessionId: props.sessionId, draftKey: props.draftKey });
  const blocked = useRuntimeStore((s) =>
    props.sessionId
      ? Object.values(s.questions).some((q) => q.sessionId === props.sessionId) || Object.values(s.permissions).some((p) => p.sessionId === props.sessionId)
      : false,
  );

  // The session ends when the pane shows another conversation (a draft becoming its own
  // conversation is the same one), when the feature is switched off, and with the window.
  useEffect(() => {
    const was = target.current.sessionId;
    if (was !== null && was !== props.sessionId) session.current?.end('stopped');
    target.current = { sessionId: props.sessionId, draftKey: props.draftKey };
  }, [props.sessionId, props.draftKey]);
  useEffect(() => {
    const stop = () => session.current?.end('stopped');
    const onHide = () => document.hidden && stop();
    document.addEventListener('visibilitychange', onHide);
    window.addEventListener('pagehide', stop);
    return () => {
      document.removeEventListener('visibilitychange', onHide);
      window.removeEventListener('pagehide', stop);
      stop();
    };
  }, [on]);
  useEffect(() => session.current?.setPaused(blocked), [blocked]);

  if (!on || !(hostCaps.desktop || hostCaps.web)) return null;
  const usable = props.enabled && (hostCaps.web ? hostVoice : signedIn);

  const start = () => {
    setError(null);
    active?.end('stopped');
    if (!navigator.mediaDevices?.getUserMedia) {
      setError(t('lc.composer.voice.error.unsupported'));
      return;
    }
    // The window's room client comes from the app's ports; none is available on this machine.
    const room = appPorts().voiceRoom?.() ?? null;
    if (!room) {
      setError(t('lc.composer.voice.error.unavailable'));
      return;
    }
    const s = new VoiceSession({
      room,
      grant: quamorVoiceSession,
      status: (name, signal) => quamorVoiceStatus(signal, name),
      turn: (text, signal) => voiceTurn(target.current.sessionId, target.current.draftKey, text, signal),
      onAudioBlocked: setAudioBlocked,
      onState: (next, end) => {
        setState(next === 'ended' ? null : next);
        if (next === 'ended') {
          setAudioBlocked(false);
          if (active === s) active = null;
          if (session.current === s) session.current = null;
          const key = end ? ERRORS[end] : undefined;
          if (key) setError(t(`lc.composer.voice.error.${key}`));
        }
      },
    });
    active = s;
    session.current = s;
    void s.start();
  };

  return (
    <div className="lc-tool">
      {state === null ? (
        <button type="button" disabled={!usable} title={usable ? t('lc.composer.voice.talk') : t('lc.composer.voice.connect')} onClick={start}>
          {t('lc.composer.voice.talk')}
        </button>
      ) : (
        <>
          <span className="lc-voice-state" role="status">
            {t(`lc.composer.voice.state.${blocked ? 'blocked' : state}`)}
          </span>
          <button type="button" onClick={() => void session.current?.setMuted(state !== 'muted')}>
            {state === 'muted' ? t('lc.composer.voice.unmute') : t('lc.composer.voice.mute')}
          </button>
          {audioBlocked && (
            <button type="button" onClick={() => void session.current?.enableAudio()}>
              {t('lc.composer.voice.enableAudio')}
            </button>
          )}
          <button type="button" onClick={() => session.current?.end('stopped')}>
            {t('lc.composer.voice.end')}
          </button>
        </>
      )}
      {error && (
        <span className="lc-error" role="alert">
          {error}{' '}
          <button type="button" aria-label={t('lc.composer.voice.dismiss')} onClick={() => setError(null)}>
            ×
          </button>
        </span>
      )}
    </div>
  );
}
