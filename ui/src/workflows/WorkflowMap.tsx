// The workflow's map: boxes and wires on a plane the person pans, or the same boxes as a
// notebook of cells, each marked with the state of the run being shown; and the card of the
// selected box with who works in it, its model, what it receives and its instruction.
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { knownKey, useTranslation } from '../i18n';
import { Spinner, useQuarterTurns } from '../base/motion';
import { useEngineStore } from '../agents/engineStore';
import { displayName } from '../agents/conversation/roster';
import { offeredAgents } from './CreatorPanel';
import {
  changeBox,
  chooseModel,
  chooseVariant,
  currentParent,
  DRAG_START_PX,
  keyPan,
  mapGeometry,
  modelMenu,
  modelName,
  notebookOrder,
  panToShow,
  parentChoices,
  promptRows,
  rewire,
  variantsFor,
  wheelPan,
  type ModelFacts,
} from './boxCard';
import { agentOf, isCodeWorkflow, parentOf, TRIGGER_ID, type Box, type Workflow } from './definition';
import type { RunRecord, RunStep } from './runRecord';
import { describeTrigger } from './workflowStore';
import { baseName } from '../base/paths';

type Update = (change: (d: Workflow) => Workflow) => void;
type Translate = (key: string, values?: Record<string, unknown>) => string;
export const BOX_WIDTH = 200;
export const BOX_HEIGHT = 62;

// What the map and the card call a box.
export function useBoxTitle(def: Workflow): (box: Box) => string {
  const { t, i18n } = useTranslation();
  return (box: Box) => {
    if (box.type === 'code') return `${def.kernel === 'r' ? 'R' : 'Python'} · ${def.nodes.indexOf(box)}`;
    if (box.id === TRIGGER_ID || box.type === 'trigger') return describeTrigger(def.trigger, i18n.language);
    if (box.type === 'file') return t('pages:workflows.mapEditor.aFile');
    if (box.type === 'send') return t('pages:workflows.mapEditor.aDelivery');
    return displayName(agentOf(box), t as Translate);
  };
}

// The run states the map names; another is shown as its word.
const RUN_STATES = ['running', 'done', 'failed', 'stopped', 'interrupted'] as const;

const TYPE_KEY = {
  trigger: 'typeTrigger',
  agent: 'typeAgent',
  question: 'typeQuestion',
  file: 'typeFile',
  send: 'typeSend',
  code: 'typeCode',
} as const satisfies Record<Box['type'], string>;
export const typeName = (t: (key: `workflows.mapEditor.${(typeof TYPE_KEY)[Box['type']]}`) => string, box: Box) =>
  t(`workflows.mapEditor.${TYPE_KEY[box.type]}`);

// The state a box shows for the run: its last step's, a failed step of a stopped or
// interrupted run showing the run's state.
export function stepState(run: RunRecord | null, boxId: string): { step: RunStep; state: string } | null {
  const step = run?.steps.filter((s) => s.nodeId === boxId).pop();
  if (!run || !step) return null;
  const state = step.status === 'failed' && (run.status === 'stopped' || run.status === 'interrupted') ? run.status : step.status;
  return { step, state };
}

// Drawn again only when its state changes: a running workflow changes one box at a time.
const StateMark = memo(function StateMark({ state }: { state: string }) {
  const { t } = useTranslation('pages');
  const mark = state === 'done' ? '✓' : state === 'running' ? '' : state === 'failed' ? '✕' : '❚❚';
  const known = knownKey(RUN_STATES, state);
  const label = known ? t(`workflows.status.${known}`) : state;
  if (state === 'running') return <Spinner className="step-mark running" role="img" aria-label={label} data-state={state} />;
  return (
    <span className={`step-mark ${state}`} role="img" aria-label={label} data-state={state}>
      {mark}
    </span>
  );
});

// The dashes of a wire into a running box move toward it, a quarter of their period at each
// step of the timer.
function FlowingPath({ d }: { d: string }) {
  const step = useQuarterTurns(true);
  return <path d={d} fill="none" style={{ strokeDashoffset: -step * 2.5 }} />;
}

const modelFacts = (): ModelFacts => {
  const s = useEngineStore.getState();
  const d = s.catalog.defaultModel;
  return { providers: s.catalog.providers, agentModels: s.agentModels, defaultModel: d ? `${d.providerID}/${d.id}` : null };
};

export interface MapProps {
  def: Workflow;
  run: RunRecord | null;
  selected: string | null;
  onSelect: (id: string | null) => void;
  onRemove: (id: string) => void;
  readOnly: boolean;
  problems: Map<string, string>;
  onOpenNotebook: (path: string) => void;
  focusBox?: { id: string; at: number } | null;
  children?: ReactNode;
}

export function WorkflowMap(props: MapProps) {
  const { def, run, selected, readOnly } = props;
  const { t } = useTranslation('pages');
  const title = useBoxTitle(def);
  // Laid out once per definition, not on every record of a running workflow.
  const geometry = useMemo(() => mapGeometry(def), [def]);
  const view = useRef<HTMLDivElement>(null);
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const drag = useRef<{ x: number; y: number; pan: { x: number; y: number }; moved: boolean } | null>(null);
  const swallowClick = useRef(false);

  // The wheel pans the plane; React's wheel listener is passive, so it is added by hand.
  useEffect(() => {
    const el = view.current;
    if (!el) return;
    const onWheel = (e: WheelEvent) => {
      const d = wheelPan(e, el.clientHeight);
      if (!d) return;
      e.preventDefault();
      setPan((p) => ({ x: p.x - d.dx, y: p.y - d.dy }));
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, []);

  const boxButton = (id: string) => view.current?.querySelector<HTMLElement>(`[data-box="${CSS.escape(id)}"]`) ?? null;
  useLayoutEffect(() => {
    if (props.focusBox) boxButton(props.focusBox.id)?.focus();
  }, [props.focusBox]);

  const showBox = (id: string) => {
    const at = geometry.positions.get(id);
    const el = view.current;
    if (!at || !el) return;
    setPan((p) => panToShow(p, { ...at, width: BOX_WIDTH, height: BOX_HEIGHT }, { width: el.clientWidth, height: el.clientHeight }));
  };

  return (
    <div
      ref={view}
      className="workflow-viewport"
      role="group"
      aria-label={t('workflows.editor.map')}
      tabIndex={0}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget) return;
        const next = keyPan(e.key, e.shiftKey, pan);
        if (!next) return;
        e.preventDefault();
        setPan(next);
      }}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        drag.current = { x: e.clientX, y: e.clientY, pan, moved: false };
      }}
      onPointerMove={(e) => {
        const d = drag.current;
        if (!d) return;
        const dx = e.clientX - d.x;
        const dy = e.clientY - d.y;
        if (!d.moved && Math.hypot(dx, dy) < DRAG_START_PX) return;
        if (!d.moved) {
          d.moved = true;
          e.currentTarget.setPointerCapture?.(e.pointerId);
        }
        setPan({ x: d.pan.x + dx, y: d.pan.y + dy });
      }}
      onPointerUp={(e) => {
        swallowClick.current = !!drag.current?.moved;
        drag.current = null;
        e.currentTarget.releasePointerCapture?.(e.pointerId);
      }}
      onClickCapture={(e) => {
        // The click that ends a drag selects nothing.
        if (swallowClick.current) {
          swallowClick.current = false;
          e.stopPropagation();
          e.preventDefault();
        }
      }}
    >
      <div
        className={`workflow-map${readOnly ? ' preview' : ''}`}
        data-preview={readOnly ? '1' : undefined}
        style={{ width: geometry.width, height: geometry.height, transform: `translate(${pan.x}px, ${pan.y}px)` }}
      >
        <svg width={geometry.width} height={geometry.height} aria-hidden="true">
          {geometry.wires.map((w) => {
            const target = readOnly ? null : stepState(run, w.to);
            const state = target && target.step.from === w.from ? target.state : null;
            return (
              <g key={`${w.from}-${w.to}`} className={`workflow-wire${state ? ` ${state}` : ''}`} data-wire={`${w.from}>${w.to}`}>
                {state === 'running' ? <FlowingPath d={w.d} /> : <path d={w.d} fill="none" />}
                {w.label && w.branch ? (
                  <text x={w.label.x} y={w.label.y} fontSize="11">
                    {t(`workflows.mapEditor.${w.branch}`)}
                  </text>
                ) : null}
              </g>
            );
          })}
        </svg>
        {def.nodes.map((b) => {
          const at = geometry.positions.get(b.id)!;
          const shown = readOnly ? null : stepState(run, b.id);
          const problem = props.problems.get(b.id);
          const label = b.type === 'code' ? b.note?.split('\n')[0].replace(/^[#\s]+/, '') || title(b) : title(b);
          return (
            <div key={b.id} className="workflow-box-place" style={{ left: at.x, top: at.y }}>
              <button
                type="button"
                className={`workflow-box${selected === b.id ? ' selected' : ''}${problem ? ' problem' : ''}`}
                title={problem}
                data-box={b.id}
                data-state={shown?.state}
                onClick={() => !readOnly && props.onSelect(b.id)}
                onFocus={() => showBox(b.id)}
                onKeyDown={(e) => {
                  if ((e.key === 'Delete' || e.key === 'Backspace') && !readOnly && b.id !== TRIGGER_ID) {
                    e.preventDefault();
                    props.onRemove(b.id);
                  }
                }}
              >
                <span className="workflow-box-type">
                  <span className={`box-icon ${b.type}`} aria-hidden="true">
                    {b.type === 'code' ? '</>' : b.type === 'trigger' ? '▶' : b.type === 'question' ? '?' : (title(b).charAt(0) || '·').toUpperCase()}
                  </span>
                  {shown ? <StateMark state={shown.state} /> : null}
                  <span className="workflow-box-title">{label}</span>
                </span>
                {b.type !== 'trigger' && b.prompt.trim() ? <span className={`workflow-box-prompt${b.type === 'code' ? ' code' : ''}`}>{b.prompt}</span> : null}
              </button>
              {b.notebook ? (
                <button
                  type="button"
                  className="workflow-box-notebook"
                  title={t('workflows.mapEditor.fromNotebook')}
                  onClick={() => props.onOpenNotebook(b.notebook!)}
                >
                  {baseName(b.notebook)}
                </button>
              ) : null}
            </div>
          );
        })}
      </div>
      <button type="button" className="workflow-recenter" onClick={() => setPan({ x: 0, y: 0 })}>
        {t('workflows.mapEditor.recenter')}
      </button>
      {props.children}
    </div>
  );
}

export function NotebookView({
  def,
  run,
  update,
  onSelect,
  readOnly,
  onOpenNotebook,
}: {
  def: Workflow;
  run: RunRecord | null;
  update: Update;
  onSelect: (id: string) => void;
  readOnly: boolean;
  onOpenNotebook: (path: string) => void;
}) {
  const { t } = useTranslation('pages');
  const title = useBoxTitle(def);
  const code = isCodeWorkflow(def);
  return (
    <div className="workflow-notebook" data-view="notebook">
      {notebookOrder(def).map((b) => {
        const shown = readOnly ? null : stepState(run, b.id);
        const parent = code ? null : parentOf(def, b.id);
        return (
          <section key={b.id} className="workflow-cell" data-cell={b.id}>
            <button type="button" className="workflow-cell-title" onClick={() => onSelect(b.id)}>
              <span className={`box-icon ${b.type}`} aria-hidden="true" />
              <span>{title(b)}</span>
              {shown ? <StateMark state={shown.state} /> : null}
            </button>
            {parent && parent.box.id !== TRIGGER_ID ? (
              <p className="muted workflow-cell-receives">
                {t('workflows.mapEditor.receives')} · {title(parent.box)}
                {parent.branch ? ` · ${t(`workflows.mapEditor.${parent.branch}`)}` : ''}
              </p>
            ) : null}
            {b.note ? <p className="workflow-cell-note">{b.note}</p> : null}
            {b.id !== TRIGGER_ID ? (
              <textarea
                aria-label={code ? t('workflows.editor.code') : t('workflows.editor.instruction')}
                className={code ? 'code' : undefined}
                spellCheck={code ? false : undefined}
                rows={promptRows(b.prompt)}
                value={b.prompt}
                readOnly={readOnly}
                onChange={(e) => {
                  const prompt = e.target.value;
                  update((d) => changeBox(d, b.id, (x) => ({ ...x, prompt })));
                }}
              />
            ) : null}
            {shown?.step.output ? (
              <div className="workflow-cell-output">
                <strong>{code ? t('workflows.panel.output') : t('workflows.mapEditor.answered')}</strong>
                <pre>{shown.step.output}</pre>
              </div>
            ) : null}
            {shown?.step.error ? (
              <p className="error" role="alert">
                {shown.step.error}
              </p>
            ) : null}
            {b.notebook ? (
              <button type="button" className="workflow-box-notebook" title={t('workflows.mapEditor.fromNotebook')} onClick={() => onOpenNotebook(b.notebook!)}>
                {baseName(b.notebook)}
              </button>
            ) : null}
          </section>
        );
      })}
      {def.endNote ? <p className="workflow-cell-note">{def.endNote}</p> : null}
    </div>
  );
}

// The card of a box other than the trigger.
export function BoxCard({ def, box, update, onClose, onRemove }: { def: Workflow; box: Box; update: Update; onClose: () => void; onRemove: () => void }) {
  const { t } = useTranslation('pages');
  const { t: tAll } = useTranslation();
  const title = useBoxTitle(def);
  const catalog = useEngineStore((s) => s.catalog);
  const ready = useEngineStore((s) => s.status === 'ready');
  useEngineStore((s) => s.agentModels);
  // The card names the engine's agents and models: read them once the engine is there.
  useEffect(() => {
    if (ready && !catalog.agents.length) void useEngineStore.getState().loadCatalog();
  }, [ready, catalog.agents.length]);
  const facts = modelFacts();
  const code = box.type === 'code';
  const agentBox = box.type === 'agent' || box.type === 'question';
  const set = (change: (b: Box) => Box) => update((d) => changeBox(d, box.id, change));
  // "build" is the engine's own agent and always there, even before the catalog is read.
  const agents = ['build', ...offeredAgents().map((a) => a.name)].filter((a, i, all) => all.indexOf(a) === i);
  const current = agentOf(box);
  if (!agents.includes(current)) agents.push(current);
  const menu = modelMenu(box, facts);
  const variants = variantsFor(box, facts);
  const parents = code
    ? []
    : parentChoices(def, box.id, title, {
        trigger: t('workflows.mapEditor.trigger'),
        branch: (name, branch) => t('workflows.mapEditor.branch', { box: name, branch: t(`workflows.mapEditor.${branch}`) }),
      });
  const linked = currentParent(def, box.id);
  return (
    <div className="workflow-card-panel" role="dialog" aria-label={title(box)} data-card={box.id}>
      <div className="workflow-card-head">
        <span className={`box-icon ${box.type}`} aria-hidden="true" />
        <strong>{title(box)}</strong>
        <span className="muted">{typeName(t, box)}</span>
        <button type="button" className="icon-button" aria-label={t('workflows.panel.close')} onClick={onClose}>
          ×
        </button>
      </div>
      {box.notebook ? (
        <button type="button" onClick={() => set(({ notebook: _n, ...rest }) => rest)}>
          {t('workflows.mapEditor.unlinkNotebook')}
        </button>
      ) : null}
      {agentBox ? (
        <label>
          {t('workflows.mapEditor.whoWorks')}
          <select value={current} onChange={(e) => set((b) => ({ ...b, agent: e.target.value }))}>
            {agents.map((a) => (
              <option key={a} value={a}>
                {displayName(a, tAll as Translate)}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      {agentBox && catalog.providers.length ? (
        <label>
          {t('workflows.mapEditor.model')}
          <select value={box.model ?? ''} onChange={(e) => set((b) => chooseModel(b, e.target.value || null, facts))}>
            <option value="">
              {menu.defaultModel ? t('workflows.mapEditor.defaultModel', { model: modelName(facts, menu.defaultModel) }) : t('workflows.mapEditor.default')}
            </option>
            {menu.stale ? <option value={menu.stale}>{t('workflows.mapEditor.noLongerServed', { model: modelName(facts, menu.stale) })}</option> : null}
            {menu.groups.map((g) => (
              <optgroup key={g.id} label={g.name}>
                {g.models.map((m) => (
                  <option key={m.value} value={m.value}>
                    {m.label}
                  </option>
                ))}
              </optgroup>
            ))}
          </select>
        </label>
      ) : null}
      {agentBox && variants.length ? (
        <label>
          {t('workflows.mapEditor.effort')}
          <select value={box.variant ?? ''} onChange={(e) => set((b) => chooseVariant(b, e.target.value || null, facts))}>
            <option value="">{t('workflows.mapEditor.default')}</option>
            {variants.map((v) => (
              <option key={v} value={v}>
                {v}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <label>
        {code ? t('workflows.editor.code') : box.type === 'question' ? t('workflows.mapEditor.question') : t('workflows.editor.instruction')}
        <textarea
          rows={4}
          className={code ? 'code' : undefined}
          spellCheck={code ? false : undefined}
          placeholder={code ? undefined : t('workflows.mapEditor.placeholder')}
          value={box.prompt}
          onChange={(e) => {
            const prompt = e.target.value;
            set((b) => ({ ...b, prompt }));
          }}
        />
      </label>
      {box.note ? <p className="workflow-cell-note">{box.note}</p> : null}
      {!code ? (
        <label>
          {t('workflows.mapEditor.receives')}
          <select
            value={linked ?? ''}
            onChange={(e) => {
              const choice = parents.find((p) => p.value === e.target.value);
              if (choice) update((d) => rewire(d, box.id, choice));
            }}
          >
            {linked === null ? (
              <option value="" disabled>
                {t('workflows.mapEditor.notLinked')}
              </option>
            ) : null}
            {parents.map((p) => (
              <option key={p.value} value={p.value}>
                {p.label}
              </option>
            ))}
          </select>
        </label>
      ) : null}
      <div className="gate-actions">
        <button type="button" onClick={onRemove}>
          {t('workflows.mapEditor.deleteBox')}
        </button>
      </div>
    </div>
  );
}
