// The Agents screen: the cards of the agents the engine offers, the editor of the person's
// own agents with their mascots, and the skills tab with the skill file dialog, the install
// box and the scientific tools found on this computer.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useTranslation, type KeysUnder } from '../../i18n';
import { useNavigate, useSearchParams } from 'react-router';
import { description as agentDescription, displayName, isUserAgent, roster, userAgentSkills } from '../../agents/conversation/roster';
import { useEngineStore } from '../../agents/engineStore';
import { useRuntimeStore } from '../../agents/runtimeStore';
import { openDraftPane } from '../../live/layout/address';
import { useUiStore } from '../../shell/uiStore';
import { detectTools, getAgentModels, getAgentVariants, getUserAgent, readSkillMarkdown, setAgentVariant, type UserAgent } from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { hostCaps } from '../../bridge/host';
import { i18n } from '../../i18n';
import { useAccessStore } from '../../shell/access';
import { PageHeader } from '../../shell/PageHeader';
import { AgentModel } from './AgentModel';
import { addSkillToAgent, deleteAgent, installSkill, saveAgent, saveSkillFile } from './agentActions';
import {
  ALWAYS_SKILLS,
  DESCRIPTION_MAX,
  FORBIDDEN_CHARS,
  INSTRUCTIONS_MAX,
  MASCOT_ACCESSORIES,
  MASCOT_COLORS,
  RESERVED_MASCOTS,
  cleanDescription,
  cleanName,
  copyName,
  firstFreeMascot,
  isAssignable,
  isReservedMascot,
  modelVariants,
  nameError,
  pickColor,
  sameMascot,
  shortVersion,
  shownMascot,
  skillRowActions,
  skillSource,
  type Mascot,
} from './agentLogic';
import { MascotView, type Sprite } from './Mascot';
import type { Block } from '../../agents/conversation/thread';
import { BuilderPanel, EditorTabs } from './BuilderPanel';
import { useLayoutInfo } from '../../shell/layoutInfo';
import { reservedNames } from './reserved';
import { agentEditorContext, applyProposal, messageProposal, withoutProposal, type AgentDraft, type Proposal } from './builderProposal';
import './agents.css';

// The keys of this screen's texts, as its lookups take them.
type AgentsKey = KeysUnder<'pages:agentsScreen.'>;

function builtInLook(name: string): { mascot: Mascot; sprite: Sprite } {
  const reserved = RESERVED_MASCOTS.find((r) => r.agent === name);
  if (reserved) return { mascot: reserved.mascot, sprite: 'body' };
  const main = { color: 'green', accessory: 'none' } as Mascot;
  if (name === 'knowledge') return { mascot: main, sprite: 'magnifier' };
  if (name === 'help') return { mascot: main, sprite: 'help' };
  return { mascot: main, sprite: 'body' };
}

// Where this screen runs: the experiment assistant and internal knowledge wait for the
// switches that turn them on.
export const ROSTER = { experimentsBeta: false, desktop: hostCaps.desktopWindow, cloudOn: false, onEngine: true, webHelpOff: false };

export function lookOf(name: string, mascots: Record<string, unknown>): { mascot: Mascot; sprite: Sprite } {
  return isUserAgent(name) ? { mascot: shownMascot(name.slice(5), mascots[name.slice(5)]), sprite: 'body' } : builtInLook(name);
}

interface Tool {
  name: string;
  found: boolean;
  version: string | null;
  managed: boolean;
}

export function AgentsScreen() {
  const { t } = useTranslation(['pages', 'common']);
  const T = (key: AgentsKey, values?: Record<string, unknown>) => t(`pages:agentsScreen.${key}`, values);
  const [params, setParams] = useSearchParams();
  const tab = params.get('tab') === 'skills' ? 'skills' : 'agents';
  const only = params.get('agent');
  const status = useEngineStore((s) => s.status);
  const switching = useEngineStore((s) => s.switching);
  const catalog = useEngineStore((s) => s.catalog);
  // The agent builder works beside the editor in the desktop window only.
  const builderAvailable = hostCaps.desktopWindow && catalog.agents.some((a) => a.id === 'builder');
  const running = useEngineStore((s) => Object.values(s.runningSessions).some(Boolean) || s.sending);
  const ready = status === 'ready';
  const canChange = !hostCaps.web && ready && !switching && !running;
  const [editing, setEditing] = useState<{ mode: 'create' | 'edit'; name?: string; skill?: string; from?: string } | null>(null);
  const [createMenu, setCreateMenu] = useState(false);
  const [picking, setPicking] = useState(false);
  const [confirm, setConfirm] = useState<string | null>(null);
  const webReadOnly = useAccessStore((s) => s.webReadOnly);
  const [models, setModels] = useState<{ model: Record<string, string>; variant: Record<string, string> }>({ model: {}, variant: {} });
  // Both maps together; a failed read keeps the old ones.
  const refreshAgentModels = useCallback(async () => {
    try {
      const [model, variant] = await Promise.all([getAgentModels(), getAgentVariants()]);
      setModels({ model, variant });
      return { model, variant };
    } catch {
      return null;
    }
  }, []);
  const providers = catalog.providers;
  useEffect(() => {
    if (!ready || hostCaps.web || !hostCaps.desktop) return;
    void refreshAgentModels().then(async (read) => {
      if (!read || providers.length === 0) return;
      // An effort the agent's model does not offer is cleared once the page loads.
      const stale = Object.entries(read.variant).filter(([agent, v]) => {
        const m = read.model[agent];
        const offered = m ? modelVariants(m, providers) : null;
        return v && offered !== null && !offered.includes(v);
      });
      for (const [agent] of stale) await setAgentVariant(agent, '').catch(() => undefined);
      if (stale.length) void refreshAgentModels();
    });
  }, [ready, providers, refreshAgentModels]);

  useEffect(() => {
    const create = params.get('create');
    if (create === 'scratch' || create === 'template') {
      if (create === 'template') setPicking(true);
      else setEditing({ mode: 'create' });
      const next = new URLSearchParams(params);
      next.delete('create');
      setParams(next, { replace: true });
    }
  }, [params, setParams]);

  const installed = catalog.agents.map((a) => a.id);
  const shown = roster(installed, ROSTER, t).filter((name) => !only || name === only || name === `user/${only}`);
  const userNames = installed.filter(isUserAgent).map((n) => n.slice(5));
  const mascots = catalog.mascots;
  const skillsOf = (name: string) => userAgentSkills(catalog.agents.find((a) => a.id === name)?.rules ?? []);
  // The main agent shows as the product; a built-in agent without a shipped description
  // shows the one its profile gives the engine.
  const shownName = (name: string) => (name === 'build' ? t('pages:agents.names.quamor') : displayName(name, t));
  const describe = (name: string) => {
    const own = catalog.agents.find((a) => a.id === name)?.description ?? '';
    if (isUserAgent(name)) return own;
    const key = `pages:agents.descriptions.${name === 'build' ? 'quamor' : name}`;
    return i18n.exists(key) ? agentDescription(name, t) : own;
  };
  const heading =
    tab === 'skills'
      ? T('skillsHeading')
      : only
        ? displayName(isUserAgent(only) ? only : installed.includes(`user/${only}`) ? `user/${only}` : only, t)
        : T('allAgents');

  return (
    <div className="agents-screen" data-testid="agents-screen" data-screen="agents">
      <PageHeader
        title={heading}
        actions={
          tab === 'agents' && !only && !hostCaps.web ? (
            <span className="agents-create-menu">
              <button
                type="button"
                className="primary"
                disabled={!canChange}
                aria-expanded={createMenu}
                onClick={() => setCreateMenu(!createMenu)}
                data-tour="agents-create"
                data-testid="agents-create"
              >
                {T('create')}
              </button>
              {createMenu ? (
                <span className="agents-menu" role="menu" aria-label={T('newAgent')}>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setCreateMenu(false);
                      setEditing({ mode: 'create' });
                    }}
                    data-testid="agents-create-scratch"
                  >
                    {T('fromScratch')}
                  </button>
                  <button
                    type="button"
                    role="menuitem"
                    onClick={() => {
                      setCreateMenu(false);
                      setPicking(true);
                    }}
                    data-testid="agents-create-template"
                  >
                    {T('fromTemplate')}
                  </button>
                </span>
              ) : null}
            </span>
          ) : null
        }
      />
      <div className="agents-tabs" role="tablist">
        <button type="button" role="tab" aria-selected={tab === 'agents'} onClick={() => setParams({}, { replace: true })}>
          {T('tabAgents')}
        </button>
        <button type="button" role="tab" aria-selected={tab === 'skills'} onClick={() => setParams({ tab: 'skills' }, { replace: true })}>
          {T('tabSkills')}
        </button>
      </div>
      {tab === 'agents' ? (
        <div className="agents-grid">
          {shown.map((name) => {
            const look = lookOf(name, mascots);
            const user = isUserAgent(name);
            const skills = skillsOf(name);
            const missing = catalog.skills.map((s) => s.name).filter((s) => isAssignable(s) && !skills.includes(s));
            return (
              <article key={name} className="agent-card" data-testid={`agent-card-${name}`}>
                <header>
                  <MascotView mascot={look.mascot} sprite={look.sprite} />
                  {user ? (
                    <button type="button" className="link agent-title" onClick={() => setEditing({ mode: 'edit', name: name.slice(5) })}>
                      {shownName(name)}
                    </button>
                  ) : (
                    <span className="agent-title">{shownName(name)}</span>
                  )}
                  <span className="agent-tag">{T(name === 'build' ? 'tagMain' : user ? 'tagUser' : 'tagBuiltIn')}</span>
                </header>
                <p className="agent-description">{describe(name)}</p>
                <div className="agent-skills">
                  <span className="muted">{T('skills')}</span>
                  {name === 'build' ? (
                    <span>{T('mainSkills')}</span>
                  ) : (
                    skills.map((s) => (
                      <span key={s} className="chip">
                        {s}
                      </span>
                    ))
                  )}
                  {user && missing.length > 0 ? (
                    <select
                      aria-label={T('addSkill')}
                      value=""
                      disabled={!canChange}
                      onChange={(e) => e.target.value && void addSkillToAgent(name.slice(5), e.target.value)}
                    >
                      <option value="">{T('add')}</option>
                      {missing.map((s) => (
                        <option key={s} value={s}>
                          {s}
                        </option>
                      ))}
                    </select>
                  ) : null}
                </div>
                {name !== 'build' && hostCaps.desktopWindow && !webReadOnly ? (
                  <AgentModel
                    agent={name}
                    model={models.model[name] ?? ''}
                    variant={models.variant[name] ?? ''}
                    disabled={!canChange}
                    onChanged={() => void refreshAgentModels()}
                  />
                ) : null}
                {user && !hostCaps.web ? (
                  <footer>
                    {builderAvailable ? (
                      <button type="button" disabled={!canChange} onClick={() => setEditing({ mode: 'edit', name: name.slice(5) })}>
                        {T('improve')}
                      </button>
                    ) : null}
                    <button type="button" disabled={!canChange} onClick={() => setEditing({ mode: 'edit', name: name.slice(5) })}>
                      {T('edit')}
                    </button>
                    <button type="button" className="danger" disabled={!canChange} onClick={() => setConfirm(name.slice(5))}>
                      {T('delete')}
                    </button>
                  </footer>
                ) : null}
              </article>
            );
          })}
        </div>
      ) : (
        <SkillsTab canChange={canChange && !webReadOnly} ready={ready} onCreate={(skill) => setEditing({ mode: 'create', skill })} />
      )}
      {picking ? (
        <TemplatePicker
          agents={userNames.map((n) => ({ name: n, description: describe(`user/${n}`) }))}
          onPick={(from) => {
            setPicking(false);
            setEditing({ mode: 'create', from });
          }}
          onClose={() => setPicking(false)}
        />
      ) : null}
      {editing ? (
        <AgentEditor
          mode={editing.mode}
          from={editing.from}
          name={editing.name}
          skill={editing.skill}
          others={userNames.filter((n) => n !== editing.name)}
          usedMascots={userNames.filter((n) => n !== editing.name).map((n) => shownMascot(n, mascots[n]))}
          skills={catalog.skills.map((s) => s.name).filter(isAssignable)}
          installed={catalog.skills.map((s) => s.name)}
          builder={builderAvailable}
          busy={!canChange}
          onClose={() => setEditing(null)}
        />
      ) : null}
      {confirm ? (
        <div className="dialog-backdrop" onClick={() => setConfirm(null)}>
          <div className="dialog" role="alertdialog" aria-modal="true" aria-labelledby="agent-delete-title" onClick={(e) => e.stopPropagation()}>
            <h2 id="agent-delete-title">{T('deleteTitle', { name: confirm })}</h2>
            <p>{T('deleteBody')}</p>
            <div className="dialog-actions">
              <button type="button" onClick={() => setConfirm(null)}>
                {t('common:actions.cancel')}
              </button>
              <button type="button" className="danger" disabled={!canChange} onClick={() => void deleteAgent(confirm).then((ok) => ok && setConfirm(null))}>
                {T('delete')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}

// Your lab's agents to copy from, searched over display name and description.
function TemplatePicker({ agents, onPick, onClose }: { agents: { name: string; description: string }[]; onPick(name: string): void; onClose(): void }) {
  const { t } = useTranslation('pages', { keyPrefix: 'agentsScreen' });
  const [text, setText] = useState('');
  const needle = text.trim().toLowerCase();
  const cards = agents
    .filter((a) => !needle || a.name.toLowerCase().includes(needle) || a.description.toLowerCase().includes(needle))
    .sort((a, b) => a.name.localeCompare(b.name));
  return (
    <div className="dialog-backdrop" onClick={onClose}>
      <div
        className="dialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="template-title"
        data-testid="template-picker"
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id="template-title">{t('templateTitle')}</h2>
        <p className="muted">{t('templateHint')}</p>
        <input type="search" value={text} placeholder={t('templateSearch')} aria-label={t('templateSearch')} onChange={(e) => setText(e.target.value)} />
        <h3>{t('templateLab')}</h3>
        {cards.length ? (
          <div className="template-grid">
            {cards.map((a) => (
              <button key={a.name} type="button" className="template-card" onClick={() => onPick(a.name)} data-testid={`template-${a.name}`}>
                <strong>{a.name}</strong>
                <span className="muted">{a.description}</span>
              </button>
            ))}
          </div>
        ) : (
          <p className="muted">{agents.length ? t('templateNoMatch') : t('templateNone')}</p>
        )}
        <h3>{t('templateQuamor')}</h3>
        <p className="muted">{t('templateLater')}</p>
        <div className="dialog-actions">
          <button type="button" onClick={onClose}>
            {t('cancel')}
          </button>
        </div>
      </div>
    </div>
  );
}

function AgentEditor(props: {
  mode: 'create' | 'edit';
  from?: string;
  name?: string;
  skill?: string;
  others: string[];
  usedMascots: Mascot[];
  skills: string[];
  installed: string[];
  builder: boolean;
  busy: boolean;
  onClose: () => void;
}) {
  const { t } = useTranslation('pages');
  const T = (key: AgentsKey, values?: Record<string, unknown>) => t(`agentsScreen.${key}`, values);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(props.mode === 'create' && !props.from);
  const [name, setName] = useState('');
  const [desc, setDesc] = useState('');
  const [skills, setSkills] = useState<string[]>(props.skill ? [props.skill] : []);
  const [instructions, setInstructions] = useState('');
  const [modifiable, setModifiable] = useState(true);
  const [mascot, setMascot] = useState<Mascot>(() => firstFreeMascot(props.usedMascots));
  const [tried, setTried] = useState(false);
  const [saving, setSaving] = useState(false);
  const reserved = useMemo(reservedNames, []);

  // From a template every field is copied but the mascot, under a name of its own. The
  // names taken are read once, when the copy is made.
  const othersAtOpen = useRef(props.others);
  useEffect(() => {
    if (props.mode !== 'create' || !props.from) return;
    let live = true;
    getUserAgent(props.from)
      .then((agent) => {
        if (!live) return;
        setName(copyName(agent.name, (n) => !nameError(n, reserved, othersAtOpen.current)));
        setDesc(agent.description);
        setSkills(agent.skills);
        setInstructions(agent.instructions);
        setModifiable(agent.modifiable !== false);
        setLoaded(true);
      })
      .catch((e) => live && setLoadError(errorText(e)));
    return () => {
      live = false;
    };
  }, [props.mode, props.from, reserved]);

  useEffect(() => {
    if (props.mode !== 'edit' || !props.name) return;
    let live = true;
    getUserAgent(props.name)
      .then((agent) => {
        if (!live) return;
        setName(agent.name);
        setDesc(agent.description);
        setSkills(agent.skills);
        setInstructions(agent.instructions);
        setModifiable(agent.modifiable !== false);
        setMascot(shownMascot(agent.name, agent.mascot));
        setLoaded(true);
      })
      .catch((e) => live && setLoadError(errorText(e)));
    return () => {
      live = false;
    };
  }, [props.mode, props.name]);

  // The live editor protocol: each message sets a revision and makes the form the baseline;
  // a proposal for that revision is merged once, keeping the fields the person changed since.
  const form: AgentDraft = { name, description: desc, skills, instructions };
  const formRef = useRef(form);
  formRef.current = form;
  const live = useRef<{ revision: string | null; baseline: AgentDraft; applied: Set<string>; shownWithout: Set<number> }>({
    revision: null,
    baseline: form,
    applied: new Set(),
    shownWithout: new Set(),
  });
  const [builderStatus, setBuilderStatus] = useState<string | null>(null);
  const [builderWorking, setBuilderWorking] = useState(false);
  const phone = useLayoutInfo().narrow;
  const [tab, setTab] = useState<0 | 1>(0);
  // Raised whenever a message's block was applied, so the panel draws it without the block.
  const [appliedCount, setAppliedCount] = useState(0);
  const installedRef = useRef(props.installed);
  installedRef.current = props.installed;
  const onBuilderSend = useCallback((revision: string) => {
    live.current.revision = revision;
    live.current.baseline = { ...formRef.current, skills: [...formRef.current.skills] };
    setBuilderStatus(null);
  }, []);
  const onBuilderBlocks = useCallback(
    (blocks: readonly Block[], info: { fenced: boolean; running: boolean }) => {
      const state = live.current;
      if (state.revision === null) return;
      const found: { proposal: Proposal; at: number | null }[] = [];
      blocks.forEach((b, i) => {
        if (b.kind === 'builderProposal' && b.draft && b.revision) found.push({ proposal: { id: b.callId, revision: b.revision, draft: b.draft }, at: null });
        else if (info.fenced && !info.running && b.kind === 'agent') {
          const p = messageProposal(b.markdown, state.revision!, i, reserved);
          if (p) found.push({ proposal: p, at: i });
        }
      });
      for (const { proposal, at } of found) {
        const out = applyProposal(
          proposal,
          { form: formRef.current, baseline: state.baseline, revision: state.revision, applied: state.applied },
          installedRef.current,
        );
        if (out.kind === 'ignored') continue;
        state.applied.add(proposal.id);
        if (out.kind === 'unavailableSkill') {
          setBuilderStatus(t('agentBuilder.unavailableSkill'));
          continue;
        }
        if (at !== null) {
          state.shownWithout.add(at);
          setAppliedCount((n) => n + 1);
        }
        state.baseline = out.baseline;
        formRef.current = out.form;
        setName(out.form.name);
        setDesc(out.form.description);
        setSkills(out.form.skills);
        setInstructions(out.form.instructions);
        setBuilderStatus(t('agentBuilder.updated'));
      }
    },
    [reserved, t],
  );
  const drawBuilderBlock = useCallback(
    (b: Block, i: number, fenced: boolean): Block | null => {
      if (b.kind === 'builderProposal' || b.kind === 'connectorProposal') return null;
      if (fenced && b.kind === 'agent' && live.current.shownWithout.has(i)) {
        const rest = withoutProposal(b.markdown);
        return rest === null ? null : { ...b, markdown: rest };
      }
      return b;
      // A new applied block changes what is drawn.
      // eslint-disable-next-line react-hooks/exhaustive-deps
    },
    [appliedCount],
  );

  const nameProblem = nameError(name, reserved, props.others);
  const descProblem = cleanDescription(desc) ? null : 'describe';
  const nameMessage =
    nameProblem === 'chars'
      ? `${T('errors.nameCharsLead')}${FORBIDDEN_CHARS.join(' ')}${T('errors.nameCharsTail')}`
      : nameProblem
        ? T(`errors.name_${nameProblem}`)
        : null;

  const submit = async () => {
    setTried(true);
    if (nameProblem || descProblem) {
      document.getElementById(nameProblem ? 'agent-name' : 'agent-description')?.focus();
      return;
    }
    setSaving(true);
    const agent: UserAgent = {
      name: cleanName(name),
      description: cleanDescription(desc),
      skills,
      instructions: instructions.trim(),
      modifiable,
      mascot,
    };
    const ok = await saveAgent(agent, props.mode === 'edit' ? (props.name ?? null) : null);
    setSaving(false);
    if (ok) props.onClose();
  };

  const sameAs = props.usedMascots.some((m) => sameMascot(m, mascot));
  return (
    <div className="dialog-backdrop" onClick={() => !saving && !builderWorking && props.onClose()}>
      <div
        className={`dialog agent-editor${props.builder ? ' with-builder' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby="agent-editor-title"
        onClick={(e) => e.stopPropagation()}
      >
        {props.builder && phone ? <EditorTabs tab={tab} onTab={setTab} labels={[t('agentBuilder.tabConfig'), t('agentBuilder.title')]} /> : null}
        <div className="agent-editor-form" hidden={props.builder && phone && tab === 1}>
          <h2 id="agent-editor-title">{T(props.mode === 'create' ? 'editorCreate' : 'editorEdit')}</h2>
          {loadError ? (
            <p className="error" role="alert">
              {loadError}
            </p>
          ) : !loaded ? (
            <p className="muted">{T('loading')}</p>
          ) : (
            <form
              onSubmit={(e) => {
                e.preventDefault();
                void submit();
              }}
            >
              <label htmlFor="agent-name">{T('fieldName')}</label>
              <input id="agent-name" value={name} maxLength={200} onChange={(e) => setName(e.target.value)} aria-invalid={tried && !!nameProblem} />
              {tried && nameMessage ? <p className="error">{nameMessage}</p> : null}
              {props.mode === 'edit' && props.name && cleanName(name) !== props.name ? <p className="muted">{T('renameNote')}</p> : null}
              <fieldset className="mascot-picker">
                <legend>{T('fieldMascot')}</legend>
                <MascotView mascot={mascot} size={3.5} />
                <div role="radiogroup" aria-label={T('mascotColor')}>
                  {MASCOT_COLORS.map((c) => (
                    <label key={c} className="swatch" title={c}>
                      <input type="radio" name="mascot-color" value={c} checked={mascot.color === c} onChange={() => setMascot(pickColor(mascot, c))} />
                      <span style={{ background: `var(--mascot-${c})` }} data-color={c} />
                    </label>
                  ))}
                </div>
                <div role="radiogroup" aria-label={T('mascotAccessory')}>
                  {MASCOT_ACCESSORIES.map((a) => {
                    const owner = RESERVED_MASCOTS.find((r) => r.agent !== 'builder' && sameMascot(r.mascot, { color: mascot.color, accessory: a }));
                    const blocked = isReservedMascot({ color: mascot.color, accessory: a });
                    return (
                      <label
                        key={a}
                        title={owner ? T('usedBy', { name: owner.agent === 'build' ? t('agents.names.quamor') : displayName(owner.agent, t) }) : a}
                      >
                        <input
                          type="radio"
                          name="mascot-accessory"
                          value={a}
                          checked={mascot.accessory === a}
                          disabled={blocked}
                          onChange={() => setMascot({ ...mascot, accessory: a })}
                        />
                        {T(`accessory.${a}`)}
                      </label>
                    );
                  })}
                </div>
                {sameAs ? <p className="muted">{T('sameMascot')}</p> : null}
              </fieldset>
              <label htmlFor="agent-description">
                {T('fieldDescription')} <span className="muted">{T('fieldDescriptionHint')}</span>
              </label>
              <input
                id="agent-description"
                value={desc}
                maxLength={DESCRIPTION_MAX}
                onChange={(e) => setDesc(e.target.value)}
                aria-invalid={tried && !!descProblem}
              />
              {tried && descProblem ? <p className="error">{T('errors.description')}</p> : null}
              <span className="field-label">{T('skills')}</span>
              <div className="agent-skills">
                {skills.map((s) => (
                  <span key={s} className="chip">
                    {s}
                    <button type="button" aria-label={T('removeSkill', { name: s })} onClick={() => setSkills(skills.filter((x) => x !== s))}>
                      ×
                    </button>
                  </span>
                ))}
                <select aria-label={T('addSkill')} value="" onChange={(e) => e.target.value && setSkills([...skills, e.target.value])}>
                  <option value="">{T('add')}</option>
                  {props.skills
                    .filter((s) => !skills.includes(s))
                    .sort()
                    .map((s) => (
                      <option key={s} value={s}>
                        {s}
                      </option>
                    ))}
                </select>
              </div>
              <label htmlFor="agent-instructions">
                {T('fieldInstructions')} <span className="muted">{T('optional')}</span>
              </label>
              <textarea
                id="agent-instructions"
                rows={12}
                maxLength={INSTRUCTIONS_MAX}
                value={instructions}
                placeholder={T('instructionsPlaceholder')}
                onChange={(e) => setInstructions(e.target.value)}
              />
              <label className="checkbox">
                <input type="checkbox" checked={modifiable} onChange={(e) => setModifiable(e.target.checked)} />
                {T('selfImproving')}
              </label>
              <div className="dialog-actions">
                <span className="muted">{T('staysHere')}</span>
                <button type="button" onClick={props.onClose} disabled={saving || builderWorking}>
                  {T('cancel')}
                </button>
                <button type="submit" className="primary" disabled={saving || props.busy || builderWorking}>
                  {T(props.mode === 'create' ? 'saveCreate' : 'save')}
                </button>
              </div>
            </form>
          )}
        </div>
        {props.builder && loaded && !loadError ? (
          <div hidden={phone && tab === 0}>
            <BuilderPanel
              kind="agent"
              jobAgent="builder"
              texts={{
                title: t('agentBuilder.title'),
                greeting: t('agentBuilder.greeting'),
                intro: t('agentBuilder.intro'),
                placeholder: t('agentBuilder.placeholder'),
                working: t('agentBuilder.working'),
              }}
              contextFor={(revision, fenced) => agentEditorContext(revision, formRef.current, fenced)}
              onSend={onBuilderSend}
              onBlocks={onBuilderBlocks}
              draw={drawBuilderBlock}
              status={builderStatus}
              onWorking={setBuilderWorking}
            />
          </div>
        ) : null}
      </div>
    </div>
  );
}

function SkillsTab({ canChange, ready, onCreate }: { canChange: boolean; ready: boolean; onCreate(skill: string): void }) {
  const { t } = useTranslation('pages');
  const T = (key: AgentsKey, values?: Record<string, unknown>) => t(`agentsScreen.${key}`, values);
  const catalog = useEngineStore((s) => s.catalog);
  const loadCatalog = useEngineStore((s) => s.loadCatalog);
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState<'all' | 'workspace' | 'quamor'>('all');
  const [installOpen, setInstallOpen] = useState(false);
  const [text, setText] = useState('');
  const [tools, setTools] = useState<Tool[]>([]);
  const [file, setFile] = useState<{ location: string; name: string } | null>(null);

  useEffect(() => {
    if (ready) void loadCatalog();
    if (!hostCaps.web) void detectTools().then((list) => setTools(list as Tool[]));
  }, [ready, loadCatalog]);

  const users = catalog.agents.filter((a) => isUserAgent(a.id));
  const navigate = useNavigate();
  const builderAvailable = catalog.agents.some((a) => a.id === 'builder');
  const userSkills = users.map((a) => ({ name: a.id.slice(5), skills: userAgentSkills(a.rules ?? []) }));
  const actionsShown = !hostCaps.web && !useAccessStore.getState().webReadOnly;
  // "Improve" opens a draft with the builder agent, its composer holding the request.
  const improve = (skill: string) => {
    const leaf = openDraftPane(false);
    useRuntimeStore.getState().setJobAgent(`draft:${leaf}`, 'builder');
    useUiStore.getState().setComposerDraft(T('improveSkillPrompt', { name: skill, interpolation: { escapeValue: false } }));
    void navigate('/live');
  };
  const q = query.trim().toLocaleLowerCase();
  const rows = catalog.skills
    .filter((s) => {
      const source = skillSource(s.path);
      if (scope === 'workspace' && source !== 'project') return false;
      if (scope === 'quamor' && source === 'project') return false;
      return !q || s.name.toLocaleLowerCase().includes(q) || s.description.toLocaleLowerCase().includes(q);
    })
    .sort((a, b) => a.name.localeCompare(b.name));
  const usedBy = (skill: string) => {
    if (ALWAYS_SKILLS.includes(skill)) return T('allAgentsUse');
    const names = users.filter((a) => userAgentSkills(a.rules ?? []).includes(skill)).map((a) => a.id.slice(5));
    return names.length ? names.join(', ') : T('noAgent');
  };

  return (
    <div className="skills-tab">
      <div className="skills-install">
        <button type="button" disabled={!ready} title={ready ? undefined : T('install.connectFirst')} onClick={() => setInstallOpen(!installOpen)}>
          {T('install.button')}
        </button>
        {installOpen ? (
          <div className="skills-install-box">
            <textarea aria-label={T('install.label')} placeholder={T('install.label')} rows={8} value={text} onChange={(e) => setText(e.target.value)} />
            <p className="muted">{T('install.hint')}</p>
            <button
              type="button"
              className="primary"
              disabled={!text.trim() || !canChange}
              onClick={() =>
                void installSkill(text.trim()).then((name) => {
                  if (name) {
                    setText('');
                    setInstallOpen(false);
                  }
                })
              }
            >
              {T('install.submit')}
            </button>
          </div>
        ) : null}
      </div>
      {!ready ? (
        <p className="muted">{T('connectToList')}</p>
      ) : (
        <>
          <div className="skills-filters">
            <input type="search" placeholder={T('searchSkills')} aria-label={T('searchSkills')} value={query} onChange={(e) => setQuery(e.target.value)} />
            {(['all', 'workspace', 'quamor'] as const).map((s) => (
              <button key={s} type="button" aria-pressed={scope === s} onClick={() => setScope(s)}>
                {T(`scope.${s}`)}
              </button>
            ))}
          </div>
          {rows.length === 0 ? (
            <p className="muted">{q ? T('nothingMatches', { query }) : scope === 'all' ? T('noSkills') : T('noSkillsHere')}</p>
          ) : (
            <table className="skills-table">
              <thead>
                <tr>
                  <th>{T('colName')}</th>
                  <th>{T('colSource')}</th>
                  <th>{T('colUsedBy')}</th>
                  {actionsShown ? <th>{T('colActions')}</th> : null}
                </tr>
              </thead>
              <tbody>
                {rows.map((s) => {
                  const source = skillSource(s.path);
                  return (
                    <tr key={s.id || s.name}>
                      <td>
                        {source !== 'builtin' && hostCaps.desktopWindow ? (
                          <button type="button" className="link" onClick={() => setFile({ location: s.path, name: s.name })}>
                            {s.name}
                          </button>
                        ) : (
                          s.name
                        )}
                        <div className="muted">{s.description}</div>
                      </td>
                      <td>{T(`source.${source}`)}</td>
                      <td>{usedBy(s.name)}</td>
                      {actionsShown ? (
                        <td className="skill-actions">
                          <SkillActions
                            actions={skillRowActions(s.name, source, userSkills, builderAvailable)}
                            disabled={!canChange}
                            onImprove={() => improve(s.name)}
                            onAdd={(agent) => void addSkillToAgent(agent, s.name)}
                            onCreate={() => onCreate(s.name)}
                          />
                        </td>
                      ) : null}
                    </tr>
                  );
                })}
              </tbody>
            </table>
          )}
          <p className="muted">{T('count', { count: rows.length })}</p>
        </>
      )}
      {!hostCaps.web ? (
        <section className="skills-tools">
          <h2>{T('environment')}</h2>
          {tools.length === 0 ? (
            <p className="muted">{T('environmentDesktop')}</p>
          ) : (
            <div className="agent-skills">
              {tools.map((tool) => (
                <span key={tool.name} className="chip" data-found={tool.found}>
                  {tool.name} {tool.found && tool.version ? shortVersion(tool.version) : tool.found ? '' : T('notFound')}
                  {tool.managed ? ` · ${T('appManaged')}` : ''}
                </span>
              ))}
            </div>
          )}
          <p className="muted">
            {T('loadedLead')}
            <code>.opencode/skills/</code>
            {T('loadedTail')}
          </p>
        </section>
      ) : null}
      {file ? <SkillFileDialog location={file.location} name={file.name} onClose={() => setFile(null)} /> : null}
    </div>
  );
}

function SkillActions(props: {
  actions: ReturnType<typeof skillRowActions>;
  disabled: boolean;
  onImprove(): void;
  onAdd(agent: string): void;
  onCreate(): void;
}) {
  const { t } = useTranslation('pages');
  const T = (key: AgentsKey) => t(`agentsScreen.${key}`);
  const { actions } = props;
  return (
    <>
      {actions.improve ? (
        <button type="button" disabled={props.disabled} onClick={props.onImprove}>
          {T('improve')}
        </button>
      ) : null}
      {actions.assignable && actions.agents.length > 0 ? (
        <select aria-label={T('addToAgent')} value="" disabled={props.disabled} onChange={(e) => e.target.value && props.onAdd(e.target.value)}>
          <option value="">{T('addToAgent')}</option>
          {actions.agents.map((a) => (
            <option key={a.name} value={a.name} disabled={a.has}>
              {a.has ? `${a.name} ✓ ${T('hasSkill')}` : a.name}
            </option>
          ))}
        </select>
      ) : null}
      {actions.assignable ? (
        <button type="button" disabled={props.disabled} onClick={props.onCreate}>
          {T('create')}
        </button>
      ) : null}
    </>
  );
}

function SkillFileDialog({ location, name, onClose }: { location: string; name: string; onClose: () => void }) {
  const { t } = useTranslation('pages');
  const T = (key: AgentsKey) => t(`agentsScreen.${key}`);
  const [content, setContent] = useState<string | null>(null);
  const [original, setOriginal] = useState('');
  const [editable, setEditable] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  useEffect(() => {
    readSkillMarkdown(location)
      .then((file) => {
        setContent(file.content);
        setOriginal(file.content);
        setEditable(file.editable);
      })
      .catch((e) => setError(errorText(e)));
  }, [location]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && !saving && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [saving, onClose]);
  return (
    <div className="dialog-backdrop" onClick={() => !saving && onClose()}>
      <div className="dialog skill-file" role="dialog" aria-modal="true" aria-label={name} onClick={(e) => e.stopPropagation()}>
        <h2>
          {name} {content !== null && !editable ? <span className="chip">{T('readOnly')}</span> : null}
        </h2>
        {content === null && !error ? <p className="muted">{T('loadingSkill')}</p> : null}
        {content !== null ? <textarea className="mono" rows={20} value={content} readOnly={!editable} onChange={(e) => setContent(e.target.value)} /> : null}
        {error ? (
          <p className="error" role="alert">
            {error}
          </p>
        ) : null}
        <div className="dialog-actions">
          <button type="button" onClick={onClose} disabled={saving}>
            {T('cancel')}
          </button>
          {editable && content !== null && content !== original ? (
            <button
              type="button"
              className="primary"
              disabled={saving}
              onClick={() => {
                setSaving(true);
                void saveSkillFile(location, content).then((ok) => {
                  setSaving(false);
                  if (ok) onClose();
                });
              }}
            >
              {T(saving ? 'savingSkill' : 'saveChanges')}
            </button>
          ) : null}
        </div>
      </div>
    </div>
  );
}
