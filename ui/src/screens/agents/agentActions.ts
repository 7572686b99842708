// The agent and skill changes of the Agents screen. Each one restarts or reconnects the
// engine, so they run one at a time and never while a reply is running or being sent: the
// reply would lose its engine half way.
import { replyInProgress, useEngineStore } from '../../agents/engineStore';
import {
  deleteUserAgent,
  getUserAgent,
  installBuilderProposal,
  installSkillMarkdown,
  saveSkillMarkdown,
  saveUserAgent,
  type UserAgent,
} from '../../bridge/commands';
import { errorText } from '../../bridge/errors';
import { tr, type KeysUnder } from '../../i18n';
import { toast } from '../../base/toastStore';
import { skillFileName } from './agentLogic';

let queue: Promise<unknown> = Promise.resolve();

const T = (key: KeysUnder<'pages:agentsScreen.'>, values?: Record<string, unknown>) => tr(`pages:agentsScreen.${key}`, values);

// Runs `change` after the ones asked before it, with the engine marked as switching, and
// reconnects afterwards so the catalogue shows the change. Answers null when refused.
function serial<R>(change: () => Promise<R>): Promise<R | null> {
  const run = async (): Promise<R | null> => {
    if (replyInProgress()) {
      toast.error(T('busy'));
      return null;
    }
    useEngineStore.setState({ switching: true });
    try {
      const result = await change();
      await useEngineStore.getState().connectRetry();
      return result;
    } catch (error) {
      toast.error(errorText(error));
      return null;
    } finally {
      useEngineStore.setState({ switching: false });
    }
  };
  const next = queue.then(run, run);
  queue = next.catch(() => undefined);
  return next;
}

export async function saveAgent(agent: UserAgent, previous: string | null): Promise<boolean> {
  const done = await serial(async () => {
    await saveUserAgent(agent, previous);
    return true;
  });
  if (done) toast.success(T('saved', { name: agent.name }));
  return done === true;
}

export async function deleteAgent(name: string): Promise<boolean> {
  const done = await serial(async () => {
    await deleteUserAgent(name);
    return true;
  });
  if (done) toast.success(T('deleted', { name }));
  return done === true;
}

export async function addSkillToAgent(name: string, skill: string): Promise<boolean> {
  let agent: UserAgent;
  try {
    agent = await getUserAgent(name);
  } catch (error) {
    toast.error(errorText(error));
    return false;
  }
  if (agent.skills.includes(skill)) return true;
  return saveAgent({ ...agent, skills: [...agent.skills, skill] }, name);
}

// A pasted skill file is installed at once; anything else needs an agent to turn it into
// one, which is refused here with a sentence saying so.
export async function installSkill(text: string): Promise<string | null> {
  if (!skillFileName(text)) {
    toast.error(T('install.notSkill'));
    return null;
  }
  const name = await serial(() => installSkillMarkdown(text));
  if (name) toast.success(T('install.done', { name }));
  return name;
}

export async function saveSkillFile(location: string, content: string): Promise<boolean> {
  return (
    (await serial(async () => {
      await saveSkillMarkdown(location, content);
      return true;
    })) === true
  );
}

// Installs the builder's reviewed drafts of a folder while they still match the fingerprint
// read; answers the installed names, or null when refused.
export async function installProposal(dir: string, fingerprint: string): Promise<{ agents: string[]; skills: string[] } | null> {
  return serial(() => installBuilderProposal(dir, fingerprint));
}
