// Display labels of panes and screens, shared by the screen tabs and the jump palette.
import { tr } from '../../i18n';
import type { PaneContent } from './tree';
import { baseName } from '../../base/paths';

export function contentLabel(content: PaneContent): string {
  switch (content.kind) {
    case 'terminal': {
      const parts = [content.name?.trim() || tr('session:terminal.title')];
      if (content.cwd) parts.push(baseName(content.cwd));
      if (content.agent?.running) parts.push(content.agent.kind === 'claude' ? 'Claude Code' : 'Codex');
      return parts.join(' · ');
    }
    case 'files':
      return tr('nav:items.files');
    default:
      return baseName(content.path);
  }
}
