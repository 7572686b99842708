// A Jupyter notebook as the editor holds it: reading the JSON, the notebook's language,
// the cells with their outputs, writing it back, and the JupyterLab address.
import type { KernelResult } from '../bridge/commands';

export type NotebookLanguage = 'python' | 'r';

export interface Cell {
  index: number;
  language: string;
  code: string;
  output: string;
  image: string | null;
  count: number | null;
}

export interface Notebook {
  language: NotebookLanguage;
  cells: Cell[];
  // Metadata other than the kernel is carried through unchanged.
  metadata: Record<string, unknown>;
}

type Json = Record<string, unknown>;

const text = (value: unknown): string =>
  Array.isArray(value) ? value.map((v) => (typeof v === 'string' ? v : '')).join('') : typeof value === 'string' ? value : '';

export function notebookLanguage(metadata: Json | undefined): NotebookLanguage {
  const kernel = (metadata?.kernelspec ?? {}) as Json;
  const info = (metadata?.language_info ?? {}) as Json;
  const name = [kernel.language, kernel.name, info.name].find((v) => typeof v === 'string' && v !== '') as string | undefined;
  const lower = (name ?? '').toLowerCase();
  return lower === 'r' || lower === 'ir' ? 'r' : 'python';
}

function outputsOf(outputs: unknown): { output: string; image: string | null } {
  const parts: string[] = [];
  let image: string | null = null;
  for (const raw of Array.isArray(outputs) ? outputs : []) {
    const o = (raw ?? {}) as Json;
    const type = o.output_type;
    let part = '';
    if (type === 'stream') part = text(o.text);
    else if (type === 'execute_result' || type === 'display_data') {
      const data = (o.data ?? {}) as Json;
      part = text(data['text/plain']);
      if (image === null && data['image/png'] !== undefined) image = text(data['image/png']).replace(/\n/g, '');
    } else if (type === 'error') {
      const tb = Array.isArray(o.traceback) ? text(o.traceback.map((l) => `${String(l)}\n`)) : '';
      part = tb || `${String(o.ename ?? '')}: ${String(o.evalue ?? '')}`;
    }
    part = part.replace(/\s+$/, '');
    if (part) parts.push(part);
  }
  return { output: parts.join('\n'), image };
}

export function parseNotebook(json: string): Notebook {
  let value: unknown;
  try {
    value = JSON.parse(json);
  } catch (error) {
    throw new Error(`not a Jupyter notebook (${error instanceof Error ? error.message : String(error)})`);
  }
  const nb = (value ?? {}) as Json;
  if (!Array.isArray(nb.cells)) throw new Error('not a Jupyter notebook (no cells array)');
  const metadata = (nb.metadata && typeof nb.metadata === 'object' ? nb.metadata : {}) as Json;
  const language = notebookLanguage(metadata);
  const cells = nb.cells.map((raw, i): Cell => {
    const c = (raw ?? {}) as Json;
    const type = typeof c.cell_type === 'string' ? c.cell_type : 'raw';
    const { output, image } = type === 'code' ? outputsOf(c.outputs) : { output: '', image: null };
    return {
      index: i + 1,
      language: type === 'code' ? language : type,
      code: text(c.source),
      output,
      image,
      count: typeof c.execution_count === 'number' ? c.execution_count : null,
    };
  });
  return { language, cells, metadata };
}

export const isCodeCell = (cell: Cell) => cell.language === 'python' || cell.language === 'r';

export function kernelspec(language: NotebookLanguage): Json {
  return language === 'r' ? { display_name: 'R', name: 'ir', language: 'R' } : { display_name: 'Python 3', name: 'python3', language: 'python' };
}

export function serializeNotebook(nb: Notebook): string {
  const cells = nb.cells.map((c) => {
    if (!isCodeCell(c)) return { cell_type: c.language, source: c.code, metadata: {} };
    const outputs: Json[] = [];
    if (c.output) outputs.push({ output_type: 'stream', name: 'stdout', text: c.output.endsWith('\n') ? c.output : `${c.output}\n` });
    if (c.image) outputs.push({ output_type: 'display_data', data: { 'image/png': c.image }, metadata: {} });
    return { cell_type: 'code', source: c.code, outputs, metadata: {}, execution_count: c.count };
  });
  const metadata = {
    ...nb.metadata,
    kernelspec: kernelspec(nb.language),
    language_info: { name: nb.language === 'r' ? 'R' : 'python' },
  };
  return JSON.stringify({ cells, metadata, nbformat: 4, nbformat_minor: 5 }, null, 1);
}

export function newNotebook(language: NotebookLanguage): string {
  return serializeNotebook({
    language,
    metadata: {},
    cells: [{ index: 1, language, code: '', output: '', image: null, count: null }],
  });
}

// What one kernel answer shows in the cell.
export function cellOutput(result: KernelResult): string {
  if (!result.ok && result.error) return result.error.trim();
  return [result.stdout?.trim() ?? '', result.result ?? ''].filter((s) => s !== '').join('\n');
}

export function nextCount(cells: Cell[]): number {
  return cells.reduce((m, c) => Math.max(m, c.count ?? 0), 0) + 1;
}

export function nextIndex(cells: Cell[]): number {
  return cells.reduce((m, c) => Math.max(m, c.index), 0) + 1;
}

export function jupyterLabAddress(url: string, token: string, path?: string, root?: string): string {
  let address = `${url}/lab`;
  if (path && root && root !== 'base') {
    address += `/tree/${path.split('/').filter(Boolean).map(encodeURIComponent).join('/')}`;
  }
  return `${address}?token=${encodeURIComponent(token)}`;
}

export function askAboutCell(cell: Cell, position: number, file: string): string {
  const fence = (body: string, lang = '') => `\`\`\`${lang}\n${body}\n\`\`\``;
  let out = `About cell [${position}] of \`${file}\`:\n\n${fence(cell.code, cell.language)}`;
  if (cell.output) out += `\n\nIt printed:\n\n${fence(cell.output)}`;
  return out;
}

// The autosave's guard against lost updates: write only when the disk still holds the
// text this editor last read or wrote.
export function safeToWrite(disk: string | null, lastKnown: string | null): boolean {
  return disk === null || lastKnown === null || disk === lastKnown;
}
