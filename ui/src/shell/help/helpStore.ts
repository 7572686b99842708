// The help store of one window: the drawer's open flag (kept with the other overlays), the
// current help conversation (kept for reloads in session storage), the last `help_show`
// requests, the outlined control and the proposal cards of `help_propose`.
import { create } from 'zustand';
import { useOverlayStore } from '../overlayStore';
import { proposeCard, type HelpWorld, type ProposalCard } from './proposal';

export const HELP_CONVERSATION_KEY = 'quamor.help.conversation';
export const REQUESTS_KEPT = 20;

export type ShowOutcome = 'opened' | 'highlighted' | 'not_found' | 'unknown' | 'busy' | 'offered';

export interface HelpRequest {
  callId: string;
  sessionId: string;
  target: string;
  anchor?: string | null;
  at: number;
  outcome: ShowOutcome;
  screen?: string | null;
}

export interface HelpConversation {
  id: string;
  directory: string;
}

interface HelpState {
  conversation: HelpConversation | null;
  requests: HelpRequest[];
  highlight: { anchor: string; label: string } | null;
  cards: Record<string, ProposalCard>;
  setOpen(on: boolean): void;
  setConversation(conversation: HelpConversation | null): void;
  record(request: HelpRequest): void;
  setHighlight(highlight: { anchor: string; label: string } | null): void;
  setCard(card: ProposalCard): void;
  // A new proposal expires every card of the same help conversation still waiting.
  showProposal(callId: string, sessionId: string, input: unknown, world: HelpWorld): ProposalCard;
  keepCard(callId: string): void;
}

function storedConversation(): HelpConversation | null {
  try {
    const raw = sessionStorage.getItem(HELP_CONVERSATION_KEY);
    const value = raw ? (JSON.parse(raw) as Partial<HelpConversation>) : null;
    return value && typeof value.id === 'string' && typeof value.directory === 'string' ? { id: value.id, directory: value.directory } : null;
  } catch {
    return null;
  }
}

export const useHelpStore = create<HelpState>()((set, get) => ({
  conversation: typeof sessionStorage === 'undefined' ? null : storedConversation(),
  requests: [],
  highlight: null,
  cards: {},
  setOpen: (on) => useOverlayStore.getState().setHelpOpen(on),
  setConversation(conversation) {
    try {
      if (conversation) sessionStorage.setItem(HELP_CONVERSATION_KEY, JSON.stringify(conversation));
      else sessionStorage.removeItem(HELP_CONVERSATION_KEY);
    } catch {
      // Without session storage the conversation lasts as long as the page.
    }
    set(conversation ? { conversation } : { conversation: null, highlight: null });
  },
  record(request) {
    const rest = get().requests.filter((r) => r.callId !== request.callId);
    set({ requests: [...rest, request].slice(-REQUESTS_KEPT) });
  },
  setHighlight: (highlight) => set({ highlight }),
  setCard: (card) => set({ cards: { ...get().cards, [card.callId]: card } }),
  showProposal(callId, sessionId, input, world) {
    const cards = { ...get().cards };
    for (const [id, card] of Object.entries(cards)) {
      if (card.sessionId === sessionId && card.status === 'shown') cards[id] = { ...card, status: 'expired' };
    }
    const card = proposeCard(callId, sessionId, input, world);
    cards[callId] = card;
    set({ cards });
    return card;
  },
  keepCard(callId) {
    const card = get().cards[callId];
    if (card?.status === 'shown') get().setCard({ ...card, status: 'kept' });
  },
}));
