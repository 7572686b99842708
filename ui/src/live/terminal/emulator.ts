// The terminal emulator and its add-ons, loaded only when the first terminal pane shows
// (this module is imported dynamically, so the main bundle does not carry it).
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { Unicode11Addon } from '@xterm/addon-unicode11';
import { Terminal, type ITerminalOptions } from '@xterm/xterm';
import '@xterm/xterm/css/xterm.css';
import { hostCaps } from '../../bridge/host';

export const FONT_FAMILY =
  "'JetBrains Mono', 'SF Mono', 'Menlo', 'Monaco', 'Cascadia Mono', 'Consolas', 'DejaVu Sans Mono', 'Symbols Nerd Font Mono', 'MesloLGS Nerd Font', monospace";

function cssVar(name: string, fallback: string): string {
  const value = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value || fallback;
}

export function emulatorOptions(): ITerminalOptions {
  return {
    cursorStyle: 'block',
    cursorBlink: true,
    cursorInactiveStyle: 'outline',
    fontSize: 12.5,
    fontFamily: FONT_FAMILY,
    fontWeight: '300',
    fontWeightBold: '500',
    scrollback: 5000,
    scrollSensitivity: 1.15,
    fastScrollSensitivity: 5,
    minimumContrastRatio: 4.5,
    macOptionIsMeta: false,
    macOptionClickForcesSelection: true,
    drawBoldTextInBrightColors: true,
    allowProposedApi: true,
    theme: {
      background: cssVar('--surface', '#ffffff'),
      foreground: cssVar('--text', '#2a2723'),
      cursor: cssVar('--accent', '#c15f3c'),
      selectionBackground: cssVar('--surface-2', '#f2efe7'),
    },
  };
}

export interface Emulator {
  term: Terminal;
  fit: FitAddon;
  search: SearchAddon;
}

export function createEmulator(): Emulator {
  const term = new Terminal(emulatorOptions());
  const fit = new FitAddon();
  const search = new SearchAddon();
  term.loadAddon(fit);
  term.loadAddon(search);
  term.loadAddon(new Unicode11Addon());
  term.unicode.activeVersion = '11';
  return { term, fit, search };
}

// The WebGL renderer when the page can give it a context on a graphics processor;
// otherwise (no context, a lost context later, or a window whose only OpenGL is a software
// rasterizer) the default renderer stays. On a software rasterizer WebGL draws on the
// processor's cores: a flood of output kept several of them busy and drew no faster.
export async function tryWebgl(term: Terminal, software = hostCaps.softwareGraphics): Promise<void> {
  if (software) return;
  try {
    const { WebglAddon } = await import('@xterm/addon-webgl');
    const webgl = new WebglAddon();
    webgl.onContextLoss(() => webgl.dispose());
    term.loadAddon(webgl);
  } catch {
    // The default renderer is already drawing.
  }
}
