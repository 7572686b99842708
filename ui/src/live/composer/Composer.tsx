// The message box of a conversation pane: it edits the draft (text and attached files),
// offers slash commands, shell input and the input history, and hands the finished message
// to the pane, which sends, queues or steers it.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { useTranslation } from '../../i18n';
import { AttachmentChip } from './AttachmentChip';
import { addFilesToWorkspace, addPathsToWorkspace, addTextToWorkspace, discardWorkspaceFile } from '../../bridge/commands';
import { listenEvent } from '../../bridge/events';
import { hostCaps } from '../../bridge/host';
import { dropLandsIn, readWindowDrop } from './drop';
import { useUiStore } from '../../shell/uiStore';
import { toast } from '../../base/toastStore';
import { useDraftStore } from './draftStore';
import { commandSuggestions, composeMessage, PASTED_NAME, pasteBecomesFile, readHistory, saveHistory, typedCommand, type SlashCommand } from './message';
import { getClient, useEngineStore, workspaceFolder } from '../../agents/engineStore';
import { useRuntimeStore, type RuntimeState } from '../../agents/runtimeStore';
import { ConnectorsButton, useConnectors } from './Connectors';
import {
  filterAgents,
  filterConnectors,
  filterConversations,
  highlightPieces,
  insertAt,
  mentionAt,
  rankFiles,
  referenceBlock,
  selectedConnectors,
  withReferences,
} from './mentions';
import { ContextGauge } from './ContextGauge';
import type { ContextReading } from './gauge';
import { ModelPicker } from './ModelPicker';
import { SettingsPopover, useAutomaticAcpSelections } from './SettingsPopover';
import { useWorkspaceFiles } from './workspaceScan';
import { VoiceControl } from './voice/VoiceControl';
import { JobAgentChip, type JobAgentChoice } from './JobAgentChip';
import './composer.css';
import { withoutTrailingSlash } from '../../base/paths';

const NO_SESSIONS: RuntimeState['sessions'] = [];

export interface ComposerProps {
  draftKey: string;
  disabled: boolean;
  working: boolean;
  // While a turn runs (or instructions wait) messages go to the queue instead.
  queueing: boolean;
  placeholder?: string;
  commands: SlashCommand[];
  allowShell: boolean;
  // The folder attachments are copied into; null when none is known yet.
  folder: string | null;
  ensureFolder?: () => Promise<string | null>;
  acceptsHandoff: boolean;
  onSend(message: string, files: string[]): Promise<boolean>;
  onQueue(message: string, files: string[]): Promise<boolean>;
  onCommand(name: string, args: string): Promise<void>;
  onShell?(command: string): Promise<void>;
  onStop?(): void;
  // Sets the job agent picked from the mentions; the pane may ask first (leaving Chat).
  onPickAgent?(agent: string): void;
  // The job agent chip: the conversation's agent, the pane's other agents and creation.
  jobAgent?: JobAgentChoice;
  // Set while the conversation's job agent is the knowledge agent: questions go to it (the
  // lab routes them to a classic turn or an exhaustive search) instead of a plain send.
  knowledge?: { name: string; inLab: boolean; ask(question: string): Promise<void> };
  // The pane hosts the account runtime menu in the model picker.
  accountMenu?: boolean;
  // The context gauge: how full the model's window is and, when the conversation can be
  // compacted, the compaction and whether it runs.
  context?: { reading: ContextReading | null; compacting: boolean; compact?(): Promise<void> };
}

export const Composer = memo(function Composer(props: ComposerProps) {
  const { t } = useTranslation('session');
  const saved = useDraftStore.getState().drafts[props.draftKey];
  const [text, setText] = useState(saved?.text ?? '');
  const [files, setFiles] = useState<string[]>(saved?.files ?? []);
  const [chip, setChip] = useState<string | null>(null);
  const [pick, setPick] = useState(0);
  const [hideList, setHideList] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  // A send on its way; `blocked` draws it (see `send`).
  const inFlight = useRef(false);
  const [blocked, setBlocked] = useState(false);
  const workingNow = useRef(props.working);
  useLayoutEffect(() => {
    workingNow.current = props.working;
  });
  // A send that ended while the turn ran left `blocked` for the turn's end to clear.
  useEffect(() => {
    if (!props.working && !inFlight.current) setBlocked(false);
  }, [props.working]);
  const browse = useRef<{ at: number; typed: string } | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  const overlay = useRef<HTMLDivElement>(null);
  const copied = useRef(new Set<string>());
  const [caret, setCaret] = useState(0);
  const [refs, setRefs] = useState<{ id: string; title: string }[]>([]);
  // The folder of a conversation the pane has no row for yet (the engine lists a new
  // conversation only after its first turn).
  const [ownFolder, setOwnFolder] = useState<{ id: string; dir: string } | null>(null);

  // The pane keys a started conversation by its id and a draft by a key of its own.
  const sessionId = props.draftKey.startsWith('draft') ? null : props.draftKey;
  // Only the space of the conversation's row: a new name, or the list read again after a
  // turn, changes nothing the composer shows, and must not draw it again while a reply
  // streams.
  const space = useRuntimeStore((s) => {
    const row = sessionId ? s.sessions.find((x) => x.id === sessionId) : undefined;
    return (row?.metadata?.vexa as { space?: string } | undefined)?.space;
  });
  const engineReady = useEngineStore((s) => s.status === 'ready');
  const catalogAgents = useEngineStore((s) => s.catalog.agents);
  const chat = space === 'chat' || withoutTrailingSlash(props.folder ?? '').endsWith('/.quamor-chats');
  const connectors = useConnectors(hostCaps.desktop && !chat && engineReady);
  // `working` is the pane's: its turn runs or its message is on its way.
  useAutomaticAcpSelections(sessionId, !props.disabled && !props.working && !blocked);

  // The draft follows its key: a pane switching conversations shows that one's draft. A
  // draft that just became its conversation keeps what was typed meanwhile.
  const lastKey = useRef(props.draftKey);
  useEffect(() => {
    const was = lastKey.current;
    lastKey.current = props.draftKey;
    if (was === props.draftKey) return;
    if (was.startsWith('draft') && !props.draftKey.startsWith('draft')) {
      useDraftStore.getState().put(was, { text: '', files: [] });
      // The engine works in the new conversation's folder right after creating it.
      const dir = workspaceFolder();
      if (dir) setOwnFolder({ id: props.draftKey, dir });
      return;
    }
    const d = useDraftStore.getState().drafts[props.draftKey];
    setText(d?.text ?? '');
    setFiles(d?.files ?? []);
    setChip(null);
  }, [props.draftKey]);
  useEffect(() => {
    useDraftStore.getState().put(props.draftKey, { text, files });
  }, [props.draftKey, text, files]);

  // A new conversation asked for its composer to take the focus.
  const focusKey = useDraftStore((s) => s.focusKey);
  // A composer still disabled (the engine is coming up) keeps the request until it is enabled.
  useEffect(() => {
    if (focusKey === null || focusKey !== props.draftKey || props.disabled || !area.current) return;
    useDraftStore.getState().requestFocus(null);
    area.current.focus();
  }, [focusKey, props.draftKey, props.disabled]);

  // Text handed over from elsewhere (quote, explain, a reverted message).
  const handoff = useUiStore((s) => s.composerDraft);
  useEffect(() => {
    if (!props.acceptsHandoff || handoff === null) return;
    setText((now) => (now.trim() ? `${now}\n\n${handoff}` : handoff));
    useUiStore.getState().setComposerDraft(null);
    area.current?.focus();
  }, [handoff, props.acceptsHandoff]);

  // The box grows with its text. Its height is read only when the text holds something: a
  // read lays out the whole page, and the box empties as a message is sent, in the same task
  // that draws the sent message into the thread. The empty box's height is the one read first.
  const emptyHeight = useRef<string | null>(null);
  useEffect(() => {
    const el = area.current;
    if (!el) return;
    if (!text && emptyHeight.current !== null) {
      el.style.height = emptyHeight.current;
      return;
    }
    el.style.height = 'auto';
    el.style.height = `${Math.min(160, el.scrollHeight)}px`;
    if (!text && el.scrollHeight > 0) emptyHeight.current = el.style.height;
  }, [text]);

  const shell = props.allowShell && !chip && text.startsWith('!');
  const suggestions = useMemo(() => (chip || hideList ? null : commandSuggestions(text, props.commands)), [chip, hideList, text, props.commands]);
  const showList = !!suggestions && suggestions.length > 0;

  // The mention list: agents, connectors and files for "@", past conversations for "#".
  const word = chip || hideList || showList ? null : mentionAt(text, caret, chat);
  // The conversation list is read only while "#" lists past conversations.
  const sessions = useRuntimeStore((s) => (word?.sign === '#' ? s.sessions : NO_SESSIONS));
  const folder = props.folder ?? (ownFolder && ownFolder.id === sessionId ? ownFolder.dir : null);
  const files_ = useWorkspaceFiles(word?.sign === '@' && !chat && hostCaps.desktop ? folder : null);
  // Else the engine's own record of the conversation gives its folder.
  useEffect(() => {
    if (!sessionId || folder || word?.sign !== '@') return;
    void useRuntimeStore
      .getState()
      .ensureSessionRow(sessionId)
      .then((row) => row?.directory && setOwnFolder({ id: sessionId, dir: row.directory }));
  }, [sessionId, folder, word?.sign]);
  const loadConnectors = connectors.load;
  useEffect(() => {
    if (word?.sign === '@') loadConnectors();
  }, [word?.sign, loadConnectors]);
  const mentionSections = useMemo(() => {
    if (!word) return [];
    const replace = (insert: string) => {
      const next = insertAt(text, word, insert);
      setText(next.text);
      setCaret(next.caret);
      setPick(0);
      requestAnimationFrame(() => area.current?.setSelectionRange(next.caret, next.caret));
    };
    type Item = { key: string; label: string; detail?: string; choose(): void };
    const sections: { title: string; items: Item[] }[] = [];
    if (word.sign === '#') {
      const rows = filterConversations(sessions, sessionId, word.query).filter((r) => !refs.some((x) => x.id === r.id));
      sections.push({
        title: t('lc.composer.mention.conversations'),
        items: rows.map((r) => ({
          key: `c:${r.id}`,
          label: r.title || r.id,
          choose: () => {
            replace('');
            setRefs((now) => [...now, { id: r.id, title: r.title }]);
          },
        })),
      });
      return sections;
    }
    const agents = filterAgents(
      catalogAgents.filter((a) => !a.hidden && a.id !== 'build' && a.id !== 'plan').map((a) => ({ id: a.id, label: a.id, description: a.description })),
      word.query,
    );
    if (agents.length)
      sections.push({
        title: t('lc.composer.mention.agents'),
        items: agents.map((a) => ({
          key: `a:${a.id}`,
          label: a.label,
          detail: a.description,
          choose: () => {
            replace('');
            if (props.onPickAgent) props.onPickAgent(a.id);
            else useRuntimeStore.getState().setJobAgent(props.draftKey, a.id);
          },
        })),
      });
    if (chat) return sections;
    const conn = filterConnectors(connectors.list ?? [], word.query, text);
    if (conn.length)
      sections.push({
        title: t('lc.composer.mention.connectors'),
        items: conn.map((c) => ({ key: `k:${c.id}`, label: c.label, choose: () => replace(`@${c.label}`) })),
      });
    if (files_.files !== null || files_.scanning)
      sections.push({
        title: t('lc.composer.mention.files'),
        items: rankFiles(files_.files ?? [], word.query).map((f) => ({ key: `f:${f}`, label: f, choose: () => replace(`@${f}`) })),
      });
    return sections;
  }, [
    word?.sign,
    word?.query,
    word?.start,
    text,
    sessions,
    sessionId,
    refs,
    catalogAgents,
    chat,
    connectors.list,
    files_.files,
    files_.scanning,
    props.draftKey,
    props.onPickAgent,
    t,
  ]);
  const mentionItems = mentionSections.flatMap((s) => s.items);
  const showMentions = !!word && (mentionItems.length > 0 || files_.scanning);

  const choose = (c: SlashCommand) => {
    setChip(c.name);
    setText('');
    setPick(0);
  };

  const clear = () => {
    setText('');
    setFiles([]);
    setChip(null);
    setRefs([]);
    copied.current.clear();
    browse.current = null;
  };

  const send = async () => {
    // A first prompt may still be on its way while its turn already runs: what is sent then
    // goes to the queue, so only a send that would start a turn waits for the one before.
    if (props.disabled || (inFlight.current && !props.queueing)) return;
    setNote(null);
    const typed = chip ? null : typedCommand(text, props.commands);
    const isShell = shell;
    const question = !chip && !typed && !isShell && props.knowledge ? props.knowledge : null;
    if (props.queueing && (chip || typed || isShell || question)) {
      setNote(t('lc.composer.mustWait'));
      return;
    }
    inFlight.current = true;
    setBlocked(true);
    try {
      if (chip) {
        saveHistory(`/${chip}${text.trim() ? ` ${text.trim()}` : ''}`);
        const [name, args] = [chip, text.trim()];
        clear();
        await props.onCommand(name, args);
        return;
      }
      if (isShell && props.onShell) {
        const command = text.slice(1).trim();
        if (!command) return;
        // A refused line stays in the box, with the refusal beneath it.
        try {
          await props.onShell(command);
        } catch (error) {
          setNote(error instanceof Error ? error.message : String(error));
          return;
        }
        saveHistory(text);
        clear();
        return;
      }
      if (typed) {
        saveHistory(text.trim());
        clear();
        await props.onCommand(typed.name, typed.args);
        return;
      }
      if (question) {
        if (files.length > 0 || refs.length > 0) {
          setNote(t('lc.composer.knowledgeNoAttachments', { name: question.name }));
          return;
        }
        if (!text.trim()) return;
        saveHistory(text);
        const asked = text.trim();
        clear();
        useDraftStore.getState().clearIfSent(props.draftKey, { text, files });
        await question.ask(asked);
        return;
      }
      if (!text.trim() && files.length === 0 && refs.length === 0) return;
      const chosen = selectedConnectors(text, connectors.list ?? []);
      const blocks = await referenceBlocks(refs);
      const message = withReferences(blocks, composeMessage(text, files, chosen));
      const sent = { text, files };
      if (props.queueing) {
        // Cleared only once the queue took it: a refused message stays in the box.
        if (await props.onQueue(message, files)) {
          saveHistory(text);
          clear();
          useDraftStore.getState().clearIfSent(props.draftKey, sent);
        }
        return;
      }
      saveHistory(text);
      clear();
      useDraftStore.getState().clearIfSent(props.draftKey, sent);
      await props.onSend(message, files);
    } catch (error) {
      toast.error(error);
    } finally {
      inFlight.current = false;
      // While the turn runs, the composer shows nothing of the send (a message typed then
      // goes to the queue), and the send's answer often comes while the reply streams:
      // drawing the composer again then is left to the turn's end.
      if (!workingNow.current) setBlocked(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    // The open list (mentions, else commands) takes the arrows, Tab, Enter and Escape.
    const list =
      showMentions && mentionItems.length > 0
        ? { n: mentionItems.length, choose: (i: number) => mentionItems[i].choose() }
        : showList && suggestions
          ? { n: suggestions.length, choose: (i: number) => choose(suggestions[i]) }
          : null;
    if (list) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        setPick((p) => (p + (e.key === 'ArrowDown' ? 1 : list.n - 1)) % list.n);
        return;
      }
      if (e.key === 'Tab' || e.key === 'Enter') {
        e.preventDefault();
        list.choose(Math.min(pick, list.n - 1));
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        setHideList(true);
        return;
      }
    }
    if (e.key === 'Backspace' && chip && text === '') {
      e.preventDefault();
      setText(`/${chip}`);
      setChip(null);
      return;
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void send();
      return;
    }
    const el = e.currentTarget;
    if (e.key === 'ArrowUp' && (browse.current || (el.selectionStart === 0 && el.selectionEnd === 0))) {
      const history = readHistory();
      const at = browse.current ? browse.current.at - 1 : history.length - 1;
      if (at < 0 || history.length === 0) return;
      e.preventDefault();
      browse.current = { at, typed: browse.current?.typed ?? text };
      setText(history[at]);
      return;
    }
    if (e.key === 'ArrowDown' && browse.current) {
      e.preventDefault();
      const history = readHistory();
      const at = browse.current.at + 1;
      if (at >= history.length) {
        setText(browse.current.typed);
        browse.current = null;
      } else {
        browse.current = { ...browse.current, at };
        setText(history[at]);
      }
    }
  };

  const onPaste = async (e: ClipboardEvent<HTMLTextAreaElement>) => {
    const pasted = e.clipboardData.getData('text/plain');
    if (!pasted) return;
    if (!chip) {
      // "/name " with a known name becomes the command chip, the rest its arguments.
      const m = /^\/(\S+) ([\s\S]*)$/.exec(text === '' ? pasted : '');
      if (m && props.commands.some((c) => c.name === m[1])) {
        e.preventDefault();
        setChip(m[1]);
        setText(m[2]);
        return;
      }
    }
    if (!pasteBecomesFile(pasted)) return;
    e.preventDefault();
    try {
      const folder = props.folder ?? (await props.ensureFolder?.()) ?? null;
      if (!folder) throw new Error(t('lc.composer.noFolder'));
      const name = await addTextToWorkspace(PASTED_NAME, pasted, folder);
      copied.current.add(name);
      setFiles((f) => (f.includes(name) ? f : [...f, name]));
    } catch (error) {
      toast.error(t('lc.composer.pasteFailed', { message: error instanceof Error ? error.message : String(error) }));
    }
  };

  // The system file picker copies the chosen files into the conversation's folder (for a
  // draft, the folder made for it).
  const addFiles = async () => {
    try {
      const folder = props.folder ?? (await props.ensureFolder?.()) ?? null;
      if (!folder) throw new Error(t('lc.composer.noFolder'));
      const added = await addFilesToWorkspace(folder);
      for (const f of added) if (f.copied) copied.current.add(f.name);
      setFiles((now) => [...now, ...added.map((f) => f.name).filter((n) => !now.includes(n))]);
    } catch (error) {
      toast.error(t('lc.composer.addFailed', { message: error instanceof Error ? error.message : String(error) }));
    }
  };

  // Files dropped from the file manager onto this pane are copied into the conversation's
  // folder like picked files.
  const attachPaths = useRef<(paths: string[]) => Promise<void>>(async () => {});
  attachPaths.current = async (paths: string[]) => {
    try {
      const folder = props.folder ?? (await props.ensureFolder?.()) ?? null;
      if (!folder) throw new Error(t('lc.composer.noFolder'));
      const added = await addPathsToWorkspace(paths, folder);
      for (const f of added) if (f.copied) copied.current.add(f.name);
      setFiles((now) => [...now, ...added.map((f) => f.name).filter((n) => !now.includes(n))]);
    } catch (error) {
      toast.error(t('lc.composer.addFailed', { message: error instanceof Error ? error.message : String(error) }));
    }
  };
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!hostCaps.desktop) return;
    let live = true;
    let stop: (() => void) | undefined;
    void listenEvent('window:drag-drop', (event) => {
      const drop = readWindowDrop(event.payload);
      const pane = root.current?.closest('.lc-pane') ?? root.current;
      if (!drop || !pane || !dropLandsIn(drop.position, pane.getBoundingClientRect())) return;
      void attachPaths.current(drop.paths);
    }).then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    });
    return () => {
      live = false;
      stop?.();
    };
  }, []);

  const removeFile = (name: string) => {
    setFiles((f) => f.filter((x) => x !== name));
    if (copied.current.has(name) && props.folder) {
      copied.current.delete(name);
      void discardWorkspaceFile(name, props.folder);
    }
  };

  const connectorsChosen = useMemo(() => selectedConnectors(text, connectors.list ?? []), [text, connectors.list]);
  const marked = connectorsChosen.length > 0 && !shell;
  const canSend = !props.disabled && !(blocked && !props.queueing) && (text.trim() !== '' || files.length > 0 || refs.length > 0 || !!chip);
  return (
    <div ref={root} className="lc-composer" data-shell={shell || undefined} data-folder={folder ?? undefined} data-testid="composer">
      {showList && suggestions && (
        <ul className="lc-suggestions" role="listbox" aria-label={t('lc.composer.commands')}>
          {suggestions.map((c, i) => (
            <li key={c.name} role="option" aria-selected={i === pick} onMouseDown={(e) => (e.preventDefault(), choose(c))}>
              <code>/{c.name}</code> <span className="lc-muted">{c.description}</span>
              {c.source !== 'local' && <span className="lc-tag">{c.source}</span>}
            </li>
          ))}
        </ul>
      )}
      {showMentions && (
        <div className="lc-suggestions" role="listbox" aria-label={t('lc.composer.mention.title')} data-testid="mention-list">
          {(() => {
            let at = -1;
            return mentionSections.map((s) => (
              <div key={s.title} role="group" aria-label={s.title}>
                <div className="lc-muted">{s.title}</div>
                {s.title === t('lc.composer.mention.files') && files_.scanning && <div className="lc-muted">{t('lc.composer.mention.reading')}</div>}
                {s.items.map((item) => {
                  at += 1;
                  const i = at;
                  return (
                    <div key={item.key} role="option" aria-selected={i === pick} onMouseDown={(e) => (e.preventDefault(), item.choose())}>
                      {item.label} {item.detail && <span className="lc-muted">{item.detail}</span>}
                    </div>
                  );
                })}
              </div>
            ));
          })()}
        </div>
      )}
      {(refs.length > 0 || files.length > 0) && (
        <div className="lc-chips">
          {refs.map((r) => (
            <Chip
              key={`ref:${r.id}`}
              text={`# ${r.title || r.id}`}
              title={t('lc.composer.mention.quoted')}
              remove={t('lc.composer.removeFile', { name: r.title || r.id })}
              onRemove={() => setRefs((now) => now.filter((x) => x.id !== r.id))}
            />
          ))}
          {files.map((f) => (
            <AttachmentChip key={f} name={f} folder={folder} remove={t('lc.composer.removeFile', { name: f })} onRemove={() => removeFile(f)} />
          ))}
        </div>
      )}
      {note && (
        <div className="lc-note" role="status">
          {note}
        </div>
      )}
      {props.knowledge?.inLab && <div className="lc-muted lc-knowledge-note">{t('lc.composer.knowledgeNote')}</div>}
      <div className="lc-composer-row">
        {shell && (
          <span className="lc-badge" title={t('lc.composer.shellTip')}>
            shell
          </span>
        )}
        {chip && (
          <span className="lc-chip lc-command-chip" title={t('lc.composer.chipTip')}>
            /{chip}
            <button type="button" aria-label={t('lc.composer.removeCommand')} onClick={() => setChip(null)}>
              ×
            </button>
          </span>
        )}
        {hostCaps.desktop && (props.folder || props.ensureFolder) && (
          <button
            type="button"
            className="lc-add-files"
            data-tour="composer-attach"
            aria-label={t('lc.composer.addFiles')}
            title={t('lc.composer.addFilesTip')}
            onClick={() => void addFiles()}
          >
            +
          </button>
        )}
        <div className="lc-input-wrap">
          {marked && (
            <div ref={overlay} className="lc-mention-overlay" aria-hidden>
              {highlightPieces(text, connectorsChosen).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : <span key={i}>{p.text}</span>))}
            </div>
          )}
          <textarea
            ref={area}
            rows={1}
            data-tour="composer-input"
            aria-label={t('lc.composer.label')}
            className={shell ? 'lc-mono' : undefined}
            value={text}
            disabled={props.disabled}
            placeholder={chip ? t('lc.composer.argsPlaceholder') : shell ? t('lc.composer.shellPlaceholder') : props.placeholder}
            onChange={(e) => {
              setText(e.target.value);
              setCaret(e.target.selectionStart ?? e.target.value.length);
              setHideList(false);
              setPick(0);
              browse.current = null;
            }}
            onKeyDown={onKeyDown}
            onSelect={(e) => setCaret(e.currentTarget.selectionStart ?? 0)}
            onPaste={(e) => void onPaste(e)}
            onScroll={(e) => overlay.current && (overlay.current.scrollTop = e.currentTarget.scrollTop)}
          />
        </div>
        {props.working && props.onStop ? (
          <button type="button" className="lc-stop" aria-label={t('lc.composer.stop')} title={t('lc.composer.stopTip')} onClick={props.onStop}>
            ■
          </button>
        ) : null}
        <button type="button" className="lc-send" disabled={!canSend} onClick={() => void send()}>
          {props.queueing ? t('lc.composer.addToQueue') : t('lc.send')}
        </button>
      </div>
      <div className="lc-composer-tools">
        {props.jobAgent && <JobAgentChip {...props.jobAgent} disabled={props.disabled} />}
        {props.context && (
          <ContextGauge reading={props.context.reading} compacting={props.context.compacting} busy={props.working} onCompact={props.context.compact} />
        )}
        <ModelPicker sessionId={sessionId} draftKey={props.draftKey} accountMenu={props.accountMenu === true} />
        <SettingsPopover sessionId={sessionId} draftKey={props.draftKey} />
        {hostCaps.desktop && !chat && <ConnectorsButton text={text} setText={setText} connectors={connectors} />}
        <VoiceControl sessionId={sessionId} draftKey={props.draftKey} enabled={!props.disabled} />
      </div>
    </div>
  );
});

function Chip(props: { text: string; title: string; remove: string; onRemove(): void }) {
  return (
    <span className="lc-chip" title={props.title}>
      {props.text}
      <button type="button" aria-label={props.remove} onClick={props.onRemove}>
        ×
      </button>
    </span>
  );
}

// The quoted blocks of the referenced conversations; one that cannot be read is left out.
async function referenceBlocks(refs: readonly { id: string; title: string }[]): Promise<string[]> {
  const client = getClient();
  if (!client || refs.length === 0) return [];
  const blocks: string[] = [];
  for (const r of refs) {
    try {
      const messages = await client.getMessages(r.id);
      const flat = messages.map((m) => ({
        role: m.role,
        text: m.parts
          .filter((p) => p.type === 'text' && !(p as { synthetic?: boolean }).synthetic)
          .map((p) => (p as { text: string }).text)
          .join('\n'),
      }));
      const block = referenceBlock(r.title, flat);
      if (block) blocks.push(block);
    } catch {
      // An unreadable conversation is simply not quoted.
    }
  }
  return blocks;
}
