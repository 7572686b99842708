// The code editor library and its language workers: one for JSON, one for TypeScript and
// JavaScript, the general one for everything else. Loaded only with the first editor.
import * as monaco from 'monaco-editor';
import EditorWorker from 'monaco-editor/editor/editor.worker.js?worker';
import JsonWorker from 'monaco-editor/language/json/json.worker.js?worker';
import TsWorker from 'monaco-editor/language/typescript/ts.worker.js?worker';
import { isDark, themeColours } from './language';

(self as unknown as { MonacoEnvironment: monaco.Environment }).MonacoEnvironment = {
  getWorker(_id: string, label: string) {
    if (label === 'json') return new JsonWorker();
    if (label === 'typescript' || label === 'javascript') return new TsWorker();
    return new EditorWorker();
  },
};

// HTML and CSS answer their language services (links, completions, colours, checks) only
// from workers of their own, which this editor does not load: asked of the general worker,
// every request fails with a page error. Their highlighting runs on the page and stays; the
// services are switched off.
const noServices = {
  completionItems: false,
  hovers: false,
  documentSymbols: false,
  definitions: false,
  references: false,
  links: false,
  documentHighlights: false,
  rename: false,
  colors: false,
  foldingRanges: false,
  diagnostics: false,
  selectionRanges: false,
  documentFormattingEdits: false,
  documentRangeFormattingEdits: false,
};
monaco.html.htmlDefaults.setModeConfiguration(noServices);
for (const defaults of [monaco.css.cssDefaults, monaco.css.scssDefaults, monaco.css.lessDefaults]) {
  defaults.setModeConfiguration(noServices);
}

// The editor redoes with Control+Y and Shift+Control+Z, but on macOS only with
// Shift+Command+Z: Command+Y redoes there too, so both keys redo everywhere, as in the light
// editor and the document editor. The rule names the editor's own redo command, which acts
// on the editor that has the focus.
monaco.editor.addKeybindingRules(
  [monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyY, monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.KeyZ].map((keybinding) => ({
    keybinding,
    command: 'redo',
    when: 'textInputFocus',
  })),
);

const strip = (c: string) => c.slice(1);

/** Defines (again) the "tep" theme from the interface's current colour variables. */
export function defineTepTheme(): void {
  const style = getComputedStyle(document.documentElement);
  const c = themeColours((name) => style.getPropertyValue(name));
  monaco.editor.defineTheme('tep', {
    base: isDark(c['--surface']) ? 'vs-dark' : 'vs',
    inherit: true,
    rules: [
      { token: 'comment', foreground: strip(c['--hl-comment']) },
      { token: 'keyword', foreground: strip(c['--hl-keyword']) },
      { token: 'string', foreground: strip(c['--hl-string']) },
      { token: 'number', foreground: strip(c['--hl-constant']) },
      { token: 'constant', foreground: strip(c['--hl-constant']) },
      { token: 'type', foreground: strip(c['--hl-entity']) },
      { token: 'entity', foreground: strip(c['--hl-entity']) },
    ],
    colors: {
      'editor.background': c['--surface'],
      'editor.foreground': c['--text'],
      'editorLineNumber.foreground': c['--muted'],
      'editor.lineHighlightBackground': c['--surface-2'],
      'editorIndentGuide.background1': c['--border'],
    },
  });
  monaco.editor.setTheme('tep');
}

export { monaco };
