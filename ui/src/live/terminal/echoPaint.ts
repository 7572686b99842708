// Draws the output that answers a key in the task it arrives in, rather than a frame later.
//
// The emulator draws its rows in an animation frame. The window's WebKit, drawing without
// compositing, runs a frame request on its own only when its frame timer fires, up to a
// whole frame interval later (more on a busy machine), while a change that needs repainting
// makes it update the page at once, running the frame callbacks already requested as part of
// that update. So the first output after the user's input is followed by a change of that
// kind: the text colour of an empty one-pixel element of the pane, which draws nothing.
// Output that no input preceded (a flood, a program's own redraws) is left to the emulator's
// frames, so a stream costs no more frames than before. Elsewhere (a browser whose frames
// follow the display) the change only costs an empty repaint.
export class EchoPaint {
  private readonly mark: HTMLElement;
  private awaiting = false;
  private flip = false;

  constructor(host: HTMLElement) {
    this.mark = document.createElement('div');
    this.mark.setAttribute('aria-hidden', 'true');
    this.mark.className = 'terminal-echo-mark';
    Object.assign(this.mark.style, { position: 'absolute', left: '0', top: '0', width: '1px', height: '1px', pointerEvents: 'none' });
    host.appendChild(this.mark);
  }

  // The user typed or pasted: the next output is the likely echo.
  input(): void {
    this.awaiting = true;
  }

  // The emulator has parsed output.
  output(): void {
    if (!this.awaiting) return;
    this.awaiting = false;
    this.flip = !this.flip;
    this.mark.style.color = this.flip ? '#000001' : '#000000';
  }

  dispose(): void {
    this.mark.remove();
  }
}
