// A terminal that floods the real WebKitGTK window under Xvfb: the shell writes as fast as
// it can while the pane draws what reaches it. The terminal reads no further ahead than
// the pane has taken, so the application's memory stays flat however much flows; commands
// are answered, Ctrl+C reaches the shell and closing the terminal ends it, all mid-flood.
// Prints the figures it saw (resident memory over time, bytes the pane took).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { startApp, until } from './harness.mjs';
import { cloudOffLayout, descendants, focusByClick, oneTerminalLayout, residentMiB, xdotool } from './window-helpers.mjs';

let app;

before(async () => {
  app = await startApp({ SHELL: '/bin/bash', WEBKIT_DISABLE_COMPOSITING_MODE: '1', WEBKIT_DISABLE_DMABUF_RENDERER: '1' });
});
after(async () => {
  await app?.stop();
});

const names = () => descendants(app.pid).map((p) => p.name);
const webProcess = () => descendants(app.pid).find((p) => p.name.startsWith('WebKitWebProces'))?.pid;
const tookBytes = () => app.evaluate('return window.__floodBytes;');

// How long each flood runs: long enough for every buffer on the way to have filled many
// times over, were any of them unbounded.
const FLOOD_MS = 20000;

test('a 1 GiB burst in a terminal of the real window: memory stays flat, commands, Ctrl+C and closing answer', async () => {
  await cloudOffLayout(app);
  const work = path.join(app.root, 'home', 'work');
  mkdirSync(work, { recursive: true });
  await oneTerminalLayout(app, work, 'Shell');
  await until(
    async () => app.evaluate(`return !!document.querySelector('[data-terminal="p1"]');`).catch(() => false),
    'The terminal pane did not show.',
    60000,
  );
  await until(() => names().includes('bash'), 'The terminal pane started no shell.', 30000);
  // The emulator may draw on a canvas, so what the pane took is counted beside it.
  const [dataEvent] = await app.invoke('terminal_event_names', { id: 'p1' }).then((a) => a.ok);
  await app.evaluate(
    `window.__floodBytes = 0; window.__vexa.listen(${JSON.stringify(dataEvent)}, (e) => { window.__floodBytes += e.payload.length; }); return true;`,
  );

  // The keys go where the focus is.
  await focusByClick(app, '[data-terminal="p1"]');

  // One flood: the shell turns 1 GiB of zeros into text, more than any buffer on the way
  // may hold. Samples memory while commands keep being answered.
  const flood = async () => {
    xdotool('type', '--delay', '20', 'head -c 1G /dev/zero | base64\n');
    await until(() => names().includes('base64'), 'The flood did not start.', 30000);
    const web = webProcess();
    const start = { app: residentMiB(app.pid), web: residentMiB(web), bytes: await tookBytes() };
    const samples = [];
    const end = Date.now() + FLOOD_MS;
    while (Date.now() < end) {
      samples.push({ app: residentMiB(app.pid), web: residentMiB(web) });
      const answered = await Promise.race([app.invoke('log_debug', { message: 'still answering' }), new Promise((r) => setTimeout(() => r(null), 10000))]);
      assert.ok(answered && 'ok' in answered, 'A command was not answered within 10 s during the flood.');
      await new Promise((r) => setTimeout(r, 500));
    }
    const took = (await tookBytes()) - start.bytes;
    return { start, samples, took };
  };

  const first = await flood();
  xdotool('key', 'ctrl+c');
  await until(() => !names().includes('base64'), 'Ctrl+C did not end the flood within 30 s.', 30000);
  assert.ok(names().includes('bash'), 'The shell itself ended with the flood.');

  const peak = (key, samples = first.samples) => Math.max(...samples.map((s) => s[key]));
  const mib = (n) => n.toFixed(0);
  console.log(
    `application ${mib(first.start.app)} MiB before, at most ${mib(peak('app'))} MiB; ` +
      `web process ${mib(first.start.web)} MiB before, at most ${mib(peak('web'))} MiB; ` +
      `the pane took ${mib(first.took / 2 ** 20)} MiB in ${FLOOD_MS / 1000} s`,
  );
  console.log(`application/web process over time (MiB): ${first.samples.map((s) => `${mib(s.app)}/${mib(s.web)}`).join(' ')}`);
  assert.ok(first.took > 8 * 2 ** 20, `The pane took only ${first.took} bytes of the flood.`);
  // A terminal that read ahead of the pane, or output held after it was drawn, grows with
  // what flowed; the emulator's own scrollback is bounded and stays within the web margin.
  assert.ok(
    peak('app') - first.start.app < 48,
    `The application grew from ${mib(first.start.app)} to ${mib(peak('app'))} MiB while the pane took ${mib(first.took / 2 ** 20)} MiB.`,
  );
  // The web process's heap takes what flowed as garbage until it is collected, so its
  // first rise depends on when the collector runs (200 to 260 MiB here, higher on a loaded
  // machine). Whatever that rise, it must stop: in the flood's second half the process may
  // grow little beyond the peak of its first half, where a buffer that kept what the pane
  // took (some 16 MiB a second) would grow by half of all it took.
  const half = Math.floor(first.samples.length / 2);
  const early = peak('web', first.samples.slice(0, half));
  const late = peak('web', first.samples.slice(half));
  assert.ok(
    late - early < 64,
    `The web process was still growing in the flood's second half: from at most ${mib(early)} to ${mib(late)} MiB while the pane took ${mib(first.took / 2 ** 20)} MiB.`,
  );
  assert.ok(
    peak('web') - first.start.web < 320,
    `The web process grew from ${mib(first.start.web)} to ${mib(peak('web'))} MiB while the pane took ${mib(first.took / 2 ** 20)} MiB.`,
  );

  // Closing the terminal in the middle of a flood ends it and its shell.
  xdotool('type', '--delay', '20', 'head -c 1G /dev/zero | base64\n');
  await until(() => names().includes('base64'), 'The second flood did not start.', 30000);
  const closed = await app.invoke('terminal_close', { id: 'p1' });
  assert.ok('ok' in closed, `terminal_close was refused: ${JSON.stringify(closed)}`);
  await until(() => !names().includes('base64') && !names().includes('bash'), 'Closing the terminal did not end its shell within 30 s.', 30000);
});
