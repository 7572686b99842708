// Whether a streamed answer may hold a review block, decided from each new piece alone. A
// reader that had to search the whole text at every piece would copy all of it each time,
// so a long answer of thousands of pieces would cost time growing with the square of its
// length. Only the last few characters of the text so far are kept, enough to find a fence
// whose opening is split across two pieces; once a fence is seen, the text stays fenced.
const FENCE = '```review';

export class FenceWatch {
  private tails = new Map<string, string>();
  private fenced = new Set<string>();

  // Notes the new piece of the text `key` and says whether the text still holds no fence.
  plain(key: string, delta: string): boolean {
    if (this.fenced.has(key)) return false;
    const window = (this.tails.get(key) ?? '') + delta;
    if (window.includes(FENCE)) {
      this.fenced.add(key);
      this.tails.delete(key);
      return false;
    }
    this.tails.set(key, window.slice(-(FENCE.length - 1)));
    return true;
  }

  forget(key: string): void {
    this.tails.delete(key);
    this.fenced.delete(key);
  }
}
