// What every galaxy canvas shares: the reduced-motion preference, and a frame's start that
// fits the canvas to its box at the screen's pixel ratio and paints the night sky.
export const SKY = '#0b1020';

export const reducedMotion = () => typeof window !== 'undefined' && window.matchMedia?.('(prefers-reduced-motion: reduce)').matches === true;

export function startFrame(el: HTMLCanvasElement, g: CanvasRenderingContext2D): { width: number; height: number } {
  const width = el.clientWidth;
  const height = el.clientHeight;
  const ratio = window.devicePixelRatio || 1;
  if (el.width !== Math.round(width * ratio) || el.height !== Math.round(height * ratio)) {
    el.width = Math.round(width * ratio);
    el.height = Math.round(height * ratio);
  }
  g.setTransform(ratio, 0, 0, ratio, 0, 0);
  g.fillStyle = SKY;
  g.fillRect(0, 0, width, height);
  return { width, height };
}
