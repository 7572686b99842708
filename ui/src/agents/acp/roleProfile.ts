// The role profile an outside coding agent runs a conversation with: which of its native
// tools a role may not use, which skills and lab search it gets through its tool grant,
// the mode it starts in and the system prompt that maps the role onto the agent. The same
// rules apply to a plain account conversation, a conversation with a job agent and the
// child of a delegated task, so no conversation on a person's account runs without limits.

export type RuleAction = 'allow' | 'deny' | 'ask';
export interface PermissionRule {
  permission: string;
  pattern: string;
  action: RuleAction;
}

export interface RoleInfo {
  name: string;
  description: string;
  prompt: string;
  rules: PermissionRule[];
}

export interface SkillInfo {
  name: string;
  description: string;
  location: string;
}

// What the interface asks of a conversation; compared as JSON to know when it changed.
export interface SessionProfile {
  systemPrompt: string;
  agent?: string;
  modeId?: string;
  requiredModeId?: string;
  rejectPermissions?: boolean;
  sessionMeta?: Record<string, unknown>;
  additionalMcpServers?: Record<string, unknown>[];
  excludeDefaultMcp?: boolean;
  browserLease?: string;
  delegationKey?: string;
}

export type EngineKind = 'claude' | 'codex';

export const TOOL_GROUPS = ['task', 'edit', 'bash', 'read', 'glob', 'grep', 'webfetch', 'websearch'] as const;
const NATIVE_TOOLS: Record<string, string[]> = {
  task: ['Agent', 'Task'],
  edit: ['Edit', 'Write', 'NotebookEdit'],
  bash: ['Bash'],
  read: ['Read'],
  glob: ['Glob'],
  grep: ['Grep'],
  webfetch: ['WebFetch'],
  websearch: ['WebSearch'],
};
const SEARCH_SKILLS = new Set(['classic-search', 'exhaustive-search']);
const AUTOMATIC_MODES = new Set(['auto', 'agent', 'agent-full-access', 'bypassPermissions']);

export const isAutomaticMode = (mode: string | undefined) => !!mode && AUTOMATIC_MODES.has(mode);

export function engineKind(agent: { id: string; name: string; command: string; args: string[] }): EngineKind {
  const named = `${agent.id} ${agent.name} ${agent.command}`.toLowerCase();
  if (named.includes('claude')) return 'claude';
  if (named.includes('codex') || agent.args.some((a) => a.toLowerCase().includes('codex'))) return 'codex';
  throw new Error('This engine cannot apply Quamor agent permissions. Select a connected Claude Code or Codex account.');
}

// "*" matches any run of characters and "?" one character; nothing else is special.
export function wildcard(pattern: string, text: string): boolean {
  const source = pattern
    .replace(/[.+^${}()|[\]\\]/g, '\\$&')
    .replace(/\*/g, '.*')
    .replace(/\?/g, '.');
  return new RegExp(`^${source}$`, 's').test(text);
}

// The last matching rule wins; no rule means "ask".
export function ruleAction(rules: PermissionRule[], permission: string, target = '*'): RuleAction {
  let action: RuleAction = 'ask';
  for (const r of rules) if (wildcard(r.permission, permission) && wildcard(r.pattern, target)) action = r.action;
  return action;
}

// Rules as either engine family lists them: {permission, pattern, action} or the newer
// {action: permission name, resource, effect}.
export function readRules(raw: unknown): PermissionRule[] {
  if (!Array.isArray(raw)) return [];
  const out: PermissionRule[] = [];
  for (const item of raw) {
    const r = (item ?? {}) as Record<string, unknown>;
    const effect = typeof r.effect === 'string' ? r.effect : r.action;
    const permission = typeof r.effect === 'string' ? r.action : r.permission;
    const pattern = typeof r.effect === 'string' ? r.resource : r.pattern;
    if (typeof permission !== 'string' || (effect !== 'allow' && effect !== 'deny' && effect !== 'ask')) continue;
    out.push({ permission, pattern: typeof pattern === 'string' ? pattern : '*', action: effect });
  }
  return out;
}

// A group is denied when a deny rule covers it and, for that rule's pattern, the role's last
// matching rule still denies. Editing stays open when both shell and edits are allowed.
export function deniedGroups(rules: PermissionRule[]): string[] {
  const denied = TOOL_GROUPS.filter((group) =>
    rules.some((r) => r.action === 'deny' && wildcard(r.permission, group) && ruleAction(rules, group, r.pattern) === 'deny'),
  );
  const bothAllowed = ruleAction(rules, 'bash') === 'allow' && ruleAction(rules, 'edit') === 'allow';
  return denied.filter((g) => !(g === 'edit' && bothAllowed));
}

const builtIn = (location: string) => location.startsWith('skill://') || location === '<built-in>' || location.includes('/builtin/');

// The skills a role may load: installed ones its "skill" rules do not deny, the two search
// skills only for the knowledge role, and a task's skills only when it names them.
export function roleSkills(role: RoleInfo | null, skills: SkillInfo[], taskSkills?: string[]): SkillInfo[] {
  if (!role) return [];
  return skills.filter(
    (s) =>
      s.location &&
      !builtIn(s.location) &&
      ruleAction(role.rules, 'skill', s.name) !== 'deny' &&
      (!SEARCH_SKILLS.has(s.name) || role.name === 'knowledge') &&
      (!taskSkills || taskSkills.includes(s.name)),
  );
}

export function roleMaySearchLab(role: RoleInfo | null): boolean {
  if (!role || ruleAction(role.rules, 'search_lab') === 'deny') return false;
  return role.name === 'knowledge' || ruleAction(role.rules, 'skill', 'knowledge-brain') !== 'deny';
}

const WORKSPACE_RULES =
  'Workspace rules and memory live in the hidden .quamor/ folder of this workspace. Read .quamor/AGENTS.md first when it exists, and never list the .quamor/ folder itself.';
const CONNECTOR_LINKS =
  "When you cite an item from a connected source, link its title to that source's browser address. For eLabFTW, build the link from the instance's base address followed by /experiments.php?mode=view&id=ID for experiments or /database.php?mode=view&id=ID for database items.";
const ARTIFACTS =
  'Show finished figures, tables and reports to the person with the present_artifact tool. Search the lab only through the search_lab tool, and only when it was given to you.';
const NEVER = "Never call the Quamor cloud model endpoint, the engine's own model calls, background reviewers or the app's exhaustive search yourself.";
const LIMITS = 'Every action that needs approval waits for the person. Work only inside this workspace folder unless the person names another place.';
const DELEGATION =
  'To hand work to another agent, use only the delegate_agent tool, and use it on your own initiative when a task fits another agent better. Send follow-ups to a delegated agent with message_agent. After delegating, end your turn and wait for the result; never poll for it. Delegated agents cannot delegate further.';
const FILE_TOOLS =
  "Use the workspace file tools of your tool server to read and change files; each change names the file's current SHA-256, and a change whose hash no longer matches is refused, so read the file again before retrying.";

// The prompt of a role, or the general prompt of a plain account conversation.
export function rolePrompt(role: RoleInfo | null, skills: SkillInfo[], fileTools: boolean, readOnly: boolean, delegates: boolean): string {
  if (!role) {
    return [
      "You are the person's own coding assistant inside Quamor, running on their account in this workspace.",
      'Use your native file, shell and web tools as usual; every action that needs approval waits for the person.',
      WORKSPACE_RULES,
      CONNECTOR_LINKS,
    ].join('\n\n');
  }
  const lines = [
    `You are the Quamor agent "${role.name}"${role.description ? `: ${role.description}` : '.'}`,
    "The installed role below is authoritative. You run on the person's own account in this workspace.",
    'Carry out the role with your native file, shell and web tools. Load skills with the skill tool, and only the skills assigned below; never load personal skills or the skills of other agents.',
    ...(fileTools ? [FILE_TOOLS] : []),
    WORKSPACE_RULES,
    CONNECTOR_LINKS,
    ARTIFACTS,
    NEVER,
    LIMITS,
    ...(delegates ? [DELEGATION] : []),
  ];
  if (role.name === 'builder') {
    lines.push('Write agent drafts under agent-builder/ and keep your improvement notes in agent-builder/.improving.json. Never edit installed agent files.');
  }
  if (role.name.startsWith('user/')) lines.push('This agent was made by the person; to change it, point them to the Agents screen.');
  if (readOnly) lines.push('This role is read-only: do not change files or run commands that change anything.');
  lines.push(`Assigned skills:\n${skills.length ? skills.map((s) => `- ${s.name}: ${s.description}`).join('\n') : '- none'}`);
  if (role.prompt.trim()) lines.push(role.prompt.trim());
  lines.push('The mapping above replaces any engine-only tools the role instructions mention.');
  return lines.join('\n\n');
}

export interface ProfileRequest {
  kind: EngineKind;
  role: RoleInfo | null;
  toolsKey: string;
  // An account conversation without a task that may hand work to other roles.
  delegates: boolean;
  // The running delegated task this conversation carries, if any.
  task?: { automatic?: boolean; skills?: string[]; denied?: string[] } | null;
  skills: SkillInfo[];
}

// The profile without its tool server; the grant's answer is added by the caller.
export function buildProfile(request: ProfileRequest): { profile: SessionProfile; denied: string[]; fileTools: boolean; skills: SkillInfo[] } {
  const { kind, role, toolsKey, task } = request;
  const denied = [...new Set(['task', ...(role ? deniedGroups(role.rules) : []), ...(task?.denied ?? [])])];
  const restricted = denied.some((g) => g !== 'task');
  const fileTools = kind === 'codex' && restricted;
  const skills = roleSkills(role, request.skills, task?.skills);
  const profile: SessionProfile = {
    systemPrompt: rolePrompt(role, skills, fileTools, restricted && denied.includes('edit'), request.delegates && !task),
  };
  if (role) profile.agent = role.name;
  if (kind === 'codex') {
    profile.modeId = restricted ? 'read-only' : 'workspace-write';
    profile.sessionMeta = { quamorPermissions: { denied } };
  } else {
    const disallowed = new Set(['Skill', 'Agent', 'Task']);
    for (const g of denied) for (const t of NATIVE_TOOLS[g] ?? []) disallowed.add(t);
    if (restricted) disallowed.add('Bash');
    profile.modeId = 'default';
    profile.sessionMeta = { claudeCode: { options: { strictMcpConfig: true, disallowedTools: [...disallowed] } } };
  }
  if (restricted || task) profile.excludeDefaultMcp = true;
  else profile.browserLease = `tep-${toolsKey.replace(/[^A-Za-z0-9_-]/g, '').slice(-12)}`;
  if (request.delegates && !task) profile.delegationKey = toolsKey;
  if (task?.automatic) profile.modeId = kind === 'claude' ? 'auto' : 'agent';
  return { profile, denied, fileTools, skills };
}

const DELEGATE_ROLES = new Set(['reviewer', 'experiment']);

export interface DelegationRole {
  name: string;
  readOnly: boolean;
  access: { denied: string[]; skills: string[]; labProjectId: string | null };
}

// The delegation grant of an account conversation without a task: the roles it may hand
// work to (every user agent, the reviewer and the experiment assistant, unless its own role
// denies them as "task"), each limited by both roles. A conversation that may delegate names
// neither a parent conversation nor a task; the tools host learns its own conversation when
// the first prompt is bound, and refuses a grant that names only one of the two.
export function delegationGrant(request: {
  accountId: string;
  role: RoleInfo | null;
  roles: RoleInfo[];
  skills: SkillInfo[];
  labProjectId: (role: RoleInfo) => string | null;
}): { sessionId: null; accountId: string; taskId: null; roles: DelegationRole[] } {
  const { role, skills } = request;
  const ownDenied = role ? deniedGroups(role.rules) : [];
  return {
    sessionId: null,
    accountId: request.accountId,
    taskId: null,
    roles: request.roles
      .filter((r) => (r.name.startsWith('user/') || DELEGATE_ROLES.has(r.name)) && !(role && ruleAction(role.rules, 'task', r.name) === 'deny'))
      .map((r) => {
        const theirs = roleSkills(r, skills).map((s) => s.name);
        const mine = role ? roleSkills(role, skills).map((s) => s.name) : theirs;
        const denied = [...new Set(['task', ...ownDenied, ...deniedGroups(r.rules)])];
        // A role that may not edit works read-only, as its own profile says when it runs.
        return {
          name: r.name,
          readOnly: denied.includes('edit'),
          access: { denied, skills: theirs.filter((s) => mine.includes(s)), labProjectId: request.labProjectId(r) },
        };
      }),
  };
}
