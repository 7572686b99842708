// The texts an editor has reported to its owner and not yet seen come back. A controlled
// editor is handed its own texts again on later renders, and under load those renders can
// lag several keystrokes behind: a text handed back that the editor reported itself is an
// echo and must not replace what was typed since. Anything else is a change from outside.
const KEPT = 32;

export class Echoes {
  private pending: string[] = [];

  report(text: string): void {
    this.pending.push(text);
    if (this.pending.length > KEPT) this.pending.shift();
  }

  /** True when `text` is one of the reported texts; it and every older report are dropped. */
  take(text: string): boolean {
    const at = this.pending.lastIndexOf(text);
    if (at < 0) return false;
    this.pending.splice(0, at + 1);
    return true;
  }
}
