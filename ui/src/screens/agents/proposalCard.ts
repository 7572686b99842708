// What the builder proposal card shows of `builder_proposal`'s answer: the drafts with their
// status, a new agent whose name is reserved shown as blocked. Pure, so a table can test it.
export type DraftStatus = 'new' | 'replaces' | 'blocked';

export interface DraftRow {
  name: string;
  description: string;
  skills?: string[];
  status: DraftStatus;
  problem: string | null;
}

export interface ProposalView {
  agents: DraftRow[];
  skills: DraftRow[];
  fingerprint: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const status = (v: unknown): DraftStatus => (v === 'new' || v === 'replaces' ? v : 'blocked');

function row(raw: unknown, withSkills: boolean): DraftRow {
  const r = raw && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  return {
    name: text(r.name),
    description: text(r.description),
    ...(withSkills ? { skills: Array.isArray(r.skills) ? r.skills.map(text) : [] } : {}),
    status: status(r.status),
    problem: typeof r.problem === 'string' && r.problem ? r.problem : null,
  };
}

export function readProposal(
  answer: { agents: unknown[]; skills: unknown[]; fingerprint: string },
  reserved: (name: string) => boolean,
  reservedText: string,
): ProposalView {
  const agents = answer.agents.map((a) => {
    const r = row(a, true);
    return r.status === 'new' && reserved(r.name) ? { ...r, status: 'blocked' as const, problem: reservedText } : r;
  });
  return { agents, skills: answer.skills.map((s) => row(s, false)), fingerprint: answer.fingerprint };
}

export const blockedDrafts = (view: ProposalView) => [...view.agents, ...view.skills].filter((r) => r.status === 'blocked');
