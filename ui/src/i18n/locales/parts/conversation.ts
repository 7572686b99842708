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
          "stopTip": "Interrupt this turn (Esc)",
          "addFiles": "Add files",
          "addFilesTip": "Add local files to the workspace",
          "addFailed": "Could not add files: {{message}}"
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
        },
        "delegation": {
          "title": "Delegate to {{agent}}?",
          "readOnly": "Read only",
          "inputs": "Inputs: {{files}}",
          "accountUnavailable": "Account unavailable",
          "accountDefault": "Account default",
          "delegate": "Delegate",
          "decline": "Decline",
          "saveFailed": "Could not save this decision: {{detail}}",
          "viewAgents_one": "View agent",
          "viewAgents_other": "View {{count}} agents",
          "resume": "Resume delegation",
          "stop": "Stop delegation",
          "uncertain": "Interrupted work has an uncertain result. Inspect its conversation and files before requesting new work. Nothing was restarted."
        },
        "inbox": {
          "title": "Inbox",
          "markAllRead": "Mark all as read",
          "empty": "No notifications or tasks in progress.",
          "kind": {
            "working": "Working",
            "waiting": "Waiting for you",
            "attention": "Queue needs attention",
            "finished": "Finished"
          }
        }
      },
    },
  },
  "zh-Hans": {
    session: {
      lc: {
        "askedBy": "由 {{origin}} 提问",
        "cancel": "取消",
        "send": "发送",
        "edit": "编辑",
        "revert": "回退",
        "retry": "重试",
        "open": "打开",
        "copy": "复制",
        "copied": "已复制",
        "copyFailed": "无法复制到剪贴板。",
        "helpful": "有帮助",
        "notHelpful": "没有帮助",
        "durationTip": "此回复用时",
        "costTip": "此轮的费用",
        "creditsTip": "此回复消耗的 Quamor 点数：智能体及其子智能体的每一步",
        "credits_other": "{{n}} 点",
        "exhaustive": "穷尽检索",
        "citation": "请核对此引用：在本轮的文献检索结果中未找到 {{ids}}。",
        "citationShow": "显示未核实的回答",
        "took": "用时 {{duration}}",
        "worked": "已完成工作",
        "steps_other": "{{count}} 步",
        "greeting": "随时可以开始。",
        "discard": {
          "title": "丢弃此后的所有内容？",
          "body": "这会将对话回退到此消息，并丢弃它及其后的所有消息，以及这些轮次所做的文件更改。此操作无法撤销。",
          "edit": "编辑并重新发送",
          "revert": "回退到此处"
        },
        "compaction": {
          "pill": "上下文已压缩",
          "auto": "运行时总结了之前的轮次以保持在此模型的上下文窗口内，对话从这里继续。",
          "manual": "你要求运行时总结之前的轮次；对话从这里继续。",
          "overflow": "这是因为上下文已经满了。",
          "when": "时间：{{time}}",
          "kept": "完整的原始对话仍保存在本地。"
        },
        "repair": {
          "text-missing": "此对话中有一条已保存的消息在模型格式要求有文本的地方没有文本——通常是刚开始就被截断的回复。",
          "tool-result-missing": "一个已保存的 {{tool}} 步骤缺少它报告的结果。",
          "tool-error-missing": "一个已保存的 {{tool}} 步骤失败了，但没有记录原因。",
          "tool-call-id-missing": "一个已保存的工具步骤丢失了将其与结果配对的 ID。",
          "none": "此对话已无法发送给模型，我们也无法确定是哪条已保存的消息造成的。",
          "drops_other": "回退到它之前会丢弃 {{count}} 条消息并解决此问题。",
          "button": "修复对话",
          "none2": "没有更早的回退点，因此无法修复此对话——请开始新的对话。不会删除任何内容；你仍可阅读和导出此对话。"
        },
        "review": {
          "title_other": "审阅 · {{count}} 项发现"
        },
        "stall": {
          "keep": "继续等待",
          "stop": "停止本轮"
        },
        "tool": {
          "openSubagent": "在面板中打开此子智能体"
        },
        "status": {
          "pending": "待处理",
          "running": "运行中",
          "waiting": "等待中",
          "success": "成功",
          "warning": "警告",
          "failed": "失败"
        },
        "phrase": {
          "ran_other": "运行了 {{count}} 条命令",
          "created_other": "创建了 {{count}} 个文件",
          "edited_other": "编辑了 {{count}} 个文件",
          "read_other": "读取了 {{count}} 个文件",
          "searched_other": "进行了 {{count}} 次搜索",
          "listed_other": "列出了文件",
          "fetched_other": "获取了 {{count}} 个页面",
          "other_other": "执行了 {{count}} 个步骤",
          "failed_other": "{{count}} 个失败"
        },
        "unit": {
          "s_other": "{{count}} 秒",
          "m_other": "{{count}} 分钟",
          "h_other": "{{count}} 小时"
        },
        "cmd": {
          "new": "清除此文件夹中的聊天上下文",
          "clear": "与 /new 相同；文件保留在此文件夹中"
        },
        "composer": {
          "label": "消息",
          "placeholder": "随便问，/ 调用命令，! 运行 shell",
          "connectToChat": "连接后即可聊天",
          "addToQueue": "加入队列",
          "argsPlaceholder": "参数（可选）— 按 Enter 运行",
          "chipTip": "运行此命令——输入参数，或按 Backspace 编辑名称",
          "removeCommand": "移除命令",
          "commands": "命令",
          "mustWait": "Shell 命令和斜杠命令必须等当前轮次和队列完成后才能运行。",
          "noFolder": "此模式的文件夹不可用。请在连接就绪后重试。",
          "pasteFailed": "无法保存粘贴内容：{{message}}",
          "preview": "预览 {{name}}",
          "removeFile": "移除 {{name}}",
          "shellPlaceholder": "在工作文件夹中运行 shell 命令",
          "shellTip": "直接在会话的工作文件夹中运行",
          "stop": "停止",
          "stopTip": "中断本轮 (Esc)",
          "addFiles": "添加文件",
          "addFilesTip": "将本地文件添加到工作区",
          "addFailed": "无法添加文件：{{message}}"
        },
        "header": {
          "connect": "连接",
          "engine": "OpenCode · {{status}}",
          "newSession": "新会话",
          "rename": "重命名会话",
          "untitled": "未命名会话"
        },
        "engineStatus": {
          "ready": "就绪",
          "connecting": "连接中",
          "error": "错误",
          "offline": "离线"
        },
        "menu": {
          "label": "会话操作",
          "find": "查找…",
          "rename": "重命名会话…",
          "reveal": "显示工作文件夹",
          "splitRight": "向右拆分",
          "splitDown": "向下拆分",
          "session": "会话",
          "terminal": "终端"
        },
        "permission": {
          "title": "智能体请求权限：",
          "browser": "浏览器",
          "reject": "拒绝",
          "always": "始终允许",
          "once": "允许一次"
        },
        "question": {
          "title": "智能体需要你的输入",
          "skip": "跳过",
          "submit": "提交",
          "other": "其他…",
          "ownAnswer": "或输入你自己的回答…"
        },
        "queue": {
          "section": "指令队列",
          "running": "在当前轮次之后运行",
          "paused": "已暂停 · 准备好后继续",
          "pause": "暂停队列",
          "resume": "继续队列",
          "refresh": "刷新队列",
          "edit": "编辑指令",
          "remove": "移除指令",
          "cancelEdit": "取消编辑",
          "save": "保存",
          "delegated": "委派的指令",
          "report": "智能体报告",
          "manage": "请用委派控件管理此指令。",
          "state": {
            "inProgress": "进行中",
            "check": "检查送达",
            "notSent": "未发送",
            "waiting": "等待中"
          },
          "uncertain": "送达情况不确定。重新发送前请先检查对话；该指令可能已经执行。",
          "failed": "此指令未发送。请检查连接和账户后重试。",
          "resendChecked": "检查后重新发送",
          "markReceived": "标记为已收到",
          "noFolder": "此对话还没有文件夹，因此无法将指令加入队列。请稍后重试。"
        },
        "runtime": {
          "title": "OpenCode 运行时",
          "body": "桌面应用会自动运行内置的 OpenCode。在浏览器中，请用以下命令启动一个",
          "andConnect": "然后连接。",
          "starting": "正在启动本地运行时…",
          "startingBody": "内置的智能体运行时正在启动。一旦就绪会自动连接。"
        },
        "selection": {
          "quote": "引用",
          "explain": "解释",
          "save": "保存到记忆",
          "explainPrompt": "请更详细地解释这一部分。",
          "savedGlobal": "已保存到全局记忆"
        },
        "statusLine": {
          "paused": "已暂停——智能体在下方等待你的回答",
          "retry": "提供方错误——正在重试（第 {{attempt}} 次）",
          "limit": "已达到提供方限额——等待也无济于事",
          "starting": "正在其文件夹中启动会话…",
          "working": "工作中…",
          "step_other": "第 {{count}} 步"
        },
        "starters": {
          "title": "从这里开始…",
          "demo": {
            "title": "端到端运行一个演示分析",
            "body": "模拟数据集、拟合模型，并生成一张图和一份可追溯的报告。"
          },
          "analyze": {
            "title": "分析我的数据",
            "body": "让智能体处理你添加的文件，得到图表和报告。"
          },
          "audit": {
            "title": "审查报告的可追溯性",
            "body": "检查引用、无来源的数字，以及图与代码是否一致。"
          }
        },
        "delegation": {
          "title": "委派给 {{agent}}？",
          "readOnly": "只读",
          "inputs": "输入：{{files}}",
          "accountUnavailable": "账户不可用",
          "accountDefault": "账户默认",
          "delegate": "委派",
          "decline": "拒绝",
          "saveFailed": "无法保存此决定：{{detail}}",
          "viewAgents_other": "查看 {{count}} 个智能体",
          "resume": "继续委派",
          "stop": "停止委派",
          "uncertain": "被中断的工作结果不确定。请先检查其对话和文件，再请求新的工作。没有任何内容被重新启动。"
        },
        "inbox": {
          "title": "收件箱",
          "markAllRead": "全部标为已读",
          "empty": "没有通知或进行中的任务。",
          "kind": {
            "working": "工作中",
            "waiting": "等待你的回应",
            "attention": "队列需要处理",
            "finished": "已完成"
          }
        }
      },
    },
  },
  ja: {
    session: {
      lc: {
        "askedBy": "{{origin}} からの質問",
        "cancel": "キャンセル",
        "send": "送信",
        "edit": "編集",
        "revert": "巻き戻す",
        "retry": "再試行",
        "open": "開く",
        "copy": "コピー",
        "copied": "コピーしました",
        "copyFailed": "クリップボードにコピーできませんでした。",
        "helpful": "役に立った",
        "notHelpful": "役に立たなかった",
        "durationTip": "この返答にかかった時間",
        "costTip": "このターンの費用",
        "creditsTip": "この返答の Quamor クレジットでの費用：エージェントとそのサブエージェントのすべてのステップ",
        "credits_other": "{{n}} クレジット",
        "exhaustive": "網羅的検索",
        "citation": "この引用を確認してください：{{ids}} はこのターンの文献検索結果に見つかりませんでした。",
        "citationShow": "未確認の回答を表示",
        "took": "{{duration}} かかりました",
        "worked": "作業しました",
        "steps_other": "{{count}} ステップ",
        "greeting": "いつでもどうぞ。",
        "discard": {
          "title": "これ以降をすべて破棄しますか？",
          "body": "会話をこのメッセージまで巻き戻し、このメッセージとそれ以降のすべてのメッセージ、およびそれらのターンによるファイルの変更を破棄します。元に戻せません。",
          "edit": "編集して再送信",
          "revert": "ここまで巻き戻す"
        },
        "compaction": {
          "pill": "コンテキストを圧縮しました",
          "auto": "このモデルのコンテキストウィンドウに収めるため、ランタイムが以前のターンを要約し、会話はここから続きました。",
          "manual": "ランタイムに以前のターンの要約を依頼し、会話はここから続きました。",
          "overflow": "コンテキストがすでにいっぱいだったためです。",
          "when": "日時：{{time}}",
          "kept": "元の会話の全文は引き続きローカルに保存されています。"
        },
        "repair": {
          "text-missing": "この会話の保存済みメッセージの一つに、モデルの形式が求めるテキストがありません。多くは開始直後に途切れた返答です。",
          "tool-result-missing": "保存済みの {{tool}} ステップに、報告された結果がありません。",
          "tool-error-missing": "保存済みの {{tool}} ステップが理由を記録せずに失敗しました。",
          "tool-call-id-missing": "保存済みのツールステップが、結果と対応づける ID を失いました。",
          "none": "この会話はもうモデルに送信できず、原因となった保存済みメッセージを特定できませんでした。",
          "drops_other": "直前まで巻き戻すと {{count}} 件のメッセージが破棄され、問題が解消します。",
          "button": "会話を修復",
          "none2": "巻き戻せる以前の時点がないため、この会話は修復できません。新しい会話を始めてください。何も削除されません。この会話は引き続き閲覧・書き出しできます。"
        },
        "review": {
          "title_other": "レビュー · {{count}} 件の指摘"
        },
        "stall": {
          "keep": "待ち続ける",
          "stop": "ターンを停止"
        },
        "tool": {
          "openSubagent": "このサブエージェントをパネルで開く"
        },
        "status": {
          "pending": "保留中",
          "running": "実行中",
          "waiting": "待機中",
          "success": "成功",
          "warning": "警告",
          "failed": "失敗"
        },
        "phrase": {
          "ran_other": "{{count}} 件のコマンドを実行",
          "created_other": "{{count}} 件のファイルを作成",
          "edited_other": "{{count}} 件のファイルを編集",
          "read_other": "{{count}} 件のファイルを読み込み",
          "searched_other": "{{count}} 件の検索を実行",
          "listed_other": "ファイルを一覧表示",
          "fetched_other": "{{count}} ページを取得",
          "other_other": "{{count}} ステップを実行",
          "failed_other": "{{count}} 件失敗"
        },
        "unit": {
          "s_other": "{{count}} 秒",
          "m_other": "{{count}} 分",
          "h_other": "{{count}} 時間"
        },
        "cmd": {
          "new": "このフォルダーでチャットのコンテキストを消去",
          "clear": "/new と同じ。ファイルはこのフォルダーに残ります"
        },
        "composer": {
          "label": "メッセージ",
          "placeholder": "何でも聞いてください。/ でコマンド、! でシェル",
          "connectToChat": "接続してチャット",
          "addToQueue": "キューに追加",
          "argsPlaceholder": "引数（任意）— Enter で実行",
          "chipTip": "このコマンドを実行します。引数を入力するか、Backspace で名前を編集します",
          "removeCommand": "コマンドを削除",
          "commands": "コマンド",
          "mustWait": "シェルコマンドとスラッシュコマンドは、現在のターンとキューが終わるまで待つ必要があります。",
          "noFolder": "このモードのフォルダーを利用できません。接続の準備ができたら再試行してください。",
          "pasteFailed": "貼り付けを保存できませんでした：{{message}}",
          "preview": "{{name}} のプレビュー",
          "removeFile": "{{name}} を削除",
          "shellPlaceholder": "作業フォルダーでシェルコマンドを実行",
          "shellTip": "セッションの作業フォルダーで直接実行します",
          "stop": "停止",
          "stopTip": "このターンを中断 (Esc)",
          "addFiles": "ファイルを追加",
          "addFilesTip": "ローカルファイルをワークスペースに追加",
          "addFailed": "ファイルを追加できませんでした：{{message}}"
        },
        "header": {
          "connect": "接続",
          "engine": "OpenCode · {{status}}",
          "newSession": "新しいセッション",
          "rename": "セッション名を変更",
          "untitled": "無題のセッション"
        },
        "engineStatus": {
          "ready": "準備完了",
          "connecting": "接続中",
          "error": "エラー",
          "offline": "オフライン"
        },
        "menu": {
          "label": "セッションの操作",
          "find": "検索…",
          "rename": "セッション名を変更…",
          "reveal": "作業フォルダーを表示",
          "splitRight": "右に分割",
          "splitDown": "下に分割",
          "session": "セッション",
          "terminal": "ターミナル"
        },
        "permission": {
          "title": "エージェントが許可を求めています：",
          "browser": "ブラウザー",
          "reject": "拒否",
          "always": "常に許可",
          "once": "今回のみ許可"
        },
        "question": {
          "title": "エージェントがあなたの入力を必要としています",
          "skip": "スキップ",
          "submit": "送信",
          "other": "その他…",
          "ownAnswer": "または自分の回答を入力…"
        },
        "queue": {
          "section": "指示キュー",
          "running": "現在のターンの後に実行",
          "paused": "一時停止中 · 準備ができたら再開",
          "pause": "キューを一時停止",
          "resume": "キューを再開",
          "refresh": "キューを更新",
          "edit": "指示を編集",
          "remove": "指示を削除",
          "cancelEdit": "編集をキャンセル",
          "save": "保存",
          "delegated": "委任された指示",
          "report": "エージェントの報告",
          "manage": "この指示は委任の操作で管理してください。",
          "state": {
            "inProgress": "処理中",
            "check": "配信を確認",
            "notSent": "未送信",
            "waiting": "待機中"
          },
          "uncertain": "配信が不確かです。再送信の前に会話を確認してください。指示はすでに実行されている可能性があります。",
          "failed": "この指示は送信されませんでした。接続とアカウントを確認してから再試行してください。",
          "resendChecked": "確認後に再送信",
          "markReceived": "受信済みにする",
          "noFolder": "この会話にはまだフォルダーがないため、指示をキューに入れられません。少ししてから再試行してください。"
        },
        "runtime": {
          "title": "OpenCode ランタイム",
          "body": "デスクトップアプリは同梱の OpenCode を自動的に実行します。ブラウザーでは次のコマンドで起動し",
          "andConnect": "接続してください。",
          "starting": "ローカルランタイムを起動しています…",
          "startingBody": "同梱のエージェントランタイムを起動中です。準備ができしだい自動で接続します。"
        },
        "selection": {
          "quote": "引用",
          "explain": "説明",
          "save": "メモリーに保存",
          "explainPrompt": "この部分をもっと詳しく説明してください。",
          "savedGlobal": "グローバルメモリーに保存しました"
        },
        "statusLine": {
          "paused": "一時停止中 — エージェントが下であなたの回答を待っています",
          "retry": "プロバイダーエラー — 再試行中（{{attempt}} 回目）",
          "limit": "プロバイダーの上限に達しました — 待っても解決しません",
          "starting": "フォルダーでセッションを開始しています…",
          "working": "作業中…",
          "step_other": "ステップ {{count}}"
        },
        "starters": {
          "title": "はじめに…",
          "demo": {
            "title": "デモ分析を最初から最後まで",
            "body": "データセットをシミュレートし、モデルを当てはめ、図と追跡可能なレポートを作成します。"
          },
          "analyze": {
            "title": "自分のデータを分析",
            "body": "追加したファイルをエージェントに示し、図とレポートを受け取ります。"
          },
          "audit": {
            "title": "レポートの追跡可能性を監査",
            "body": "引用、出典のない数値、図とコードの整合性を確認します。"
          }
        },
        "delegation": {
          "title": "{{agent}} に委任しますか？",
          "readOnly": "読み取り専用",
          "inputs": "入力：{{files}}",
          "accountUnavailable": "アカウントを利用できません",
          "accountDefault": "アカウントの既定",
          "delegate": "委任",
          "decline": "辞退",
          "saveFailed": "この決定を保存できませんでした：{{detail}}",
          "viewAgents_other": "{{count}} 件のエージェントを表示",
          "resume": "委任を再開",
          "stop": "委任を停止",
          "uncertain": "中断された作業の結果は不確かです。新しい作業を依頼する前に、その会話とファイルを確認してください。何も再開されていません。"
        },
        "inbox": {
          "title": "受信箱",
          "markAllRead": "すべて既読にする",
          "empty": "通知や進行中のタスクはありません。",
          "kind": {
            "working": "作業中",
            "waiting": "あなたを待っています",
            "attention": "キューの確認が必要です",
            "finished": "完了"
          }
        }
      },
    },
  },
  es: {
    session: {
      lc: {
        "askedBy": "Preguntado por {{origin}}",
        "cancel": "Cancelar",
        "send": "Enviar",
        "edit": "Editar",
        "revert": "Revertir",
        "retry": "Reintentar",
        "open": "Abrir",
        "copy": "Copiar",
        "copied": "Copiado",
        "copyFailed": "No se pudo copiar al portapapeles.",
        "helpful": "Útil",
        "notHelpful": "No útil",
        "durationTip": "Cuánto tardó esta respuesta",
        "costTip": "Lo que costó este turno",
        "creditsTip": "Lo que costó esta respuesta en créditos de Quamor: cada paso del agente y de sus subagentes",
        "credits_one": "{{n}} crédito",
        "credits_other": "{{n}} créditos",
        "exhaustive": "Búsqueda exhaustiva",
        "citation": "Compruebe esta cita: {{ids}} no aparece en los resultados bibliográficos de este turno.",
        "citationShow": "Mostrar la respuesta sin verificar",
        "took": "Tardó {{duration}}",
        "worked": "Trabajó",
        "steps_one": "{{count}} paso",
        "steps_other": "{{count}} pasos",
        "greeting": "Listo cuando usted lo esté.",
        "discard": {
          "title": "¿Descartar todo lo posterior?",
          "body": "La conversación vuelve a este mensaje y lo descarta junto con todos los mensajes posteriores y los cambios de archivos de esos turnos. No se puede deshacer.",
          "edit": "Editar y reenviar",
          "revert": "Revertir aquí"
        },
        "compaction": {
          "pill": "Contexto compactado",
          "auto": "El motor resumió los turnos anteriores para no salir de la ventana de contexto de este modelo, y la conversación continuó aquí.",
          "manual": "Pidió al motor que resumiera los turnos anteriores; la conversación continuó aquí.",
          "overflow": "Ocurrió porque el contexto ya estaba lleno.",
          "when": "Cuándo: {{time}}",
          "kept": "La conversación original completa sigue guardada localmente."
        },
        "repair": {
          "text-missing": "Un mensaje guardado de esta conversación no tiene texto donde el formato del modelo lo exige; suele ser una respuesta cortada en el instante en que empezaba.",
          "tool-result-missing": "A un paso {{tool}} guardado le falta el resultado que informó.",
          "tool-error-missing": "Un paso {{tool}} guardado falló sin registrar el motivo.",
          "tool-call-id-missing": "Un paso de herramienta guardado perdió el identificador que lo une a su resultado.",
          "none": "Esta conversación ya no puede enviarse al modelo y no pudimos identificar qué mensaje guardado es el responsable.",
          "drops_one": "Volver justo antes descarta {{count}} mensaje y resuelve el problema.",
          "drops_other": "Volver justo antes descarta {{count}} mensajes y resuelve el problema.",
          "button": "Reparar la conversación",
          "none2": "No hay un punto anterior al que volver, así que esta conversación no puede repararse: empiece una nueva. No se borra nada; aún puede leer y exportar esta."
        },
        "review": {
          "title_one": "Revisor · {{count}} hallazgo",
          "title_other": "Revisor · {{count}} hallazgos"
        },
        "stall": {
          "keep": "Seguir esperando",
          "stop": "Detener el turno"
        },
        "tool": {
          "openSubagent": "Abrir este subagente en el panel"
        },
        "status": {
          "pending": "Pendiente",
          "running": "En curso",
          "waiting": "Esperando",
          "success": "Correcto",
          "warning": "Aviso",
          "failed": "Fallido"
        },
        "phrase": {
          "ran_one": "ejecutó un comando",
          "ran_other": "ejecutó {{count}} comandos",
          "created_one": "creó un archivo",
          "created_other": "creó {{count}} archivos",
          "edited_one": "editó un archivo",
          "edited_other": "editó {{count}} archivos",
          "read_one": "leyó un archivo",
          "read_other": "leyó {{count}} archivos",
          "searched_one": "hizo una búsqueda",
          "searched_other": "hizo {{count}} búsquedas",
          "listed_one": "listó archivos",
          "listed_other": "listó archivos",
          "fetched_one": "obtuvo una página",
          "fetched_other": "obtuvo {{count}} páginas",
          "other_one": "hizo un paso",
          "other_other": "hizo {{count}} pasos",
          "failed_one": "{{count}} falló",
          "failed_other": "{{count}} fallaron"
        },
        "unit": {
          "s_one": "{{count}} segundo",
          "s_other": "{{count}} segundos",
          "m_one": "{{count}} minuto",
          "m_other": "{{count}} minutos",
          "h_one": "{{count}} hora",
          "h_other": "{{count}} horas"
        },
        "cmd": {
          "new": "Borrar el contexto del chat en esta carpeta",
          "clear": "Igual que /new; los archivos se quedan en esta carpeta"
        },
        "composer": {
          "label": "Mensaje",
          "placeholder": "Pregunte lo que quiera, / para comandos, ! para la shell",
          "connectToChat": "Conectar para chatear",
          "addToQueue": "Añadir a la cola",
          "argsPlaceholder": "Argumentos (opcional) — Intro para ejecutar",
          "chipTip": "Ejecuta este comando: escriba argumentos o pulse Retroceso para editar el nombre",
          "removeCommand": "Quitar el comando",
          "commands": "Comandos",
          "mustWait": "Los comandos de shell y de barra deben esperar a que terminen el turno actual y la cola.",
          "noFolder": "La carpeta de este modo no está disponible. Inténtelo de nuevo cuando la conexión esté lista.",
          "pasteFailed": "No se pudo guardar lo pegado: {{message}}",
          "preview": "Vista previa de {{name}}",
          "removeFile": "Quitar {{name}}",
          "shellPlaceholder": "Ejecutar un comando de shell en la carpeta de trabajo",
          "shellTip": "Se ejecuta directamente en la carpeta de trabajo de la sesión",
          "stop": "Detener",
          "stopTip": "Interrumpir este turno (Esc)",
          "addFiles": "Añadir archivos",
          "addFilesTip": "Añadir archivos locales al espacio de trabajo",
          "addFailed": "No se pudieron añadir los archivos: {{message}}"
        },
        "header": {
          "connect": "Conectar",
          "engine": "OpenCode · {{status}}",
          "newSession": "Nueva sesión",
          "rename": "Renombrar la sesión",
          "untitled": "Sesión sin título"
        },
        "engineStatus": {
          "ready": "listo",
          "connecting": "conectando",
          "error": "error",
          "offline": "sin conexión"
        },
        "menu": {
          "label": "Acciones de la sesión",
          "find": "Buscar…",
          "rename": "Renombrar la sesión…",
          "reveal": "Mostrar la carpeta de trabajo",
          "splitRight": "Dividir a la derecha",
          "splitDown": "Dividir abajo",
          "session": "Sesión",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "El agente pide permiso:",
          "browser": "navegador",
          "reject": "Rechazar",
          "always": "Permitir siempre",
          "once": "Permitir una vez"
        },
        "question": {
          "title": "El agente necesita su respuesta",
          "skip": "Omitir",
          "submit": "Enviar",
          "other": "Otra cosa…",
          "ownAnswer": "O escriba su propia respuesta…"
        },
        "queue": {
          "section": "Cola de instrucciones",
          "running": "Se ejecuta tras el turno actual",
          "paused": "En pausa · reanude cuando quiera",
          "pause": "Pausar la cola",
          "resume": "Reanudar la cola",
          "refresh": "Actualizar la cola",
          "edit": "Editar la instrucción",
          "remove": "Quitar la instrucción",
          "cancelEdit": "Cancelar la edición",
          "save": "Guardar",
          "delegated": "Instrucción delegada",
          "report": "Informe del agente",
          "manage": "Gestione esta instrucción con los controles de delegación.",
          "state": {
            "inProgress": "En curso",
            "check": "Comprobar la entrega",
            "notSent": "No enviada",
            "waiting": "En espera"
          },
          "uncertain": "La entrega es incierta. Revise la conversación antes de reenviar; puede que la instrucción ya se haya ejecutado.",
          "failed": "Esta instrucción no se envió. Compruebe la conexión y la cuenta y vuelva a intentarlo.",
          "resendChecked": "Reenviar tras comprobar",
          "markReceived": "Marcar como recibida",
          "noFolder": "Esta conversación aún no tiene carpeta, así que la instrucción no puede ponerse en cola. Inténtelo en un momento."
        },
        "runtime": {
          "title": "Motor OpenCode",
          "body": "La aplicación de escritorio ejecuta automáticamente un OpenCode incluido. En el navegador, inicie uno con",
          "andConnect": "y conéctese.",
          "starting": "Iniciando el motor local…",
          "startingBody": "El motor de agentes incluido está arrancando. Se conecta solo en cuanto esté listo."
        },
        "selection": {
          "quote": "Citar",
          "explain": "Explicar",
          "save": "Guardar en la memoria",
          "explainPrompt": "Explica esta parte con más detalle.",
          "savedGlobal": "Guardado en la memoria global"
        },
        "statusLine": {
          "paused": "En pausa: el agente necesita su respuesta abajo",
          "retry": "Error del proveedor: reintentando (intento {{attempt}})",
          "limit": "Límite del proveedor alcanzado: esperar no servirá",
          "starting": "Iniciando la sesión en su carpeta…",
          "working": "Trabajando…",
          "step_one": "paso {{count}}",
          "step_other": "paso {{count}}"
        },
        "starters": {
          "title": "Empezar con…",
          "demo": {
            "title": "Un análisis de demostración de principio a fin",
            "body": "Simular un conjunto de datos, ajustar un modelo y producir una figura y un informe trazable."
          },
          "analyze": {
            "title": "Analizar mis datos",
            "body": "Indique al agente un archivo que haya añadido; reciba figuras y un informe."
          },
          "audit": {
            "title": "Auditar la trazabilidad de un informe",
            "body": "Comprobar citas, cifras sin fuente y la coherencia entre figuras y código."
          }
        },
        "delegation": {
          "title": "¿Delegar en {{agent}}?",
          "readOnly": "Solo lectura",
          "inputs": "Entradas: {{files}}",
          "accountUnavailable": "Cuenta no disponible",
          "accountDefault": "Predeterminado de la cuenta",
          "delegate": "Delegar",
          "decline": "Rechazar",
          "saveFailed": "No se pudo guardar esta decisión: {{detail}}",
          "viewAgents_one": "Ver el agente",
          "viewAgents_other": "Ver {{count}} agentes",
          "resume": "Reanudar la delegación",
          "stop": "Detener la delegación",
          "uncertain": "El trabajo interrumpido tiene un resultado incierto. Revise su conversación y sus archivos antes de pedir trabajo nuevo. No se reinició nada."
        },
        "inbox": {
          "title": "Bandeja de entrada",
          "markAllRead": "Marcar todo como leído",
          "empty": "No hay notificaciones ni tareas en curso.",
          "kind": {
            "working": "Trabajando",
            "waiting": "Le espera",
            "attention": "La cola requiere atención",
            "finished": "Terminado"
          }
        }
      },
    },
  },
  de: {
    session: {
      lc: {
        "askedBy": "Gefragt von {{origin}}",
        "cancel": "Abbrechen",
        "send": "Senden",
        "edit": "Bearbeiten",
        "revert": "Zurücksetzen",
        "retry": "Erneut versuchen",
        "open": "Öffnen",
        "copy": "Kopieren",
        "copied": "Kopiert",
        "copyFailed": "Konnte nicht in die Zwischenablage kopieren.",
        "helpful": "Hilfreich",
        "notHelpful": "Nicht hilfreich",
        "durationTip": "Wie lange diese Antwort gedauert hat",
        "costTip": "Was dieser Durchgang gekostet hat",
        "creditsTip": "Was diese Antwort in Quamor-Credits gekostet hat: jeder Schritt des Agenten und seiner Subagenten",
        "credits_one": "{{n}} Credit",
        "credits_other": "{{n}} Credits",
        "exhaustive": "Erschöpfende Suche",
        "citation": "Prüfen Sie dieses Zitat: {{ids}} wurde in den Literaturergebnissen dieses Durchgangs nicht gefunden.",
        "citationShow": "Ungeprüfte Antwort anzeigen",
        "took": "Dauerte {{duration}}",
        "worked": "Gearbeitet",
        "steps_one": "{{count}} Schritt",
        "steps_other": "{{count}} Schritte",
        "greeting": "Bereit, wenn Sie es sind.",
        "discard": {
          "title": "Alles danach verwerfen?",
          "body": "Dies setzt die Unterhaltung auf diese Nachricht zurück und verwirft sie und jede spätere Nachricht, samt den Dateiänderungen dieser Durchgänge. Das lässt sich nicht rückgängig machen.",
          "edit": "Bearbeiten & erneut senden",
          "revert": "Hierher zurücksetzen"
        },
        "compaction": {
          "pill": "Kontext verdichtet",
          "auto": "Die Laufzeit hat die früheren Durchgänge zusammengefasst, um im Kontextfenster dieses Modells zu bleiben, und die Unterhaltung ging hier weiter.",
          "manual": "Sie haben die Laufzeit gebeten, die früheren Durchgänge zusammenzufassen; die Unterhaltung ging hier weiter.",
          "overflow": "Es geschah, weil der Kontext bereits voll war.",
          "when": "Wann: {{time}}",
          "kept": "Die vollständige ursprüngliche Unterhaltung ist weiterhin lokal gespeichert."
        },
        "repair": {
          "text-missing": "Eine gespeicherte Nachricht dieser Unterhaltung hat keinen Text, wo das Format des Modells einen verlangt – meist eine Antwort, die im Moment ihres Beginns abbrach.",
          "tool-result-missing": "Einem gespeicherten {{tool}}-Schritt fehlt das gemeldete Ergebnis.",
          "tool-error-missing": "Ein gespeicherter {{tool}}-Schritt schlug fehl, ohne den Grund festzuhalten.",
          "tool-call-id-missing": "Ein gespeicherter Werkzeugschritt hat die Kennung verloren, die ihn mit seinem Ergebnis verbindet.",
          "none": "Diese Unterhaltung kann nicht mehr an das Modell gesendet werden, und wir konnten nicht feststellen, welche gespeicherte Nachricht dafür verantwortlich ist.",
          "drops_one": "Das Zurücksetzen bis kurz davor verwirft {{count}} Nachricht und behebt das Problem.",
          "drops_other": "Das Zurücksetzen bis kurz davor verwirft {{count}} Nachrichten und behebt das Problem.",
          "button": "Unterhaltung reparieren",
          "none2": "Es gibt keinen früheren Punkt zum Zurücksetzen, daher kann diese Unterhaltung nicht repariert werden – beginnen Sie eine neue. Nichts wird gelöscht; Sie können diese weiterhin lesen und exportieren."
        },
        "review": {
          "title_one": "Prüfer · {{count}} Befund",
          "title_other": "Prüfer · {{count}} Befunde"
        },
        "stall": {
          "keep": "Weiter warten",
          "stop": "Durchgang stoppen"
        },
        "tool": {
          "openSubagent": "Diesen Subagenten im Bereich öffnen"
        },
        "status": {
          "pending": "Ausstehend",
          "running": "Läuft",
          "waiting": "Wartet",
          "success": "Erfolgreich",
          "warning": "Warnung",
          "failed": "Fehlgeschlagen"
        },
        "phrase": {
          "ran_one": "einen Befehl ausgeführt",
          "ran_other": "{{count}} Befehle ausgeführt",
          "created_one": "eine Datei erstellt",
          "created_other": "{{count}} Dateien erstellt",
          "edited_one": "eine Datei bearbeitet",
          "edited_other": "{{count}} Dateien bearbeitet",
          "read_one": "eine Datei gelesen",
          "read_other": "{{count}} Dateien gelesen",
          "searched_one": "eine Suche ausgeführt",
          "searched_other": "{{count}} Suchen ausgeführt",
          "listed_one": "Dateien aufgelistet",
          "listed_other": "Dateien aufgelistet",
          "fetched_one": "eine Seite abgerufen",
          "fetched_other": "{{count}} Seiten abgerufen",
          "other_one": "einen Schritt ausgeführt",
          "other_other": "{{count}} Schritte ausgeführt",
          "failed_one": "{{count}} fehlgeschlagen",
          "failed_other": "{{count}} fehlgeschlagen"
        },
        "unit": {
          "s_one": "{{count}} Sekunde",
          "s_other": "{{count}} Sekunden",
          "m_one": "{{count}} Minute",
          "m_other": "{{count}} Minuten",
          "h_one": "{{count}} Stunde",
          "h_other": "{{count}} Stunden"
        },
        "cmd": {
          "new": "Chat-Kontext in diesem Ordner leeren",
          "clear": "Wie /new; Dateien bleiben in diesem Ordner"
        },
        "composer": {
          "label": "Nachricht",
          "placeholder": "Fragen Sie etwas, / für Befehle, ! für die Shell",
          "connectToChat": "Zum Chatten verbinden",
          "addToQueue": "Zur Warteschlange",
          "argsPlaceholder": "Argumente (optional) – Eingabe zum Ausführen",
          "chipTip": "Führt diesen Befehl aus – Argumente eingeben oder Rücktaste drücken, um den Namen zu bearbeiten",
          "removeCommand": "Befehl entfernen",
          "commands": "Befehle",
          "mustWait": "Shell- und Slash-Befehle müssen warten, bis der aktuelle Durchgang und die Warteschlange fertig sind.",
          "noFolder": "Der Ordner für diesen Modus ist nicht verfügbar. Versuchen Sie es erneut, wenn die Verbindung bereit ist.",
          "pasteFailed": "Einfügen konnte nicht gespeichert werden: {{message}}",
          "preview": "Vorschau von {{name}}",
          "removeFile": "{{name}} entfernen",
          "shellPlaceholder": "Einen Shell-Befehl im Arbeitsordner ausführen",
          "shellTip": "Läuft direkt im Arbeitsordner der Sitzung",
          "stop": "Stopp",
          "stopTip": "Diesen Durchgang unterbrechen (Esc)",
          "addFiles": "Dateien hinzufügen",
          "addFilesTip": "Lokale Dateien zum Arbeitsbereich hinzufügen",
          "addFailed": "Dateien konnten nicht hinzugefügt werden: {{message}}"
        },
        "header": {
          "connect": "Verbinden",
          "engine": "OpenCode · {{status}}",
          "newSession": "Neue Sitzung",
          "rename": "Sitzung umbenennen",
          "untitled": "Unbenannte Sitzung"
        },
        "engineStatus": {
          "ready": "bereit",
          "connecting": "verbindet",
          "error": "Fehler",
          "offline": "offline"
        },
        "menu": {
          "label": "Sitzungsaktionen",
          "find": "Suchen…",
          "rename": "Sitzung umbenennen…",
          "reveal": "Arbeitsordner anzeigen",
          "splitRight": "Rechts teilen",
          "splitDown": "Unten teilen",
          "session": "Sitzung",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "Der Agent bittet um Erlaubnis:",
          "browser": "Browser",
          "reject": "Ablehnen",
          "always": "Immer erlauben",
          "once": "Einmal erlauben"
        },
        "question": {
          "title": "Der Agent braucht Ihre Eingabe",
          "skip": "Überspringen",
          "submit": "Absenden",
          "other": "Etwas anderes…",
          "ownAnswer": "Oder geben Sie Ihre eigene Antwort ein…"
        },
        "queue": {
          "section": "Anweisungswarteschlange",
          "running": "Läuft nach dem aktuellen Durchgang",
          "paused": "Pausiert · fortsetzen, wenn bereit",
          "pause": "Warteschlange pausieren",
          "resume": "Warteschlange fortsetzen",
          "refresh": "Warteschlange aktualisieren",
          "edit": "Anweisung bearbeiten",
          "remove": "Anweisung entfernen",
          "cancelEdit": "Bearbeiten abbrechen",
          "save": "Speichern",
          "delegated": "Delegierte Anweisung",
          "report": "Agentenbericht",
          "manage": "Verwalten Sie diese Anweisung mit den Delegationssteuerungen.",
          "state": {
            "inProgress": "In Arbeit",
            "check": "Zustellung prüfen",
            "notSent": "Nicht gesendet",
            "waiting": "Wartet"
          },
          "uncertain": "Die Zustellung ist ungewiss. Prüfen Sie die Unterhaltung vor dem erneuten Senden; die Anweisung wurde vielleicht schon ausgeführt.",
          "failed": "Diese Anweisung wurde nicht gesendet. Prüfen Sie Verbindung und Konto und versuchen Sie es erneut.",
          "resendChecked": "Nach Prüfung erneut senden",
          "markReceived": "Als empfangen markieren",
          "noFolder": "Diese Unterhaltung hat noch keinen Ordner, daher kann die Anweisung nicht eingereiht werden. Versuchen Sie es gleich noch einmal."
        },
        "runtime": {
          "title": "OpenCode-Laufzeit",
          "body": "Die Desktop-App startet ein mitgeliefertes OpenCode automatisch. Im Browser starten Sie eines mit",
          "andConnect": "und verbinden sich.",
          "starting": "Die lokale Laufzeit startet…",
          "startingBody": "Die mitgelieferte Agentenlaufzeit fährt hoch. Sie verbindet sich von selbst, sobald sie bereit ist."
        },
        "selection": {
          "quote": "Zitieren",
          "explain": "Erklären",
          "save": "Im Gedächtnis speichern",
          "explainPrompt": "Erkläre diesen Teil ausführlicher.",
          "savedGlobal": "Im globalen Gedächtnis gespeichert"
        },
        "statusLine": {
          "paused": "Pausiert – der Agent braucht unten Ihre Antwort",
          "retry": "Anbieterfehler – neuer Versuch (Versuch {{attempt}})",
          "limit": "Anbieterlimit erreicht – Warten hilft nicht",
          "starting": "Die Sitzung startet in ihrem Ordner…",
          "working": "Arbeitet…",
          "step_one": "Schritt {{count}}",
          "step_other": "Schritt {{count}}"
        },
        "starters": {
          "title": "Beginnen mit…",
          "demo": {
            "title": "Eine Demo-Analyse von Anfang bis Ende",
            "body": "Einen Datensatz simulieren, ein Modell anpassen und eine Abbildung sowie einen nachvollziehbaren Bericht erstellen."
          },
          "analyze": {
            "title": "Meine Daten analysieren",
            "body": "Zeigen Sie dem Agenten eine hinzugefügte Datei; erhalten Sie Abbildungen und einen Bericht."
          },
          "audit": {
            "title": "Einen Bericht auf Nachvollziehbarkeit prüfen",
            "body": "Zitate, Zahlen ohne Quelle und die Übereinstimmung von Abbildungen und Code prüfen."
          }
        },
        "delegation": {
          "title": "An {{agent}} delegieren?",
          "readOnly": "Nur lesen",
          "inputs": "Eingaben: {{files}}",
          "accountUnavailable": "Konto nicht verfügbar",
          "accountDefault": "Kontostandard",
          "delegate": "Delegieren",
          "decline": "Ablehnen",
          "saveFailed": "Diese Entscheidung konnte nicht gespeichert werden: {{detail}}",
          "viewAgents_one": "Agent anzeigen",
          "viewAgents_other": "{{count}} Agenten anzeigen",
          "resume": "Delegation fortsetzen",
          "stop": "Delegation stoppen",
          "uncertain": "Unterbrochene Arbeit hat ein ungewisses Ergebnis. Prüfen Sie ihre Unterhaltung und Dateien, bevor Sie neue Arbeit anfordern. Nichts wurde neu gestartet."
        },
        "inbox": {
          "title": "Posteingang",
          "markAllRead": "Alle als gelesen markieren",
          "empty": "Keine Benachrichtigungen oder laufenden Aufgaben.",
          "kind": {
            "working": "Arbeitet",
            "waiting": "Wartet auf Sie",
            "attention": "Warteschlange braucht Aufmerksamkeit",
            "finished": "Fertig"
          }
        }
      },
    },
  },
  fr: {
    session: {
      lc: {
        "askedBy": "Demandé par {{origin}}",
        "cancel": "Annuler",
        "send": "Envoyer",
        "edit": "Modifier",
        "revert": "Revenir ici",
        "retry": "Réessayer",
        "open": "Ouvrir",
        "copy": "Copier",
        "copied": "Copié",
        "copyFailed": "Impossible de copier dans le presse-papiers.",
        "helpful": "Utile",
        "notHelpful": "Pas utile",
        "durationTip": "Durée de cette réponse",
        "costTip": "Coût de ce tour",
        "creditsTip": "Coût de cette réponse en crédits Quamor : chaque étape de l’agent et de ses sous-agents",
        "credits_one": "{{n}} crédit",
        "credits_other": "{{n}} crédits",
        "exhaustive": "Recherche exhaustive",
        "citation": "Vérifiez cette citation : {{ids}} ne figure pas dans les résultats bibliographiques de ce tour.",
        "citationShow": "Afficher la réponse non vérifiée",
        "took": "A pris {{duration}}",
        "worked": "Travail effectué",
        "steps_one": "{{count}} étape",
        "steps_other": "{{count}} étapes",
        "greeting": "Prêt quand vous l’êtes.",
        "discard": {
          "title": "Tout abandonner après ce message ?",
          "body": "La conversation revient à ce message et l’abandonne, ainsi que tous les messages suivants et les modifications de fichiers de ces tours. Cette action est irréversible.",
          "edit": "Modifier et renvoyer",
          "revert": "Revenir ici"
        },
        "compaction": {
          "pill": "Contexte compacté",
          "auto": "Le moteur a résumé les tours précédents pour rester dans la fenêtre de contexte de ce modèle, et la conversation a continué ici.",
          "manual": "Vous avez demandé au moteur de résumer les tours précédents ; la conversation a continué ici.",
          "overflow": "C’est arrivé parce que le contexte était déjà plein.",
          "when": "Quand : {{time}}",
          "kept": "La conversation originale complète reste enregistrée localement."
        },
        "repair": {
          "text-missing": "Un message enregistré de cette conversation n’a pas de texte là où le format du modèle en exige un — en général une réponse interrompue à l’instant où elle commençait.",
          "tool-result-missing": "Une étape {{tool}} enregistrée n’a pas le résultat qu’elle a rapporté.",
          "tool-error-missing": "Une étape {{tool}} enregistrée a échoué sans en noter la raison.",
          "tool-call-id-missing": "Une étape d’outil enregistrée a perdu l’identifiant qui la relie à son résultat.",
          "none": "Cette conversation ne peut plus être envoyée au modèle, et nous n’avons pas pu identifier le message enregistré en cause.",
          "drops_one": "Revenir juste avant abandonne {{count}} message et règle le problème.",
          "drops_other": "Revenir juste avant abandonne {{count}} messages et règle le problème.",
          "button": "Réparer la conversation",
          "none2": "Il n’y a pas de point antérieur où revenir, cette conversation ne peut donc pas être réparée — commencez-en une nouvelle. Rien n’est supprimé ; vous pouvez toujours lire et exporter celle-ci."
        },
        "review": {
          "title_one": "Relecteur · {{count}} constat",
          "title_other": "Relecteur · {{count}} constats"
        },
        "stall": {
          "keep": "Continuer d’attendre",
          "stop": "Arrêter le tour"
        },
        "tool": {
          "openSubagent": "Ouvrir ce sous-agent dans le panneau"
        },
        "status": {
          "pending": "En attente",
          "running": "En cours",
          "waiting": "Attend",
          "success": "Réussi",
          "warning": "Avertissement",
          "failed": "Échec"
        },
        "phrase": {
          "ran_one": "a exécuté une commande",
          "ran_other": "a exécuté {{count}} commandes",
          "created_one": "a créé un fichier",
          "created_other": "a créé {{count}} fichiers",
          "edited_one": "a modifié un fichier",
          "edited_other": "a modifié {{count}} fichiers",
          "read_one": "a lu un fichier",
          "read_other": "a lu {{count}} fichiers",
          "searched_one": "a lancé une recherche",
          "searched_other": "a lancé {{count}} recherches",
          "listed_one": "a listé des fichiers",
          "listed_other": "a listé des fichiers",
          "fetched_one": "a récupéré une page",
          "fetched_other": "a récupéré {{count}} pages",
          "other_one": "a effectué une étape",
          "other_other": "a effectué {{count}} étapes",
          "failed_one": "{{count}} en échec",
          "failed_other": "{{count}} en échec"
        },
        "unit": {
          "s_one": "{{count}} seconde",
          "s_other": "{{count}} secondes",
          "m_one": "{{count}} minute",
          "m_other": "{{count}} minutes",
          "h_one": "{{count}} heure",
          "h_other": "{{count}} heures"
        },
        "cmd": {
          "new": "Effacer le contexte de discussion dans ce dossier",
          "clear": "Comme /new ; les fichiers restent dans ce dossier"
        },
        "composer": {
          "label": "Message",
          "placeholder": "Demandez ce que vous voulez, / pour les commandes, ! pour le shell",
          "connectToChat": "Se connecter pour discuter",
          "addToQueue": "Ajouter à la file",
          "argsPlaceholder": "Arguments (facultatifs) — Entrée pour exécuter",
          "chipTip": "Exécute cette commande — saisissez des arguments ou appuyez sur Retour arrière pour modifier le nom",
          "removeCommand": "Retirer la commande",
          "commands": "Commandes",
          "mustWait": "Les commandes shell et les commandes slash doivent attendre la fin du tour en cours et de la file.",
          "noFolder": "Le dossier de ce mode n’est pas disponible. Réessayez quand la connexion sera prête.",
          "pasteFailed": "Impossible d’enregistrer le collage : {{message}}",
          "preview": "Aperçu de {{name}}",
          "removeFile": "Retirer {{name}}",
          "shellPlaceholder": "Exécuter une commande shell dans le dossier de travail",
          "shellTip": "S’exécute directement dans le dossier de travail de la session",
          "stop": "Arrêter",
          "stopTip": "Interrompre ce tour (Échap)",
          "addFiles": "Ajouter des fichiers",
          "addFilesTip": "Ajouter des fichiers locaux à l’espace de travail",
          "addFailed": "Impossible d’ajouter les fichiers : {{message}}"
        },
        "header": {
          "connect": "Se connecter",
          "engine": "OpenCode · {{status}}",
          "newSession": "Nouvelle session",
          "rename": "Renommer la session",
          "untitled": "Session sans titre"
        },
        "engineStatus": {
          "ready": "prêt",
          "connecting": "connexion",
          "error": "erreur",
          "offline": "hors ligne"
        },
        "menu": {
          "label": "Actions de session",
          "find": "Rechercher…",
          "rename": "Renommer la session…",
          "reveal": "Afficher le dossier de travail",
          "splitRight": "Diviser à droite",
          "splitDown": "Diviser en bas",
          "session": "Session",
          "terminal": "Terminal"
        },
        "permission": {
          "title": "L’agent demande la permission :",
          "browser": "navigateur",
          "reject": "Refuser",
          "always": "Toujours autoriser",
          "once": "Autoriser une fois"
        },
        "question": {
          "title": "L’agent a besoin de votre réponse",
          "skip": "Passer",
          "submit": "Envoyer",
          "other": "Autre chose…",
          "ownAnswer": "Ou saisissez votre propre réponse…"
        },
        "queue": {
          "section": "File d’instructions",
          "running": "S’exécute après le tour en cours",
          "paused": "En pause · reprenez quand vous voulez",
          "pause": "Mettre la file en pause",
          "resume": "Reprendre la file",
          "refresh": "Actualiser la file",
          "edit": "Modifier l’instruction",
          "remove": "Retirer l’instruction",
          "cancelEdit": "Annuler la modification",
          "save": "Enregistrer",
          "delegated": "Instruction déléguée",
          "report": "Rapport d’agent",
          "manage": "Gérez cette instruction avec les commandes de délégation.",
          "state": {
            "inProgress": "En cours",
            "check": "Vérifier la remise",
            "notSent": "Non envoyée",
            "waiting": "En attente"
          },
          "uncertain": "La remise est incertaine. Vérifiez la conversation avant de renvoyer ; l’instruction a peut-être déjà été exécutée.",
          "failed": "Cette instruction n’a pas été envoyée. Vérifiez la connexion et le compte, puis réessayez.",
          "resendChecked": "Renvoyer après vérification",
          "markReceived": "Marquer comme reçue",
          "noFolder": "Cette conversation n’a pas encore de dossier, l’instruction ne peut donc pas être mise en file. Réessayez dans un instant."
        },
        "runtime": {
          "title": "Moteur OpenCode",
          "body": "L’application de bureau lance automatiquement un OpenCode intégré. Dans le navigateur, lancez-en un avec",
          "andConnect": "puis connectez-vous.",
          "starting": "Démarrage du moteur local…",
          "startingBody": "Le moteur d’agents intégré démarre. Il se connecte tout seul dès qu’il est prêt."
        },
        "selection": {
          "quote": "Citer",
          "explain": "Expliquer",
          "save": "Enregistrer en mémoire",
          "explainPrompt": "Explique cette partie plus en détail.",
          "savedGlobal": "Enregistré dans la mémoire globale"
        },
        "statusLine": {
          "paused": "En pause — l’agent attend votre réponse ci-dessous",
          "retry": "Erreur du fournisseur — nouvelle tentative (essai {{attempt}})",
          "limit": "Limite du fournisseur atteinte — attendre n’y changera rien",
          "starting": "Démarrage de la session dans son dossier…",
          "working": "Au travail…",
          "step_one": "étape {{count}}",
          "step_other": "étape {{count}}"
        },
        "starters": {
          "title": "Commencer par…",
          "demo": {
            "title": "Une analyse de démonstration de bout en bout",
            "body": "Simuler un jeu de données, ajuster un modèle et produire une figure et un rapport traçable."
          },
          "analyze": {
            "title": "Analyser mes données",
            "body": "Indiquez à l’agent un fichier que vous avez ajouté ; recevez des figures et un rapport."
          },
          "audit": {
            "title": "Vérifier la traçabilité d’un rapport",
            "body": "Contrôler les citations, les chiffres sans source et la cohérence entre figures et code."
          }
        },
        "delegation": {
          "title": "Déléguer à {{agent}} ?",
          "readOnly": "Lecture seule",
          "inputs": "Entrées : {{files}}",
          "accountUnavailable": "Compte indisponible",
          "accountDefault": "Valeur par défaut du compte",
          "delegate": "Déléguer",
          "decline": "Refuser",
          "saveFailed": "Impossible d’enregistrer cette décision : {{detail}}",
          "viewAgents_one": "Voir l’agent",
          "viewAgents_other": "Voir les {{count}} agents",
          "resume": "Reprendre la délégation",
          "stop": "Arrêter la délégation",
          "uncertain": "Un travail interrompu a un résultat incertain. Examinez sa conversation et ses fichiers avant de demander un nouveau travail. Rien n’a été relancé."
        },
        "inbox": {
          "title": "Boîte de réception",
          "markAllRead": "Tout marquer comme lu",
          "empty": "Aucune notification ni tâche en cours.",
          "kind": {
            "working": "Au travail",
            "waiting": "Vous attend",
            "attention": "La file demande votre attention",
            "finished": "Terminé"
          }
        }
      },
    },
  },
  ko: {
    session: {
      lc: {
        "askedBy": "{{origin}}의 질문",
        "cancel": "취소",
        "send": "보내기",
        "edit": "편집",
        "revert": "되돌리기",
        "retry": "다시 시도",
        "open": "열기",
        "copy": "복사",
        "copied": "복사됨",
        "copyFailed": "클립보드에 복사하지 못했습니다.",
        "helpful": "도움이 됨",
        "notHelpful": "도움이 안 됨",
        "durationTip": "이 답변에 걸린 시간",
        "costTip": "이 턴의 비용",
        "creditsTip": "이 답변의 Quamor 크레딧 비용: 에이전트와 하위 에이전트의 모든 단계",
        "credits_other": "{{n}} 크레딧",
        "exhaustive": "전수 검색",
        "citation": "이 인용을 확인하세요: 이번 턴의 문헌 검색 결과에서 {{ids}}을(를) 찾지 못했습니다.",
        "citationShow": "검증되지 않은 답변 보기",
        "took": "{{duration}} 걸림",
        "worked": "작업함",
        "steps_other": "{{count}}단계",
        "greeting": "준비되면 시작하세요.",
        "discard": {
          "title": "이후의 모든 내용을 버릴까요?",
          "body": "대화를 이 메시지로 되돌리고 이 메시지와 이후의 모든 메시지, 그리고 해당 턴에서 변경한 파일을 버립니다. 되돌릴 수 없습니다.",
          "edit": "편집 후 다시 보내기",
          "revert": "여기로 되돌리기"
        },
        "compaction": {
          "pill": "컨텍스트 압축됨",
          "auto": "이 모델의 컨텍스트 창 안에 머물기 위해 런타임이 이전 턴을 요약했고, 대화는 여기서 이어졌습니다.",
          "manual": "런타임에 이전 턴 요약을 요청했고, 대화는 여기서 이어졌습니다.",
          "overflow": "컨텍스트가 이미 가득 찼기 때문입니다.",
          "when": "시각: {{time}}",
          "kept": "원래 대화 전체는 여전히 로컬에 저장되어 있습니다."
        },
        "repair": {
          "text-missing": "이 대화의 저장된 메시지 하나가 모델 형식상 텍스트가 필요한 곳에 텍스트가 없습니다. 대개 시작하자마자 끊긴 답변입니다.",
          "tool-result-missing": "저장된 {{tool}} 단계에 보고된 결과가 없습니다.",
          "tool-error-missing": "저장된 {{tool}} 단계가 이유를 기록하지 않고 실패했습니다.",
          "tool-call-id-missing": "저장된 도구 단계가 결과와 짝을 이루는 ID를 잃었습니다.",
          "none": "이 대화는 더 이상 모델에 보낼 수 없으며, 어떤 저장된 메시지가 원인인지 찾지 못했습니다.",
          "drops_other": "그 직전으로 되돌리면 메시지 {{count}}개가 버려지고 문제가 해결됩니다.",
          "button": "대화 복구",
          "none2": "되돌릴 이전 지점이 없어 이 대화는 복구할 수 없습니다. 새 대화를 시작하세요. 아무것도 삭제되지 않으며 이 대화는 계속 읽고 내보낼 수 있습니다."
        },
        "review": {
          "title_other": "검토 · 발견 {{count}}건"
        },
        "stall": {
          "keep": "계속 기다리기",
          "stop": "턴 중지"
        },
        "tool": {
          "openSubagent": "이 하위 에이전트를 패널에서 열기"
        },
        "status": {
          "pending": "대기",
          "running": "실행 중",
          "waiting": "기다리는 중",
          "success": "성공",
          "warning": "경고",
          "failed": "실패"
        },
        "phrase": {
          "ran_other": "명령 {{count}}개 실행",
          "created_other": "파일 {{count}}개 생성",
          "edited_other": "파일 {{count}}개 편집",
          "read_other": "파일 {{count}}개 읽음",
          "searched_other": "검색 {{count}}회 실행",
          "listed_other": "파일 목록 확인",
          "fetched_other": "페이지 {{count}}개 가져옴",
          "other_other": "단계 {{count}}개 실행",
          "failed_other": "{{count}}개 실패"
        },
        "unit": {
          "s_other": "{{count}}초",
          "m_other": "{{count}}분",
          "h_other": "{{count}}시간"
        },
        "cmd": {
          "new": "이 폴더의 채팅 컨텍스트 지우기",
          "clear": "/new와 같음. 파일은 이 폴더에 남습니다"
        },
        "composer": {
          "label": "메시지",
          "placeholder": "무엇이든 물어보세요. / 명령, ! 셸",
          "connectToChat": "연결하여 채팅",
          "addToQueue": "대기열에 추가",
          "argsPlaceholder": "인수(선택) — Enter로 실행",
          "chipTip": "이 명령을 실행합니다. 인수를 입력하거나 Backspace로 이름을 편집하세요",
          "removeCommand": "명령 제거",
          "commands": "명령",
          "mustWait": "셸 명령과 슬래시 명령은 현재 턴과 대기열이 끝날 때까지 기다려야 합니다.",
          "noFolder": "이 모드의 폴더를 사용할 수 없습니다. 연결이 준비되면 다시 시도하세요.",
          "pasteFailed": "붙여넣은 내용을 저장하지 못했습니다: {{message}}",
          "preview": "{{name}} 미리 보기",
          "removeFile": "{{name}} 제거",
          "shellPlaceholder": "작업 폴더에서 셸 명령 실행",
          "shellTip": "세션의 작업 폴더에서 바로 실행됩니다",
          "stop": "중지",
          "stopTip": "이 턴 중단 (Esc)",
          "addFiles": "파일 추가",
          "addFilesTip": "로컬 파일을 작업 공간에 추가",
          "addFailed": "파일을 추가하지 못했습니다: {{message}}"
        },
        "header": {
          "connect": "연결",
          "engine": "OpenCode · {{status}}",
          "newSession": "새 세션",
          "rename": "세션 이름 바꾸기",
          "untitled": "제목 없는 세션"
        },
        "engineStatus": {
          "ready": "준비됨",
          "connecting": "연결 중",
          "error": "오류",
          "offline": "오프라인"
        },
        "menu": {
          "label": "세션 작업",
          "find": "찾기…",
          "rename": "세션 이름 바꾸기…",
          "reveal": "작업 폴더 보기",
          "splitRight": "오른쪽으로 분할",
          "splitDown": "아래로 분할",
          "session": "세션",
          "terminal": "터미널"
        },
        "permission": {
          "title": "에이전트가 권한을 요청합니다:",
          "browser": "브라우저",
          "reject": "거부",
          "always": "항상 허용",
          "once": "한 번 허용"
        },
        "question": {
          "title": "에이전트에게 입력이 필요합니다",
          "skip": "건너뛰기",
          "submit": "제출",
          "other": "다른 답변…",
          "ownAnswer": "또는 직접 답변을 입력하세요…"
        },
        "queue": {
          "section": "지시 대기열",
          "running": "현재 턴 이후 실행",
          "paused": "일시 중지됨 · 준비되면 재개",
          "pause": "대기열 일시 중지",
          "resume": "대기열 재개",
          "refresh": "대기열 새로 고침",
          "edit": "지시 편집",
          "remove": "지시 제거",
          "cancelEdit": "편집 취소",
          "save": "저장",
          "delegated": "위임된 지시",
          "report": "에이전트 보고",
          "manage": "이 지시는 위임 컨트롤로 관리하세요.",
          "state": {
            "inProgress": "진행 중",
            "check": "전달 확인",
            "notSent": "보내지 않음",
            "waiting": "대기 중"
          },
          "uncertain": "전달 여부가 불확실합니다. 다시 보내기 전에 대화를 확인하세요. 지시가 이미 실행되었을 수 있습니다.",
          "failed": "이 지시는 전송되지 않았습니다. 연결과 계정을 확인한 뒤 다시 시도하세요.",
          "resendChecked": "확인 후 다시 보내기",
          "markReceived": "받음으로 표시",
          "noFolder": "이 대화에는 아직 폴더가 없어 지시를 대기열에 넣을 수 없습니다. 잠시 후 다시 시도하세요."
        },
        "runtime": {
          "title": "OpenCode 런타임",
          "body": "데스크톱 앱은 내장된 OpenCode를 자동으로 실행합니다. 브라우저에서는 다음 명령으로 실행하고",
          "andConnect": "연결하세요.",
          "starting": "로컬 런타임을 시작하는 중…",
          "startingBody": "내장 에이전트 런타임이 시작되는 중입니다. 준비되는 대로 자동으로 연결됩니다."
        },
        "selection": {
          "quote": "인용",
          "explain": "설명",
          "save": "메모리에 저장",
          "explainPrompt": "이 부분을 더 자세히 설명해 주세요.",
          "savedGlobal": "전역 메모리에 저장했습니다"
        },
        "statusLine": {
          "paused": "일시 중지됨 — 에이전트가 아래에서 답변을 기다립니다",
          "retry": "제공자 오류 — 다시 시도 중 ({{attempt}}번째)",
          "limit": "제공자 한도 도달 — 기다려도 해결되지 않습니다",
          "starting": "폴더에서 세션을 시작하는 중…",
          "working": "작업 중…",
          "step_other": "{{count}}단계"
        },
        "starters": {
          "title": "이렇게 시작해 보세요…",
          "demo": {
            "title": "데모 분석을 처음부터 끝까지",
            "body": "데이터셋을 시뮬레이션하고 모델을 적합해 그림과 추적 가능한 보고서를 만듭니다."
          },
          "analyze": {
            "title": "내 데이터 분석",
            "body": "추가한 파일을 에이전트에게 알려 주고 그림과 보고서를 받으세요."
          },
          "audit": {
            "title": "보고서의 추적 가능성 감사",
            "body": "인용, 출처 없는 수치, 그림과 코드의 일치 여부를 확인합니다."
          }
        },
        "delegation": {
          "title": "{{agent}}에게 위임할까요?",
          "readOnly": "읽기 전용",
          "inputs": "입력: {{files}}",
          "accountUnavailable": "계정을 사용할 수 없음",
          "accountDefault": "계정 기본값",
          "delegate": "위임",
          "decline": "거절",
          "saveFailed": "이 결정을 저장하지 못했습니다: {{detail}}",
          "viewAgents_other": "에이전트 {{count}}개 보기",
          "resume": "위임 재개",
          "stop": "위임 중지",
          "uncertain": "중단된 작업의 결과가 불확실합니다. 새 작업을 요청하기 전에 해당 대화와 파일을 확인하세요. 아무것도 다시 시작되지 않았습니다."
        },
        "inbox": {
          "title": "받은 편지함",
          "markAllRead": "모두 읽음으로 표시",
          "empty": "알림이나 진행 중인 작업이 없습니다.",
          "kind": {
            "working": "작업 중",
            "waiting": "답변을 기다리는 중",
            "attention": "대기열 확인 필요",
            "finished": "완료됨"
          }
        }
      },
    },
  },
};

export default conversation;
