// Editor languages, the "tep" theme's colours and the formatting toggles shared by the code
// editor and the light editor. Kept free of the editor libraries so they can be tested.

const LANGUAGES: Record<string, string> = {
  python: 'python',
  py: 'python',
  markdown: 'markdown',
  md: 'markdown',
  json: 'json',
  ipynb: 'json',
  ts: 'typescript',
  tsx: 'typescript',
  typescript: 'typescript',
  js: 'javascript',
  jsx: 'javascript',
  mjs: 'javascript',
  javascript: 'javascript',
  rs: 'rust',
  rust: 'rust',
  go: 'go',
  sh: 'shell',
  bash: 'shell',
  zsh: 'shell',
  shell: 'shell',
  yml: 'yaml',
  yaml: 'yaml',
  toml: 'ini',
  sql: 'sql',
  r: 'r',
  html: 'html',
  css: 'css',
  xml: 'xml',
  dockerfile: 'dockerfile',
};

/** The editor language for a language name or a file's extension (or its name). */
export function editorLanguage(language: string | undefined, path: string): string {
  if (language && LANGUAGES[language.toLowerCase()]) return LANGUAGES[language.toLowerCase()];
  const name = path.split(/[/\\]/).pop()?.toLowerCase() ?? '';
  if (name === 'dockerfile') return 'dockerfile';
  const ext = name.includes('.') ? name.split('.').pop()! : '';
  return LANGUAGES[ext] ?? 'plaintext';
}

export const THEME_DEFAULTS = {
  '--hl-comment': '#8a8580',
  '--hl-keyword': '#a33d2e',
  '--hl-string': '#3f7f5f',
  '--hl-constant': '#8a5a00',
  '--hl-entity': '#2f5fa8',
  '--surface': '#ffffff',
  '--text': '#2a2723',
  '--muted': '#8a8580',
  '--surface-2': '#f2efe7',
  '--border': '#e5e0d6',
} as const;

export type ThemeVariable = keyof typeof THEME_DEFAULTS;

/** The interface's colour variables, each a six-digit hexadecimal colour or its default. */
export function themeColours(read: (name: string) => string): Record<ThemeVariable, string> {
  const out = {} as Record<ThemeVariable, string>;
  for (const [name, fallback] of Object.entries(THEME_DEFAULTS) as [ThemeVariable, string][]) {
    const v = read(name).trim();
    out[name] = /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : fallback;
  }
  return out;
}

export function isDark(surface: string): boolean {
  const n = parseInt(surface.slice(1), 16);
  const [r, g, b] = [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  return 0.299 * r + 0.587 * g + 0.114 * b < 128;
}

export interface Selection {
  text: string;
  from: number;
  to: number;
}

/** Wraps the selection in before/after, or unwraps it when it is already wrapped. */
export function wrap(s: Selection, before: string, after: string): Selection {
  const inner = s.text.slice(s.from, s.to);
  if (inner.length >= before.length + after.length && inner.startsWith(before) && inner.endsWith(after)) {
    const bare = inner.slice(before.length, inner.length - after.length);
    return { text: s.text.slice(0, s.from) + bare + s.text.slice(s.to), from: s.from, to: s.from + bare.length };
  }
  return {
    text: s.text.slice(0, s.from) + before + inner + after + s.text.slice(s.to),
    from: s.from + before.length,
    to: s.from + before.length + inner.length,
  };
}

const PREFIX = /^(\s*)(#{1,6} |> |- \[[ xX]\] |- |\d+\. )?/;

const isNumbered = (p: string) => /^\d+\. $/.test(p);
const samePrefix = (have: string, want: string) =>
  isNumbered(want) ? isNumbered(have) : /^- \[[ xX]\] $/.test(want) ? /^- \[[ xX]\] $/.test(have) : have === want;

/**
 * Sets the prefix of every selected line (whole lines), or removes it when every line
 * already has it; numbered prefixes count up line by line; indentation is kept.
 */
export function linePrefix(s: Selection, prefix: string): Selection {
  const start = s.text.lastIndexOf('\n', s.from - 1) + 1;
  let end = s.text.indexOf('\n', s.to > s.from && s.text[s.to - 1] === '\n' ? s.to - 1 : s.to);
  if (end < 0) end = s.text.length;
  const lines = s.text.slice(start, end).split('\n');
  const parsed = lines.map((l) => {
    const m = PREFIX.exec(l)!;
    return { indent: m[1], prefix: m[2] ?? '', rest: l.slice(m[0].length) };
  });
  const remove = prefix !== '' && parsed.every((p) => samePrefix(p.prefix, prefix));
  const out = parsed.map((p, i) => p.indent + (remove ? '' : isNumbered(prefix) ? `${i + 1}. ` : prefix) + p.rest).join('\n');
  return { text: s.text.slice(0, start) + out + s.text.slice(end), from: start, to: start + out.length };
}
