// The conversation pane's texts: thread, composer, queue card and the pane itself, in
// all seven languages. Keys live under session.lc.
import type { CataloguePart } from './part';

const conversation: CataloguePart = {
  en: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_one": "{{n}} credit",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_one": "{{count}} step",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_one": "Rolling back to just before it discards {{count}} message and clears the problem.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_one": "Reviewer · {{count}} finding",
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_one": "ran a command",
          "ran_other": "ran {{count}} commands",
          "created_one": "created a file",
          "created_other": "created {{count}} files",
          "edited_one": "edited a file",
          "edited_other": "edited {{count}} files",
          "read_one": "read a file",
          "read_other": "read {{count}} files",
          "searched_one": "ran a search",
          "searched_other": "ran {{count}} searches",
          "listed_one": "listed files",
          "listed_other": "listed files",
          "fetched_one": "fetched a page",
          "fetched_other": "fetched {{count}} pages",
          "other_one": "ran a step",
          "other_other": "ran {{count}} steps",
          "failed_one": "{{count}} failed",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_one": "{{count}} second",
          "s_other": "{{count}} seconds",
          "m_one": "{{count}} minute",
          "m_other": "{{count}} minutes",
          "h_one": "{{count}} hour",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_one": "step {{count}}",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  "zh-Hans": {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_other": "ran {{count}} commands",
          "created_other": "created {{count}} files",
          "edited_other": "edited {{count}} files",
          "read_other": "read {{count}} files",
          "searched_other": "ran {{count}} searches",
          "listed_other": "listed files",
          "fetched_other": "fetched {{count}} pages",
          "other_other": "ran {{count}} steps",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_other": "{{count}} seconds",
          "m_other": "{{count}} minutes",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  ja: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_other": "ran {{count}} commands",
          "created_other": "created {{count}} files",
          "edited_other": "edited {{count}} files",
          "read_other": "read {{count}} files",
          "searched_other": "ran {{count}} searches",
          "listed_other": "listed files",
          "fetched_other": "fetched {{count}} pages",
          "other_other": "ran {{count}} steps",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_other": "{{count}} seconds",
          "m_other": "{{count}} minutes",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  es: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_one": "{{n}} credit",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_one": "{{count}} step",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_one": "Rolling back to just before it discards {{count}} message and clears the problem.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_one": "Reviewer · {{count}} finding",
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_one": "ran a command",
          "ran_other": "ran {{count}} commands",
          "created_one": "created a file",
          "created_other": "created {{count}} files",
          "edited_one": "edited a file",
          "edited_other": "edited {{count}} files",
          "read_one": "read a file",
          "read_other": "read {{count}} files",
          "searched_one": "ran a search",
          "searched_other": "ran {{count}} searches",
          "listed_one": "listed files",
          "listed_other": "listed files",
          "fetched_one": "fetched a page",
          "fetched_other": "fetched {{count}} pages",
          "other_one": "ran a step",
          "other_other": "ran {{count}} steps",
          "failed_one": "{{count}} failed",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_one": "{{count}} second",
          "s_other": "{{count}} seconds",
          "m_one": "{{count}} minute",
          "m_other": "{{count}} minutes",
          "h_one": "{{count}} hour",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_one": "step {{count}}",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  de: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_one": "{{n}} credit",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_one": "{{count}} step",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_one": "Rolling back to just before it discards {{count}} message and clears the problem.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_one": "Reviewer · {{count}} finding",
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_one": "ran a command",
          "ran_other": "ran {{count}} commands",
          "created_one": "created a file",
          "created_other": "created {{count}} files",
          "edited_one": "edited a file",
          "edited_other": "edited {{count}} files",
          "read_one": "read a file",
          "read_other": "read {{count}} files",
          "searched_one": "ran a search",
          "searched_other": "ran {{count}} searches",
          "listed_one": "listed files",
          "listed_other": "listed files",
          "fetched_one": "fetched a page",
          "fetched_other": "fetched {{count}} pages",
          "other_one": "ran a step",
          "other_other": "ran {{count}} steps",
          "failed_one": "{{count}} failed",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_one": "{{count}} second",
          "s_other": "{{count}} seconds",
          "m_one": "{{count}} minute",
          "m_other": "{{count}} minutes",
          "h_one": "{{count}} hour",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_one": "step {{count}}",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  fr: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_one": "{{n}} credit",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_one": "{{count}} step",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_one": "Rolling back to just before it discards {{count}} message and clears the problem.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_one": "Reviewer · {{count}} finding",
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_one": "ran a command",
          "ran_other": "ran {{count}} commands",
          "created_one": "created a file",
          "created_other": "created {{count}} files",
          "edited_one": "edited a file",
          "edited_other": "edited {{count}} files",
          "read_one": "read a file",
          "read_other": "read {{count}} files",
          "searched_one": "ran a search",
          "searched_other": "ran {{count}} searches",
          "listed_one": "listed files",
          "listed_other": "listed files",
          "fetched_one": "fetched a page",
          "fetched_other": "fetched {{count}} pages",
          "other_one": "ran a step",
          "other_other": "ran {{count}} steps",
          "failed_one": "{{count}} failed",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_one": "{{count}} second",
          "s_other": "{{count}} seconds",
          "m_one": "{{count}} minute",
          "m_other": "{{count}} minutes",
          "h_one": "{{count}} hour",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_one": "step {{count}}",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
  ko: {
    session: {
      lc: {
        "askedBy": "Asked by {{origin}}",
        "cancel": "Cancel",
        "send": "Send",
        "edit": "Edit",
        "revert": "Revert",
        "retry": "Retry",
        "open": "Open",
        "copy": "Copy",
        "copied": "Copied",
        "copyFailed": "Could not copy to the clipboard.",
        "helpful": "Helpful",
        "notHelpful": "Not helpful",
        "durationTip": "How long this reply took",
        "costTip": "What this turn cost",
        "creditsTip": "What this reply cost in Quamor credits: every step of the agent and of its subagents",
        "credits_other": "{{n}} credits",
        "exhaustive": "Exhaustive search",
        "citation": "Check this citation: {{ids}} was not found in this turn's literature results.",
        "citationShow": "Show unverified answer",
        "took": "Took {{duration}}",
        "worked": "Worked",
        "steps_other": "{{count}} steps",
        "greeting": "Ready when you are.",
        "discard": {
          "title": "Discard everything after this?",
          "body": "This rolls the conversation back to this message and discards it and every message after it, along with the file changes those turns made. This can't be undone.",
          "edit": "Edit & resend",
          "revert": "Revert here"
        },
        "compaction": {
          "pill": "Context compacted",
          "auto": "The runtime summarized the earlier turns to stay inside this model's context window, and the conversation continued here.",
          "manual": "You asked the runtime to summarize the earlier turns; the conversation continued here.",
          "overflow": "It happened because the context had already filled up.",
          "when": "When: {{time}}",
          "kept": "The full original conversation is still stored locally."
        },
        "repair": {
          "text-missing": "One saved message in this conversation has no text where the model's format requires it — usually a reply cut short the instant it began.",
          "tool-result-missing": "A saved {{tool}} step is missing the result it reported.",
          "tool-error-missing": "A saved {{tool}} step failed without recording why.",
          "tool-call-id-missing": "A saved tool step lost the id that pairs it with its result.",
          "none": "This conversation can no longer be sent to the model, and we could not identify which saved message is responsible.",
          "drops_other": "Rolling back to just before it discards {{count}} messages and clears the problem.",
          "button": "Repair conversation",
          "none2": "There is no earlier point to roll back to, so this conversation cannot be repaired — start a new one. Nothing is deleted; you can still read and export this one."
        },
        "review": {
          "title_other": "Reviewer · {{count}} findings"
        },
        "stall": {
          "keep": "Keep waiting",
          "stop": "Stop turn"
        },
        "tool": {
          "openSubagent": "Open this subagent in the panel"
        },
        "status": {
          "pending": "Pending",
          "running": "Running",
          "waiting": "Waiting",
          "success": "Success",
          "warning": "Warning",
          "failed": "Failed"
        },
        "phrase": {
          "ran_other": "ran {{count}} commands",
          "created_other": "created {{count}} files",
          "edited_other": "edited {{count}} files",
          "read_other": "read {{count}} files",
          "searched_other": "ran {{count}} searches",
          "listed_other": "listed files",
          "fetched_other": "fetched {{count}} pages",
          "other_other": "ran {{count}} steps",
          "failed_other": "{{count}} failed"
        },
        "unit": {
          "s_other": "{{count}} seconds",
          "m_other": "{{count}} minutes",
          "h_other": "{{count}} hours"
        },
        "cmd": {
          "new": "Clear chat context in this folder",
          "clear": "Same as /new; files stay in this folder"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Ask anything, / for commands, ! for the shell",
          "connectToChat": "Connect to chat",
          "addToQueue": "Add to queue",
          "argsPlaceholder": "Arguments (optional) — Enter to run",
          "chipTip": "Runs this command — type arguments, or press Backspace to edit the name",
          "removeCommand": "Remove command",
          "commands": "Commands",
          "mustWait": "Shell commands and slash commands must wait until the current turn and queue finish.",
          "noFolder": "The folder for this mode is unavailable. Try again when the connection is ready.",
          "pasteFailed": "Could not save paste: {{message}}",
          "preview": "Preview {{name}}",
          "removeFile": "Remove {{name}}",
          "shellPlaceholder": "Run a shell command in the workspace folder",
          "shellTip": "Runs directly in the session's workspace folder",
          "stop": "Stop",
          "stopTip": "Interrupt this turn (Esc)"
        },
        "header": {
          "connect": "Connect",
          "engine": "OpenCode · {{status}}",
          "newSession": "New session",
          "rename": "Rename session",
          "untitled": "Untitled session"
        },
        "engineStatus": {
          "ready": "ready",
          "connecting": "connecting",
          "error": "error",
          "offline": "offline"
        },
        "menu": {
          "label": "Session actions",
          "find": "Find…",
          "rename": "Rename session…",
          "reveal": "Reveal working folder",
          "splitRight": "Split right",
          "splitDown": "Split down",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "The agent asks permission:",
          "browser": "browser",
          "reject": "Reject",
          "always": "Always allow",
          "once": "Allow once"
        },
        "question": {
          "title": "The agent needs your input",
          "skip": "Skip",
          "submit": "Submit",
          "other": "Something else…",
          "ownAnswer": "Or type your own answer…"
        },
        "queue": {
          "section": "Instruction queue",
          "running": "Runs after the current turn",
          "paused": "Paused · resume when ready",
          "pause": "Pause queue",
          "resume": "Resume queue",
          "refresh": "Refresh queue",
          "edit": "Edit instruction",
          "remove": "Remove instruction",
          "cancelEdit": "Cancel edit",
          "save": "Save",
          "delegated": "Delegated instruction",
          "report": "Agent report",
          "manage": "Manage this instruction with the delegation controls.",
          "state": {
            "inProgress": "In progress",
            "check": "Check delivery",
            "notSent": "Not sent",
            "waiting": "Waiting"
          },
          "uncertain": "Delivery is uncertain. Check the conversation before resending; the instruction may already have run.",
          "failed": "This instruction was not sent. Check the connection and account, then retry.",
          "resendChecked": "Resend after checking",
          "markReceived": "Mark as received",
          "noFolder": "This conversation has no folder yet, so the instruction cannot be queued. Try again in a moment."
        },
        "runtime": {
          "title": "OpenCode runtime",
          "body": "The desktop app runs a bundled OpenCode automatically. In the browser, start one with",
          "andConnect": "and connect.",
          "starting": "Starting the local runtime…",
          "startingBody": "The bundled agent runtime is coming up. It connects on its own as soon as it is ready."
        },
        "selection": {
          "quote": "Quote",
          "explain": "Explain",
          "save": "Save to memory",
          "explainPrompt": "Explain this part in more detail.",
          "savedGlobal": "Saved to global memory"
        },
        "statusLine": {
          "paused": "Paused — the agent needs your answer below",
          "retry": "Provider error — retrying (attempt {{attempt}})",
          "limit": "Provider limit reached — waiting will not help",
          "starting": "Starting the session in its folder…",
          "working": "Working…",
          "step_other": "step {{count}}"
        },
        "starters": {
          "title": "Start with…",
          "demo": {
            "title": "Run a demo analysis, end to end",
            "body": "Simulate a dataset, fit a model, and produce a figure and a traceable report."
          },
          "analyze": {
            "title": "Analyze my data",
            "body": "Point the agent at a file you added; get figures and a report back."
          },
          "audit": {
            "title": "Audit a report for traceability",
            "body": "Check citations, unsourced numbers, and figure-versus-code consistency."
          }
        }
      },
    },
  },
};

export default conversation;
