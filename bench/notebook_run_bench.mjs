// The notebook editor's "Run" for `print(1)`: from the click to the painted output (the
// next animation frame after the cell shows its new count and output), against calling
// kernel_execute directly from the same page in the same run. Both go through the same
// bridge to the real backend and the real python3 kernel, so the difference is the
// editor's own cost. Goal: at most 1.2× the direct call plus one frame.
// Run: xvfb-run -a node bench/notebook_run_bench.mjs (VEXA_BIN names the executable;
// UI_DIST a built interface, else one is built).
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { builtInterface, launchBrowser, openPage, startApp, startServer } from '../ui/e2e/harness.mjs';

const ROUNDS = 30;
const app = await startApp();
const server = await startServer(builtInterface(), app);
const browser = await launchBrowser();
try {
  const base = (await app.invoke('workspace_base')).ok;
  const name = 'bench-run.ipynb';
  writeFileSync(
    path.join(base, name),
    JSON.stringify({
      cells: [{ cell_type: 'code', source: 'print(1)', outputs: [], metadata: {}, execution_count: null }],
      metadata: { kernelspec: { name: 'python3', display_name: 'Python 3', language: 'python' } },
      nbformat: 4,
      nbformat_minor: 5,
    }),
  );
  const { page, context } = await openPage(browser, server, { path: '/notebooks' });
  await page.getByRole('button', { name: /bench-run\.ipynb/ }).click();
  await page.locator('.cm-content').first().waitFor({ timeout: 20000 });

  const runOnce = (k) =>
    page.evaluate(
      (k) =>
        new Promise((resolve, reject) => {
          const cell = document.querySelector('.nb-cell');
          const button = cell.querySelector('button[aria-label="Run cell 1"]');
          const start = performance.now();
          const timer = setTimeout(() => reject(new Error(`run ${k} did not finish within 30 s`)), 30000);
          const done = () =>
            cell.querySelector('.nb-count')?.textContent === `[${k}]` && cell.querySelector('.nb-output')?.textContent === '1';
          const observer = new MutationObserver(() => {
            if (!done()) return;
            observer.disconnect();
            clearTimeout(timer);
            requestAnimationFrame(() => resolve(performance.now() - start));
          });
          observer.observe(cell, { subtree: true, childList: true, characterData: true });
          button.click();
        }),
      k,
    );
  const directOnce = () =>
    page.evaluate(async () => {
      const start = performance.now();
      await window.__vexa.invoke('kernel_execute', { code: 'print(1)', language: 'python', notebook: 'bench-run.ipynb', root: 'base' });
      return performance.now() - start;
    });
  const frame = await page.evaluate(
    () => new Promise((r) => requestAnimationFrame((a) => requestAnimationFrame((b) => r(b - a)))),
  );

  // Warm both roads (the kernel starts on the first call), then alternate them.
  await runOnce(1);
  await directOnce();
  const ui = [];
  const direct = [];
  for (let i = 0; i < ROUNDS; i++) {
    ui.push(await runOnce(i + 2));
    direct.push(await directOnce());
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const u = median(ui);
  const d = median(direct);
  console.log(`notebook Run → painted output, median of ${ROUNDS}: ${u.toFixed(1)} ms`);
  console.log(`kernel_execute directly, median of ${ROUNDS}: ${d.toFixed(1)} ms`);
  console.log(`one frame: ${frame.toFixed(1)} ms; goal ${(1.2 * d + frame).toFixed(1)} ms; ratio ${(u / d).toFixed(2)}×`);
  console.log(u <= 1.2 * d + frame ? 'within the goal' : 'OVER the goal');
  await context.close();
} finally {
  await browser.close();
  await server.close();
  await app.stop();
}
