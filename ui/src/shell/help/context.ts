// The help context sent with every question: the guide (what Quamor's screens are for, the
// controls help may outline, short how-to lines and the catalogue of proposal actions) and
// the application state as JSON.
import { ANCHOR_LABELS, places, railAnchors, type TargetEnv } from './targets';

const HOW_TO: [string, 'all' | 'desktop' | 'web'][] = [
  ['Start a conversation: type in the message box of New conversation and press Enter; Esc interrupts.', 'all'],
  ['Attach files: drag them into the window or use the paperclip next to the message box.', 'desktop'],
  ['Attach files: use the paperclip next to the message box.', 'web'],
  ['Change the model: the model picker under the message box; the default model is in Settings → Models.', 'all'],
  ['Continue a conversation with another AI: the runtime menu in the conversation header.', 'all'],
  ['Split the screen: drag a conversation or a file onto the edge of a pane.', 'all'],
  ['Find in a conversation: Ctrl+F inside its pane.', 'all'],
  ['Jump to a conversation or a screen: Ctrl+K opens the command palette, Ctrl+Shift+J the jump palette.', 'all'],
  ['Queue a message: send while the agent works; it runs after the current turn.', 'all'],
  ['Workflows: the Workflows entry of the left rail lists, builds and starts them.', 'desktop'],
  ['Biomes: a biome groups conversations and is tied to a folder; create one from the home column.', 'desktop'],
  ['Move a conversation into a biome: its menu in the home column.', 'all'],
  ['Files: the Library lists the files of every biome and previews them.', 'all'],
  ['Sources: a biome’s Files tab adds documents the agents may read.', 'all'],
  ['The brain: a biome’s Brain tab shows what the agents learnt from its sources.', 'all'],
  ['The galaxy: the personal galaxy at the top of the rail maps biomes and what was learnt.', 'all'],
  ['Invite someone: a shared biome’s Settings tab, Invite.', 'all'],
  ['Connectors: Settings → Connectors, Add a connector, to reach documents in other services.', 'all'],
  ['Agents and skills: the Agents entry of the rail; New agent builds one.', 'desktop'],
  ['Personal subscriptions: Settings → Models connects your own AI accounts.', 'desktop'],
  ['Betas: Settings → Beta switches on the bench and workflows.', 'all'],
  ['The tour: Settings → General → Guided tour → Replay.', 'all'],
  ['Search past conversations: All sessions, or the search field of the home column.', 'all'],
  ['Activity: the Activity entry of the rail shows usage, memory, processes and SSH hosts.', 'desktop'],
  ['Remote access: Settings → Remote access lets a browser reach this desktop app.', 'desktop'],
  ['Compute machines: Settings → Compute lists the SSH hosts of ~/.ssh/config.', 'desktop'],
  ['Runs: the Runs screen lists every run the agents recorded, with its log and files.', 'all'],
  ['Notebooks: the Notebooks screen opens notebooks of the library.', 'desktop'],
  ['Language and theme: Settings → General and Settings → Appearance.', 'all'],
  ['Report a problem: describe it in a conversation with Help; include the error message shown.', 'all'],
];

export function guideText(env: TargetEnv): string {
  const how = env.web ? 'the desktop app reached from a browser (Remote Access): some screens and buttons of the desktop app are not here' : 'the desktop app';
  const label = (id: string) => `${id} “${ANCHOR_LABELS[id] ?? id}”`;
  const lines = [`Quamor runs here as ${how}.`, '', '## Screens: target “name”: what it is for (anchors: the controls help_show may outline there)'];
  for (const p of places(env)) {
    lines.push(`- ${p.target} “${p.name}”: ${p.description}${p.anchors.length ? `; anchors: ${p.anchors.map(label).join(', ')}` : ''}`);
  }
  lines.push(
    '- biome:<biome id>/<tab> “<biome name> · <tab>”: a biome shown on one tab (home, conversations, files, brain, settings); anchors: biome-tab-<tab>, on files biome-add-sources, biome-new-folder, on settings biome-brain-switch, biome-maintenance-model, biome-invite',
    '- conversation:<id> “<title>”: one conversation; the anchors of home',
    '',
    "## Left rail and column anchors (a column's anchor works on any screen where that column shows)",
    railAnchors(env).map(label).join(', '),
    '',
    '## How to',
    ...HOW_TO.filter(([, where]) => where === 'all' || (where === 'web') === env.web).map(([line]) => `- ${line}`),
    '',
    '## Catalog: the only actions help_propose may hold, as steps',
    '- create_biome {name}',
    '- rename_biome {biome, name}',
    '- rename_conversation {conversation, name}',
    '- move_conversation {conversation, biome}',
    'Ids come from app_state. "step:N" names the biome created by an earlier create_biome step N. Renaming or moving into a biome shared through the lab cloud is refused: show the place instead. Anything else (deleting, archiving, sharing, inviting, settings) is never a card. At most 10 steps.',
  );
  return lines.join('\n');
}

// JSON indented by one space, with "<" escaped so the state can never close the tag around it.
export function helpContext(guide: string, state: unknown): string {
  const json = JSON.stringify(state, null, 1).replace(/</g, '\\u003c');
  return ['<quamor_guide>', guide, '</quamor_guide>', '<app_state>', json, '</app_state>'].join('\n');
}

export const cut80 = (text: string) => (text.length > 80 ? `${text.slice(0, 79)}…` : text);
