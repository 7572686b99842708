// What the real-window tests share: the X tools, where the window sits on the screen,
// and the processes the application started, read from /proc.
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

export const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8' }).trim();

// The origin on the X screen of the first visible window with this title, where page
// coordinates start (no window manager runs under Xvfb, so the page fills the window
// from its corner).
export function windowOrigin(title = '^Quamor$') {
  const id = xdotool('search', '--sync', '--onlyvisible', '--name', title).split('\n')[0];
  const geometry = Object.fromEntries(
    xdotool('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((line) => line.split('=')),
  );
  return { x: Number(geometry.X), y: Number(geometry.Y) };
}

// The processes below `root`, each with its pid and name.
export function descendants(root) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // Gone meanwhile.
    }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      try {
        found.push({ pid: child, name: readFileSync(`/proc/${child}/comm`, 'utf8').trim() });
      } catch {
        continue;
      }
      walk(child);
    }
  };
  walk(root);
  return found;
}

// Resident memory of one process, in MiB, or null once it is gone.
export function residentMiB(pid) {
  try {
    const rss = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return rss ? Number(rss[1]) / 1024 : null;
  } catch {
    return null;
  }
}

// What the application has written to its debug log so far (empty before it exists).
export function readDebugLog(app) {
  try {
    return readFileSync(path.join(app.dataDir, 'debug.log'), 'utf8');
  } catch {
    return '';
  }
}
