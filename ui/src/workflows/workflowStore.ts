// The workflows of the window: the saved definitions, read with the interface's own
// parsing (a file that does not parse is skipped), sorted by name.
import { create } from 'zustand';
import { listWorkflowFiles, saveWorkflowFile } from '../bridge/commands';
import { tr } from '../i18n';
import { newWorkflow, parseWorkflowText, triggerText, workflowJson, workflowSlug, type Trigger, type Workflow } from './definition';

interface WorkflowStore {
  workflows: Workflow[] | null;
  failed: boolean;
  refresh: () => Promise<Workflow[] | null>;
  upsert: (def: Workflow) => void;
}

let changes = 0;

export const useWorkflowStore = create<WorkflowStore>((set, get) => ({
  workflows: null,
  failed: false,
  refresh: async () => {
    for (;;) {
      const seen = changes;
      let texts: string[];
      try {
        texts = await listWorkflowFiles();
      } catch {
        set({ failed: true });
        return null;
      }
      // An upsert while the list was read would be lost under an older list: read again.
      if (seen !== changes) continue;
      const list = texts.map(parseWorkflowText).filter((w): w is Workflow => w !== null);
      list.sort((a, b) => a.name.localeCompare(b.name));
      set({ workflows: list, failed: false });
      return list;
    }
  },
  upsert: (def) => {
    changes++;
    const list = get().workflows;
    if (!list) return;
    const at = list.findIndex((w) => w.id === def.id);
    set({ workflows: at < 0 ? [...list, def] : list.map((w, i) => (i === at ? def : w)) });
  },
}));

const randomHex = () => (globalThis.crypto?.randomUUID?.() ?? Math.random().toString(16).slice(2)).replace(/-/g, '').slice(0, 6);

// Makes and saves a new empty workflow; the caller opens it.
export async function createWorkflow(name = tr('pages:workflows.untitled')): Promise<Workflow> {
  const def = newWorkflow(name, workflowSlug(name, randomHex()));
  await saveWorkflowFile(def.id, workflowJson(def));
  useWorkflowStore.getState().upsert(def);
  return def;
}

export function describeTrigger(trigger: Trigger, language: string): string {
  return triggerText(trigger, language, {
    manual: tr('pages:workflows.trigger.manual'),
    daily: (time) => tr('pages:workflows.trigger.daily', { time }),
    weekdays: (time) => tr('pages:workflows.trigger.weekdays', { time }),
    days: (days, time) => tr('pages:workflows.trigger.days', { days, time }),
  });
}
