// Reading and writing notebooks: the language decision, the outputs the editor shows,
// the JSON it writes back, the JupyterLab address and the lost-update guard.
import { describe, expect, test } from 'vitest';
import { cellOutput, jupyterLabAddress, newNotebook, nextCount, notebookLanguage, parseNotebook, safeToWrite, serializeNotebook } from './notebookModel';

describe('notebook language', () => {
  test.each([
    [{ kernelspec: { name: 'ir' } }, 'r'],
    [{ kernelspec: { language: 'R', name: 'python3' } }, 'r'],
    [{ language_info: { name: 'r' } }, 'r'],
    [{ kernelspec: { name: 'julia-1.9' } }, 'python'],
    [undefined, 'python'],
  ])('%o → %s', (metadata, want) => {
    expect(notebookLanguage(metadata as Record<string, unknown> | undefined)).toBe(want);
  });
});

describe('reading a notebook', () => {
  const nb = {
    metadata: { kernelspec: { name: 'python3' }, custom: 1 },
    cells: [
      { cell_type: 'markdown', source: ['# T', 'itle'] },
      {
        cell_type: 'code',
        source: 'print(1)',
        execution_count: 4,
        outputs: [
          { output_type: 'stream', text: ['1\n', '2\n\n'] },
          { output_type: 'execute_result', data: { 'text/plain': '3' } },
          { output_type: 'display_data', data: { 'image/png': 'iVBO\nRw0=\n', 'text/plain': '' } },
          { output_type: 'display_data', data: { 'image/png': 'second' } },
        ],
      },
      { cell_type: 'code', source: 'x', outputs: [{ output_type: 'error', ename: 'NameError', evalue: "name 'x'" }] },
    ],
  };

  test('cells take the notebook language, outputs are joined and the first image kept', () => {
    const parsed = parseNotebook(JSON.stringify(nb));
    expect(parsed.cells.map((c) => [c.index, c.language, c.code, c.output, c.image, c.count])).toEqual([
      [1, 'markdown', '# Title', '', null, null],
      [2, 'python', 'print(1)', '1\n2\n3', 'iVBORw0=', 4],
      [3, 'python', 'x', "NameError: name 'x'", null, null],
    ]);
    expect(nextCount(parsed.cells)).toBe(5);
  });

  test.each([
    ['{"metadata":{}}', 'not a Jupyter notebook (no cells array)'],
    ['nonsense', /not a Jupyter notebook/],
  ])('%s is refused', (text, message) => {
    expect(() => parseNotebook(text)).toThrow(message);
  });

  test('writing keeps other metadata, indents by one space and reads back the same cells', () => {
    const parsed = parseNotebook(JSON.stringify(nb));
    const text = serializeNotebook(parsed);
    expect(text.split('\n')[1]).toBe(' "cells": [');
    const json = JSON.parse(text);
    expect(json.metadata.custom).toBe(1);
    expect(json.nbformat).toBe(4);
    expect(json.nbformat_minor).toBe(5);
    expect(json.cells[1].outputs[0]).toEqual({ output_type: 'stream', name: 'stdout', text: '1\n2\n3\n' });
    expect(parseNotebook(text).cells).toEqual(parsed.cells);
  });

  test('a new R notebook is written with kernelspec R/ir and opens as R', () => {
    const json = JSON.parse(newNotebook('r'));
    expect(json.metadata.kernelspec).toMatchObject({ display_name: 'R', name: 'ir' });
    expect(json.cells).toEqual([{ cell_type: 'code', source: '', outputs: [], metadata: {}, execution_count: null }]);
    expect(parseNotebook(newNotebook('r')).language).toBe('r');
  });
});

describe('kernel answers, JupyterLab and the lost-update guard', () => {
  test.each([
    [{ ok: true, stdout: '1\n', result: '2' }, '1\n2'],
    [{ ok: true, stdout: '', result: null }, ''],
    [{ ok: false, stdout: 'partial', error: '  Traceback\nZeroDivisionError \n' }, 'Traceback\nZeroDivisionError'],
  ])('%o shows %j', (result, want) => {
    expect(cellOutput(result)).toBe(want);
  });

  test('the address names the notebook only outside the base root, each segment encoded', () => {
    expect(jupyterLabAddress('http://127.0.0.1:8888', 't k', 'a b/c#.ipynb', 'workspace')).toBe('http://127.0.0.1:8888/lab/tree/a%20b/c%23.ipynb?token=t%20k');
    expect(jupyterLabAddress('http://h', 'tok', 'a.ipynb', 'base')).toBe('http://h/lab?token=tok');
  });

  test('a write is safe only while the disk holds what the editor last knew', () => {
    expect(safeToWrite('v1', 'v1')).toBe(true);
    expect(safeToWrite('agent wrote this', 'v1')).toBe(false);
    expect(safeToWrite(null, 'v1')).toBe(true);
  });
});
