// Display labels of panes and screens, shared by the screen tabs and the jump palette.
import { tr } from '../../i18n';
import type { PaneContent } from './tree';

export function lastSegment(path: string | undefined): string {
  if (!path) return '';
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/);
  return parts[parts.length - 1] || path;
}

export function contentLabel(content: PaneContent): string {
  switch (content.kind) {
    case 'terminal': {
      const parts = [content.name?.trim() || tr('session:terminal.title')];
      if (content.cwd) parts.push(lastSegment(content.cwd));
      if (content.agent?.running) parts.push(content.agent.kind === 'claude' ? 'Claude Code' : 'Codex');
      return parts.join(' · ');
    }
    case 'files':
      return tr('nav:items.files');
    default:
      return lastSegment(content.path);
  }
}
