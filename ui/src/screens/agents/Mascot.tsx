// The pixel mascot of an agent, drawn on a small canvas scaled to whole device pixels so
// its edges stay crisp.
import { useEffect, useRef } from 'react';
import { COLOR_VALUES, type Mascot } from './agentLogic';

const BODY = [
  '...GGGG....GGGG...',
  '..GGGGGG..GGGGGG..',
  '..GGEEGGGGGGEEGG..',
  '.GGGEEGGGGGGEEGGG.',
  'GGGGEEGGGGGGEEGGGG',
  'GGGGGGGGGGGGGGGGGG',
  'GGGGGGGGGGGGGGGGGG',
  'GGCCCCMMMMMMCCCCGG',
  '..CCCCCCCCCCCCCC..',
  '....CCCCCCCCCC....',
];

const HEADSET_SIDE = 'hh..................hh';
const ACCESSORIES: Record<string, { at: [number, number]; rows: string[] }> = {
  bowtie: { at: [0, 9], rows: ['.....TT....TT.....', '.....TTTDDTTT.....', '.....TT....TT.....'] },
  headset: {
    at: [-2, -1],
    rows: [
      '.....HHHHHHHHHHHH.....',
      '...HH............HH...',
      '..H................H..',
      '.H..................H.',
      HEADSET_SIDE,
      HEADSET_SIDE,
      HEADSET_SIDE,
      HEADSET_SIDE,
      '....................H.',
      '...............kHHHH..',
    ],
  },
  glasses: { at: [0, 2], rows: ['..FFFFF....FFFFF..', '.FFLLLFFFFFFLLLFF.', '..FLLLF....FLLLF..', '..FFFFF....FFFFF..'] },
  cap: { at: [0, -3], rows: ['......KKKKKK.......', '....KKKKWWKKKK.....', '...KKKKKKKKKKKKKKK.', '..KKKKKKKKKKKKKKKKK'] },
  goggles: { at: [0, -3], rows: ['...OOOOO..OOOOO...', '..OAAAAAOOAAAAAO..', 'SSOAWAAAOOAWAAAOSS', '..OOOOOO..OOOOOO..'] },
  beanie: {
    at: [0, -4],
    rows: ['........NN........', '.....NnNnNnNn.....', '...nNnNnNnNnNnNn..', '..NnNnNnNnNnNnNnN.', '..RRRRRRRRRRRRRRR.'],
  },
};

const MAGNIFIER = [
  '....HHHHHH...........',
  '...HHHHHHHHHH.........',
  '...HHHAAAAHHH.........',
  '..HHHAWWAAAHHH........',
  '..HHAWAAAAAAHH........',
  '..HHAWAAAAAAHH........',
  '..HHAAAAAAAAHH........',
  '..HHAAAAAAAAHH........',
  '..HHHAAAAAAHHH........',
  '...HHHAAAAHHH.........',
  '...HHHHHHHHHHD........',
  '.....HHHHHH.DDD.......',
  '.............DDD......',
  '..............DDD.....',
  '...............DDD....',
  '................DD....',
];
const HELP = [
  '.........GGGG.........',
  '........GG..GG........',
  '...........GG.........',
  '..........GG..........',
  '',
  '..........GG..........',
  ...BODY.map((r) => `..${r}..`),
];

const PALETTE: Record<string, string> = {
  E: '#1e1c26',
  M: '#1e1c26',
  C: '#f6ead6',
  T: '#e05a55',
  D: '#a8403c',
  H: '#8c86a8',
  h: '#4a4660',
  k: '#2a2833',
  F: '#24222c',
  L: 'rgba(255,255,255,0.35)',
  K: '#2f2d3a',
  W: '#f4f1ea',
  O: '#3a3848',
  S: '#3a3848',
  A: '#9fc6ff',
  N: '#8a8496',
  n: '#6f6a7c',
  R: '#5a5566',
};

export const CANVAS_W = 22;
export const CANVAS_H = 16;
export type Sprite = 'body' | 'magnifier' | 'help';

// The picture as rows of colours (null is transparent), 22 × 16.
export function mascotPixels(mascot: Mascot, sprite: Sprite = 'body'): (string | null)[][] {
  const out: (string | null)[][] = Array.from({ length: CANVAS_H }, () => Array<string | null>(CANVAS_W).fill(null));
  const green = COLOR_VALUES[mascot.color];
  const paint = (rows: string[], x0: number, y0: number) => {
    rows.forEach((row, y) => {
      [...row].forEach((ch, x) => {
        const px = x0 + x;
        const py = y0 + y;
        if (ch === '.' || px < 0 || py < 0 || px >= CANVAS_W || py >= CANVAS_H) return;
        out[py]![px] = ch === 'G' ? green : (PALETTE[ch] ?? null);
      });
    });
  };
  if (sprite === 'magnifier') paint(MAGNIFIER, 0, 0);
  else if (sprite === 'help') paint(HELP, 0, 0);
  else {
    paint(BODY, 2, 4);
    const extra = ACCESSORIES[mascot.accessory];
    if (extra) paint(extra.rows, 2 + extra.at[0], 4 + extra.at[1]);
  }
  return out;
}

// The scale that lands on whole device pixels.
export const pixelScale = (size: number, ratio: number) => Math.max(1, Math.ceil(size * ratio - 0.5)) / ratio;

export function MascotView({ mascot, size = 1.5, sprite = 'body', label }: { mascot: Mascot; size?: number; sprite?: Sprite; label?: string }) {
  const ref = useRef<HTMLCanvasElement>(null);
  const ratio = typeof window === 'undefined' ? 1 : window.devicePixelRatio || 1;
  const scale = pixelScale(size, ratio);
  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext('2d');
    if (!canvas || !ctx) return;
    const device = Math.round(scale * ratio);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    mascotPixels(mascot, sprite).forEach((row, y) =>
      row.forEach((colour, x) => {
        if (!colour) return;
        ctx.fillStyle = colour;
        ctx.fillRect(x * device, y * device, device, device);
      }),
    );
  }, [mascot, sprite, scale, ratio]);
  const device = Math.round(scale * ratio);
  return (
    <canvas
      ref={ref}
      className="agent-mascot"
      width={CANVAS_W * device}
      height={CANVAS_H * device}
      style={{ width: CANVAS_W * scale, height: CANVAS_H * scale, imageRendering: 'pixelated' }}
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : true}
      data-mascot={`${mascot.color}-${mascot.accessory}`}
    />
  );
}
