// Proposals of the help agent: a short list of harmless changes the person confirms with one
// click. The agent's input is untrusted, so the steps are validated strictly (a closed set of
// actions, exactly their arguments, bounded plain texts) and then checked against what the
// person actually has before a card is shown, and again before each step runs.

export type Action = 'create_biome' | 'rename_biome' | 'rename_conversation' | 'move_conversation';

export const ACTIONS: Record<Action, readonly string[]> = {
  create_biome: ['name'],
  rename_biome: ['biome', 'name'],
  rename_conversation: ['conversation', 'name'],
  move_conversation: ['conversation', 'biome'],
};

export const MAX_STEPS = 10;
const NAME_LIMIT = 100;
const OTHER_LIMIT = 200;
export const SHOWN_NAME_LIMIT = 80;

export type Step = { action: Action } & Record<string, string>;

export type Reason =
  | 'bad_step'
  | 'read_only'
  | 'desktop_only'
  | 'unknown_biome'
  | 'unknown_conversation'
  | 'same_name'
  | 'already_there'
  | 'shared_biome'
  | 'engine_cannot_move'
  | 'failed';

// What the checks need to know about the person's biomes and conversations.
export interface HelpWorld {
  readOnly: boolean;
  web: boolean;
  biomes: { id: string; name: string; shared: boolean }[];
  // Listed root conversations; `outside` marks a conversation of an outside agent.
  conversations: { id: string; title: string; biome: string | null; outside: boolean }[];
}

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/;
const STEP_REF = /^step:(\d{1,2})$/;

// The validated steps (arguments trimmed), or null when anything is off.
export function validateSteps(raw: unknown): Step[] | null {
  if (!Array.isArray(raw) || raw.length < 1 || raw.length > MAX_STEPS) return null;
  const steps: Step[] = [];
  for (const item of raw) {
    if (!item || typeof item !== 'object' || Array.isArray(item)) return null;
    const record = item as Record<string, unknown>;
    const action = record.action;
    if (typeof action !== 'string' || !Object.hasOwn(ACTIONS, action)) return null;
    const args = ACTIONS[action as Action];
    const keys = Object.keys(record);
    if (keys.length !== args.length + 1 || !args.every((a) => keys.includes(a))) return null;
    const step: Record<string, string> = { action };
    for (const arg of args) {
      const value = record[arg];
      if (typeof value !== 'string') return null;
      const trimmed = value.trim();
      if (!trimmed || CONTROL.test(trimmed) || trimmed.length > (arg === 'name' ? NAME_LIMIT : OTHER_LIMIT)) return null;
      step[arg] = trimmed;
    }
    steps.push(step as Step);
  }
  return steps;
}

// The biome a step names: a listed one, or the one an earlier create_biome step makes.
type Named = { kind: 'listed'; id: string; name: string; shared: boolean } | { kind: 'created'; name: string };

function biomeOf(steps: Step[], position: number, ref: string, world: HelpWorld): Named | null {
  const m = STEP_REF.exec(ref);
  if (m) {
    const n = Number(m[1]);
    const earlier = n >= 1 && n < position ? steps[n - 1] : undefined;
    return earlier?.action === 'create_biome' ? { kind: 'created', name: earlier.name } : null;
  }
  const b = world.biomes.find((x) => x.id === ref);
  return b ? { kind: 'listed', id: b.id, name: b.name, shared: b.shared } : null;
}

// The refusal of one step (position counts from 1), or null when it may run.
export function checkStep(steps: Step[], position: number, world: HelpWorld): Reason | null {
  const step = steps[position - 1];
  if (world.readOnly) return 'read_only';
  const biome = step.biome !== undefined ? biomeOf(steps, position, step.biome, world) : undefined;
  if (biome === null) return 'unknown_biome';
  const conversation = step.conversation !== undefined ? world.conversations.find((c) => c.id === step.conversation) : undefined;
  if (step.conversation !== undefined && !conversation) return 'unknown_conversation';
  if (conversation?.biome && world.biomes.find((b) => b.id === conversation.biome)?.shared) return 'shared_biome';
  if ((step.action === 'create_biome' || step.action === 'rename_biome') && world.web) return 'desktop_only';
  if (step.action === 'rename_biome' && biome?.name === step.name) return 'same_name';
  if (step.action === 'rename_conversation' && conversation?.title === step.name) return 'same_name';
  if (step.action === 'move_conversation') {
    if (conversation?.outside) return 'engine_cannot_move';
    if (biome?.kind === 'listed' && conversation?.biome === biome.id) return 'already_there';
    if (biome?.kind === 'listed' && biome.shared) return 'shared_biome';
  }
  return null;
}

export type CardStatus = 'shown' | 'refused' | 'running' | 'stopped' | 'done' | 'kept' | 'expired';

export interface DisplayStep {
  action: Action;
  values: Record<string, string>;
}

export interface ProposalCard {
  callId: string;
  sessionId: string;
  raw: Step[];
  steps: DisplayStep[];
  status: CardStatus;
  done: number;
  at: number;
  reason?: Reason;
  step?: number;
  detail?: string;
}

export const cutName = (text: string): string => (text.length > SHOWN_NAME_LIMIT ? `${text.slice(0, SHOWN_NAME_LIMIT - 1)}…` : text);

// The names a card shows for each step's arguments.
export function displaySteps(steps: Step[], world: HelpWorld): DisplayStep[] {
  return steps.map((step, i) => {
    const values: Record<string, string> = {};
    for (const arg of ACTIONS[step.action]) {
      let value = step[arg];
      if (arg === 'biome') value = biomeOf(steps, i + 1, value, world)?.name ?? value;
      if (arg === 'conversation') value = world.conversations.find((c) => c.id === value)?.title || value;
      values[arg] = cutName(value);
    }
    return { action: step.action, values };
  });
}

// A card for a `help_propose` call: refused with its reason, or shown.
export function proposeCard(callId: string, sessionId: string, input: unknown, world: HelpWorld, now = Date.now()): ProposalCard {
  const base = { callId, sessionId, raw: [] as Step[], steps: [] as DisplayStep[], done: 0, at: now };
  const steps = validateSteps((input as { steps?: unknown } | null)?.steps);
  if (!steps) return { ...base, status: 'refused', reason: 'bad_step' };
  for (let i = 1; i <= steps.length; i++) {
    const reason = checkStep(steps, i, world);
    if (reason) return { ...base, raw: steps, status: 'refused', reason, step: i };
  }
  return { ...base, raw: steps, steps: displaySteps(steps, world), status: 'shown' };
}

// What running a card needs from the stores; each returns an error sentence on failure.
export interface ProposalPorts {
  world(): HelpWorld;
  createBiome(name: string): Promise<string>;
  renameBiome(id: string, name: string): Promise<void>;
  renameConversation(id: string, name: string): Promise<void>;
  moveConversation(id: string, biomeId: string): Promise<void>;
}

// Runs a shown card step by step; `update` receives every change of the card. A refusal or
// failure stops the card at that step without undoing the earlier ones.
export async function runCard(card: ProposalCard, ports: ProposalPorts, update: (card: ProposalCard) => void): Promise<ProposalCard> {
  if (card.status !== 'shown') return card;
  let current: ProposalCard = { ...card, status: 'running', done: 0 };
  update(current);
  const created: string[] = [];
  const resolve = (ref: string) => {
    const m = STEP_REF.exec(ref);
    return m ? created[Number(m[1]) - 1] : ref;
  };
  for (let i = 1; i <= card.raw.length; i++) {
    const step = card.raw[i - 1];
    const reason = checkStep(card.raw, i, ports.world());
    if (reason) {
      current = { ...current, status: 'stopped', reason, step: i };
      update(current);
      return current;
    }
    try {
      switch (step.action) {
        case 'create_biome':
          created[i - 1] = await ports.createBiome(step.name);
          break;
        case 'rename_biome':
          await ports.renameBiome(resolve(step.biome), step.name);
          break;
        case 'rename_conversation':
          await ports.renameConversation(step.conversation, step.name);
          break;
        case 'move_conversation':
          await ports.moveConversation(step.conversation, resolve(step.biome));
          break;
      }
    } catch (error) {
      const detail = error instanceof Error ? error.message : String(error);
      current = { ...current, status: 'stopped', reason: 'failed', step: i, detail };
      update(current);
      return current;
    }
    current = { ...current, done: i };
    update(current);
  }
  current = { ...current, status: 'done' };
  update(current);
  return current;
}
