// What the store's event handler and the sending of a turn both know of a conversation's
// turn. A send starts the turn and the events end it, often while the send's request is
// still open, so each side reads what the other wrote; both import this one object.
import type { StallState } from './stall';

export const turnState = {
  // Turns ended by the watch after a lost stream: their own idle event, should it still
  // come, is not a second end.
  endedInGap: new Set<string>(),
  // The folder each conversation created in this window was created in.
  createdIn: new Map<string, string>(),
  // The stall guard's state of each running turn.
  stallStates: new Map<string, StallState>(),
  // Sessions whose end of turn arrived while their send request was still open.
  endedDuringSend: new Set<string>(),
  // Sessions whose events arrived while their send request was still open.
  streamedDuringSend: new Set<string>(),
  // When each turn's prompt was sent, until its first token arrives.
  firstTokenWait: new Map<string, number>(),
  // The count of lost event streams when each running turn was sent (see streamGapCount).
  gapsAtTurnStart: new Map<string, number>(),
  // The message id of each conversation's latest prompt sent from here: a turn is over
  // only once the engine's history holds the reply to it.
  turnPrompts: new Map<string, string>(),
};
