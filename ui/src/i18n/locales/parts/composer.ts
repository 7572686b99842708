// The composer's texts beyond the message box itself: the model picker, the account
// runtime menu, the settings popover, mentions and connectors, and voice, in all seven
// languages. Keys live under session.lc.composer.
import type { CataloguePart } from './part';

const composer: CataloguePart = {
  'en': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "Switch model",
            "select": "Select model",
            "account": "Agent account",
            "title": "Model & reasoning effort",
            "costNotice": "Switching models may cost more on the next turn if the new model has to process the conversation without cached context.",
            "search": "Search models…",
            "all": "All",
            "favorites": "Favorites",
            "recent": "Recent",
            "favorite": "Favorite",
            "reasoning": "Has reasoning variants",
            "none": "No models yet. Connect a provider.",
            "noMatch": "No matching models",
            "retired": "Model retired by its provider",
            "retiredBody": "{{model}} is still configured, but the provider no longer serves it, so every turn fails. Pick another model above.",
            "unknownContext": "Context window unknown",
            "unknownContextBody": "Auto-compaction stays off for this model, so the conversation grows without limit and long turns eventually stall. Set the window in Settings → Models.",
            "manage": "Manage providers…",
            "useDefault": "Use the global default",
            "following": "Following the {{agent}} agent",
            "follow": "Follow the {{agent}} agent",
            "setDefault": "Set {{model}} as the default model"
          },
          "gauge": {
            "label": "Conversation memory",
            "labelPercent": "Conversation memory: {{percent}}% used",
            "usage": "{{used}} / {{limit}} ({{percent}}%)",
            "tokens": "{{used}} tokens",
            "unmeasured": "Measured at the next answer.",
            "hint": "Compacting summarizes older exchanges to free up room. The AI does it on its own when memory is full.",
            "hintFull": "It is filling up: compact before a long task.",
            "compress": "Compress context",
            "compressTip": "Summarize the earlier turns so the next reply runs on a bounded context",
            "confirmTitle": "Compact the context?",
            "confirmBody": "The earlier turns are replaced with a summary so the next reply runs on a bounded context. The full original conversation is still stored locally.",
            "confirmAction": "Compact"
          },
          "account": {
            "loading": "Loading models…",
            "noModels": "This agent did not provide any models.",
            "retry": "Retry",
            "connect": "Connect {{agent}}",
            "settings": "Models settings",
            "restore": "Choose the original agent to restore this conversation",
            "handoff": "Picking another AI opens a new conversation that picks this one up."
          },
          "settings": {
            "title": "Settings",
            "effort": "Reasoning effort",
            "modelDefault": "Model default",
            "faster": "Faster",
            "smarter": "Smarter",
            "noReasoning": "This model does not expose adjustable reasoning.",
            "close": "Close"
          },
          "connectors": {
            "button": "Ask the agent to use a connector",
            "hint": "Pick the connectors the agent should use for this message.",
            "search": "Search connectors",
            "none": "No connector switched on.",
            "noMatch": "No connector matches.",
            "manage": "Manage connectors"
          },
          "mention": {
            "title": "Agents and files",
            "agents": "Agents",
            "connectors": "Connectors",
            "files": "Files",
            "reading": "Reading the workspace…",
            "conversations": "Past conversations",
            "quoted": "This conversation will be quoted for the agent"
          },
          "voice": {
            "talk": "Talk to Quamor",
            "connect": "Connect to Quamor Cloud to use voice.",
            "mute": "Mute microphone",
            "unmute": "Unmute microphone",
            "end": "End voice conversation",
            "dismiss": "Dismiss voice error",
            "state": {
              "connecting": "Connecting voice…",
              "starting": "Starting voice…",
              "listening": "Listening",
              "working": "Quamor is working",
              "speaking": "Quamor is speaking",
              "blocked": "Respond in chat",
              "muted": "Microphone muted",
              "paused": "Waiting for chat"
            },
            "error": {
              "unsupported": "This browser cannot use the microphone. Open Quamor or use a browser with microphone access over HTTPS.",
              "unavailable": "Voice is unavailable. Check your Quamor Cloud connection and try again.",
              "microphone": "Microphone access failed. Allow it in your system or browser settings, then try again.",
              "connection": "The voice connection was lost. Your conversation is still in the chat.",
              "reply": "Quamor could not finish this voice reply. Check the chat for details before trying again.",
              "ended": "The voice session ended. Start a new voice conversation to continue."
            },
            "enableAudio": "Enable audio"
          }
        }
      }
    }
  },
  'zh-Hans': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "切换模型",
            "select": "选择模型",
            "account": "智能体账户",
            "title": "模型与推理强度",
            "costNotice": "如果新模型需要在没有缓存上下文的情况下处理对话，切换模型可能会让下一轮花费更多。",
            "search": "搜索模型…",
            "all": "全部",
            "favorites": "收藏",
            "recent": "最近",
            "favorite": "收藏",
            "reasoning": "有推理变体",
            "none": "还没有模型。请连接一个提供方。",
            "noMatch": "没有匹配的模型",
            "retired": "提供方已停用此模型",
            "retiredBody": "{{model}} 仍在配置中，但提供方已不再提供它，因此每一轮都会失败。请在上方选择其他模型。",
            "unknownContext": "上下文窗口未知",
            "unknownContextBody": "此模型的自动压缩保持关闭，对话会无限增长，长的轮次最终会停滞。请在 设置 → 模型 中设置窗口大小。",
            "manage": "管理提供方…",
            "useDefault": "使用全局默认值",
            "following": "正在跟随 {{agent}} 智能体",
            "follow": "跟随 {{agent}} 智能体",
            "setDefault": "将 {{model}} 设为默认模型"
          },
          "gauge": {
            "label": "对话记忆",
            "labelPercent": "对话记忆：已用 {{percent}}%",
            "usage": "{{used}} / {{limit}}（{{percent}}%）",
            "tokens": "{{used}} 个令牌",
            "unmeasured": "将在下一次回答时测量。",
            "hint": "压缩会总结较早的对话以腾出空间。记忆满时 AI 会自动压缩。",
            "hintFull": "快满了：开始长任务前请先压缩。",
            "compress": "压缩上下文",
            "compressTip": "总结较早的轮次，使下一次回复在有限的上下文中运行",
            "confirmTitle": "压缩上下文？",
            "confirmBody": "较早的轮次将被替换为摘要，使下一次回复在有限的上下文中运行。完整的原始对话仍保存在本地。",
            "confirmAction": "压缩"
          },
          "account": {
            "loading": "正在加载模型…",
            "noModels": "此智能体没有提供任何模型。",
            "retry": "重试",
            "connect": "连接 {{agent}}",
            "settings": "模型设置",
            "restore": "选择原来的智能体以恢复此对话",
            "handoff": "选择其他 AI 会打开一个接续此对话的新对话。"
          },
          "settings": {
            "title": "设置",
            "effort": "推理强度",
            "modelDefault": "模型默认",
            "faster": "更快",
            "smarter": "更聪明",
            "noReasoning": "此模型不提供可调的推理强度。",
            "close": "关闭"
          },
          "connectors": {
            "button": "让智能体使用连接器",
            "hint": "选择智能体在这条消息中应使用的连接器。",
            "search": "搜索连接器",
            "none": "没有已开启的连接器。",
            "noMatch": "没有匹配的连接器。",
            "manage": "管理连接器"
          },
          "mention": {
            "title": "智能体和文件",
            "agents": "智能体",
            "connectors": "连接器",
            "files": "文件",
            "reading": "正在读取工作区…",
            "conversations": "过去的对话",
            "quoted": "此对话将被引用给智能体"
          },
          "voice": {
            "talk": "与 Quamor 交谈",
            "connect": "连接 Quamor Cloud 以使用语音。",
            "mute": "麦克风静音",
            "unmute": "取消麦克风静音",
            "end": "结束语音对话",
            "dismiss": "关闭语音错误",
            "state": {
              "connecting": "正在连接语音…",
              "starting": "正在启动语音…",
              "listening": "正在聆听",
              "working": "Quamor 正在工作",
              "speaking": "Quamor 正在说话",
              "blocked": "请在聊天中回复",
              "muted": "麦克风已静音",
              "paused": "正在等待聊天"
            },
            "error": {
              "unsupported": "此浏览器无法使用麦克风。请打开 Quamor，或使用可通过 HTTPS 访问麦克风的浏览器。",
              "unavailable": "语音不可用。请检查你与 Quamor Cloud 的连接后重试。",
              "microphone": "访问麦克风失败。请在系统或浏览器设置中允许后重试。",
              "connection": "语音连接已断开。你的对话仍在聊天中。",
              "reply": "Quamor 无法完成这条语音回复。重试前请在聊天中查看详情。",
              "ended": "语音会话已结束。请开始新的语音对话以继续。"
            },
            "enableAudio": "启用音频"
          }
        }
      }
    }
  },
  'ja': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "モデルを切り替え",
            "select": "モデルを選択",
            "account": "エージェントのアカウント",
            "title": "モデルと推論の深さ",
            "costNotice": "新しいモデルがキャッシュなしで会話を処理する必要がある場合、モデルを切り替えると次のターンの費用が増えることがあります。",
            "search": "モデルを検索…",
            "all": "すべて",
            "favorites": "お気に入り",
            "recent": "最近",
            "favorite": "お気に入り",
            "reasoning": "推論バリアントあり",
            "none": "モデルがまだありません。プロバイダーを接続してください。",
            "noMatch": "一致するモデルはありません",
            "retired": "プロバイダーが提供を終了したモデル",
            "retiredBody": "{{model}} は設定されたままですが、プロバイダーが提供を終了したため、すべてのターンが失敗します。上で別のモデルを選んでください。",
            "unknownContext": "コンテキストウィンドウが不明",
            "unknownContextBody": "このモデルでは自動圧縮がオフのままなので、会話は際限なく大きくなり、長いターンはいずれ止まります。設定 → モデルでウィンドウを指定してください。",
            "manage": "プロバイダーを管理…",
            "useDefault": "全体の既定を使う",
            "following": "{{agent}} エージェントに従っています",
            "follow": "{{agent}} エージェントに従う",
            "setDefault": "{{model}} を既定のモデルにする"
          },
          "gauge": {
            "label": "会話のメモリ",
            "labelPercent": "会話のメモリ：{{percent}}% 使用中",
            "usage": "{{used}} / {{limit}}（{{percent}}%）",
            "tokens": "{{used}} トークン",
            "unmeasured": "次の回答で測定されます。",
            "hint": "圧縮すると古いやり取りが要約され、空きができます。メモリがいっぱいになると AI が自動で行います。",
            "hintFull": "いっぱいになりつつあります。長い作業の前に圧縮してください。",
            "compress": "コンテキストを圧縮",
            "compressTip": "以前のターンを要約し、次の返信が限られたコンテキストで動くようにします",
            "confirmTitle": "コンテキストを圧縮しますか？",
            "confirmBody": "以前のターンは要約に置き換えられ、次の返信は限られたコンテキストで動きます。元の会話全体はローカルに保存されたままです。",
            "confirmAction": "圧縮"
          },
          "account": {
            "loading": "モデルを読み込み中…",
            "noModels": "このエージェントはモデルを提供しませんでした。",
            "retry": "再試行",
            "connect": "{{agent}} を接続",
            "settings": "モデルの設定",
            "restore": "この会話を復元するには元のエージェントを選んでください",
            "handoff": "別の AI を選ぶと、この会話を引き継ぐ新しい会話が開きます。"
          },
          "settings": {
            "title": "設定",
            "effort": "推論の深さ",
            "modelDefault": "モデルの既定",
            "faster": "速い",
            "smarter": "賢い",
            "noReasoning": "このモデルは推論の深さを調整できません。",
            "close": "閉じる"
          },
          "connectors": {
            "button": "エージェントにコネクタを使わせる",
            "hint": "このメッセージでエージェントが使うコネクタを選んでください。",
            "search": "コネクタを検索",
            "none": "オンになっているコネクタはありません。",
            "noMatch": "一致するコネクタはありません。",
            "manage": "コネクタを管理"
          },
          "mention": {
            "title": "エージェントとファイル",
            "agents": "エージェント",
            "connectors": "コネクタ",
            "files": "ファイル",
            "reading": "ワークスペースを読み込み中…",
            "conversations": "過去の会話",
            "quoted": "この会話はエージェント向けに引用されます"
          },
          "voice": {
            "talk": "Quamor と話す",
            "connect": "音声を使うには Quamor Cloud に接続してください。",
            "mute": "マイクをミュート",
            "unmute": "マイクのミュートを解除",
            "end": "音声会話を終了",
            "dismiss": "音声エラーを閉じる",
            "state": {
              "connecting": "音声に接続中…",
              "starting": "音声を開始中…",
              "listening": "聞いています",
              "working": "Quamor が作業中",
              "speaking": "Quamor が話しています",
              "blocked": "チャットで回答してください",
              "muted": "マイクはミュート中",
              "paused": "チャットを待っています"
            },
            "error": {
              "unsupported": "このブラウザはマイクを使えません。Quamor を開くか、HTTPS でマイクを使えるブラウザを使ってください。",
              "unavailable": "音声を利用できません。Quamor Cloud への接続を確認して、もう一度お試しください。",
              "microphone": "マイクへのアクセスに失敗しました。システムまたはブラウザの設定で許可してから、もう一度お試しください。",
              "connection": "音声接続が切れました。会話はチャットに残っています。",
              "reply": "Quamor はこの音声の返答を完了できませんでした。再試行する前にチャットで詳細を確認してください。",
              "ended": "音声セッションは終了しました。続けるには新しい音声会話を始めてください。"
            },
            "enableAudio": "音声を有効にする"
          }
        }
      }
    }
  },
  'es': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "Cambiar de modelo",
            "select": "Elegir modelo",
            "account": "Cuenta de agente",
            "title": "Modelo y esfuerzo de razonamiento",
            "costNotice": "Cambiar de modelo puede costar más en el siguiente turno si el nuevo modelo tiene que procesar la conversación sin contexto en caché.",
            "search": "Buscar modelos…",
            "all": "Todos",
            "favorites": "Favoritos",
            "recent": "Recientes",
            "favorite": "Favorito",
            "reasoning": "Tiene variantes de razonamiento",
            "none": "Aún no hay modelos. Conecta un proveedor.",
            "noMatch": "Ningún modelo coincide",
            "retired": "Modelo retirado por su proveedor",
            "retiredBody": "{{model}} sigue configurado, pero el proveedor ya no lo sirve, así que cada turno falla. Elige otro modelo arriba.",
            "unknownContext": "Ventana de contexto desconocida",
            "unknownContextBody": "La compactación automática queda desactivada para este modelo, así que la conversación crece sin límite y los turnos largos acaban atascándose. Define la ventana en Ajustes → Modelos.",
            "manage": "Gestionar proveedores…",
            "useDefault": "Usar el predeterminado global",
            "following": "Siguiendo al agente {{agent}}",
            "follow": "Seguir al agente {{agent}}",
            "setDefault": "Establecer {{model}} como modelo predeterminado"
          },
          "gauge": {
            "label": "Memoria de la conversación",
            "labelPercent": "Memoria de la conversación: {{percent}} % usado",
            "usage": "{{used}} / {{limit}} ({{percent}} %)",
            "tokens": "{{used}} tokens",
            "unmeasured": "Se medirá en la próxima respuesta.",
            "hint": "Compactar resume los intercambios anteriores para liberar espacio. La IA lo hace por sí sola cuando la memoria está llena.",
            "hintFull": "Se está llenando: compacta antes de una tarea larga.",
            "compress": "Comprimir el contexto",
            "compressTip": "Resume los turnos anteriores para que la próxima respuesta use un contexto acotado",
            "confirmTitle": "¿Compactar el contexto?",
            "confirmBody": "Los turnos anteriores se sustituyen por un resumen para que la próxima respuesta use un contexto acotado. La conversación original completa sigue guardada localmente.",
            "confirmAction": "Compactar"
          },
          "account": {
            "loading": "Cargando modelos…",
            "noModels": "Este agente no ofreció ningún modelo.",
            "retry": "Reintentar",
            "connect": "Conectar {{agent}}",
            "settings": "Ajustes de modelos",
            "restore": "Elige el agente original para restaurar esta conversación",
            "handoff": "Elegir otra IA abre una conversación nueva que retoma esta."
          },
          "settings": {
            "title": "Ajustes",
            "effort": "Esfuerzo de razonamiento",
            "modelDefault": "Predeterminado del modelo",
            "faster": "Más rápido",
            "smarter": "Más listo",
            "noReasoning": "Este modelo no ofrece razonamiento ajustable.",
            "close": "Cerrar"
          },
          "connectors": {
            "button": "Pedir al agente que use un conector",
            "hint": "Elige los conectores que el agente debe usar para este mensaje.",
            "search": "Buscar conectores",
            "none": "Ningún conector activado.",
            "noMatch": "Ningún conector coincide.",
            "manage": "Gestionar conectores"
          },
          "mention": {
            "title": "Agentes y archivos",
            "agents": "Agentes",
            "connectors": "Conectores",
            "files": "Archivos",
            "reading": "Leyendo el espacio de trabajo…",
            "conversations": "Conversaciones anteriores",
            "quoted": "Esta conversación se citará para el agente"
          },
          "voice": {
            "talk": "Hablar con Quamor",
            "connect": "Conéctate a Quamor Cloud para usar la voz.",
            "mute": "Silenciar micrófono",
            "unmute": "Activar micrófono",
            "end": "Terminar conversación de voz",
            "dismiss": "Descartar error de voz",
            "state": {
              "connecting": "Conectando la voz…",
              "starting": "Iniciando la voz…",
              "listening": "Escuchando",
              "working": "Quamor está trabajando",
              "speaking": "Quamor está hablando",
              "blocked": "Responde en el chat",
              "muted": "Micrófono silenciado",
              "paused": "Esperando al chat"
            },
            "error": {
              "unsupported": "Este navegador no puede usar el micrófono. Abre Quamor o usa un navegador con acceso al micrófono por HTTPS.",
              "unavailable": "La voz no está disponible. Comprueba tu conexión con Quamor Cloud e inténtalo de nuevo.",
              "microphone": "Falló el acceso al micrófono. Permítelo en los ajustes del sistema o del navegador e inténtalo de nuevo.",
              "connection": "Se perdió la conexión de voz. Tu conversación sigue en el chat.",
              "reply": "Quamor no pudo terminar esta respuesta de voz. Revisa el chat antes de volver a intentarlo.",
              "ended": "La sesión de voz terminó. Empieza una nueva conversación de voz para continuar."
            },
            "enableAudio": "Activar audio"
          }
        }
      }
    }
  },
  'de': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "Modell wechseln",
            "select": "Modell wählen",
            "account": "Agentenkonto",
            "title": "Modell & Denkaufwand",
            "costNotice": "Ein Modellwechsel kann den nächsten Schritt verteuern, wenn das neue Modell die Unterhaltung ohne zwischengespeicherten Kontext verarbeiten muss.",
            "search": "Modelle suchen…",
            "all": "Alle",
            "favorites": "Favoriten",
            "recent": "Zuletzt",
            "favorite": "Favorit",
            "reasoning": "Hat Denkvarianten",
            "none": "Noch keine Modelle. Verbinde einen Anbieter.",
            "noMatch": "Keine passenden Modelle",
            "retired": "Modell vom Anbieter eingestellt",
            "retiredBody": "{{model}} ist noch eingestellt, wird vom Anbieter aber nicht mehr bereitgestellt, daher schlägt jeder Schritt fehl. Wähle oben ein anderes Modell.",
            "unknownContext": "Kontextfenster unbekannt",
            "unknownContextBody": "Die automatische Verdichtung bleibt für dieses Modell aus, die Unterhaltung wächst unbegrenzt und lange Schritte stocken irgendwann. Lege das Fenster unter Einstellungen → Modelle fest.",
            "manage": "Anbieter verwalten…",
            "useDefault": "Globalen Standard verwenden",
            "following": "Folgt dem Agenten {{agent}}",
            "follow": "Dem Agenten {{agent}} folgen",
            "setDefault": "{{model}} als Standardmodell festlegen"
          },
          "gauge": {
            "label": "Gesprächsgedächtnis",
            "labelPercent": "Gesprächsgedächtnis: {{percent}} % belegt",
            "usage": "{{used}} / {{limit}} ({{percent}} %)",
            "tokens": "{{used}} Tokens",
            "unmeasured": "Wird bei der nächsten Antwort gemessen.",
            "hint": "Beim Verdichten werden ältere Wechsel zusammengefasst, um Platz zu schaffen. Die KI tut das selbst, wenn das Gedächtnis voll ist.",
            "hintFull": "Es füllt sich: vor einer langen Aufgabe verdichten.",
            "compress": "Kontext verdichten",
            "compressTip": "Die früheren Runden zusammenfassen, damit die nächste Antwort mit begrenztem Kontext läuft",
            "confirmTitle": "Kontext verdichten?",
            "confirmBody": "Die früheren Runden werden durch eine Zusammenfassung ersetzt, damit die nächste Antwort mit begrenztem Kontext läuft. Das vollständige Originalgespräch bleibt lokal gespeichert.",
            "confirmAction": "Verdichten"
          },
          "account": {
            "loading": "Modelle werden geladen…",
            "noModels": "Dieser Agent hat keine Modelle angegeben.",
            "retry": "Erneut versuchen",
            "connect": "{{agent}} verbinden",
            "settings": "Modelleinstellungen",
            "restore": "Wähle den ursprünglichen Agenten, um diese Unterhaltung wiederherzustellen",
            "handoff": "Wählst du eine andere KI, öffnet sich eine neue Unterhaltung, die diese fortsetzt."
          },
          "settings": {
            "title": "Einstellungen",
            "effort": "Denkaufwand",
            "modelDefault": "Modellstandard",
            "faster": "Schneller",
            "smarter": "Klüger",
            "noReasoning": "Dieses Modell bietet keinen einstellbaren Denkaufwand.",
            "close": "Schließen"
          },
          "connectors": {
            "button": "Den Agenten einen Connector nutzen lassen",
            "hint": "Wähle die Connectoren, die der Agent für diese Nachricht nutzen soll.",
            "search": "Connectoren suchen",
            "none": "Kein Connector eingeschaltet.",
            "noMatch": "Kein Connector passt.",
            "manage": "Connectoren verwalten"
          },
          "mention": {
            "title": "Agenten und Dateien",
            "agents": "Agenten",
            "connectors": "Connectoren",
            "files": "Dateien",
            "reading": "Arbeitsbereich wird gelesen…",
            "conversations": "Frühere Unterhaltungen",
            "quoted": "Diese Unterhaltung wird für den Agenten zitiert"
          },
          "voice": {
            "talk": "Mit Quamor sprechen",
            "connect": "Verbinde dich mit Quamor Cloud, um Sprache zu nutzen.",
            "mute": "Mikrofon stummschalten",
            "unmute": "Mikrofon einschalten",
            "end": "Sprachunterhaltung beenden",
            "dismiss": "Sprachfehler schließen",
            "state": {
              "connecting": "Sprache wird verbunden…",
              "starting": "Sprache wird gestartet…",
              "listening": "Hört zu",
              "working": "Quamor arbeitet",
              "speaking": "Quamor spricht",
              "blocked": "Im Chat antworten",
              "muted": "Mikrofon stumm",
              "paused": "Wartet auf den Chat"
            },
            "error": {
              "unsupported": "Dieser Browser kann das Mikrofon nicht nutzen. Öffne Quamor oder nutze einen Browser mit Mikrofonzugriff über HTTPS.",
              "unavailable": "Sprache ist nicht verfügbar. Prüfe deine Verbindung zu Quamor Cloud und versuche es erneut.",
              "microphone": "Mikrofonzugriff fehlgeschlagen. Erlaube ihn in den System- oder Browsereinstellungen und versuche es erneut.",
              "connection": "Die Sprachverbindung ist abgebrochen. Deine Unterhaltung steht weiter im Chat.",
              "reply": "Quamor konnte diese Sprachantwort nicht fertigstellen. Sieh im Chat nach, bevor du es erneut versuchst.",
              "ended": "Die Sprachsitzung ist beendet. Starte eine neue Sprachunterhaltung, um fortzufahren."
            },
            "enableAudio": "Audio aktivieren"
          }
        }
      }
    }
  },
  'fr': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "Changer de modèle",
            "select": "Choisir un modèle",
            "account": "Compte d'agent",
            "title": "Modèle et effort de raisonnement",
            "costNotice": "Changer de modèle peut coûter plus cher au prochain tour si le nouveau modèle doit traiter la conversation sans contexte en cache.",
            "search": "Rechercher des modèles…",
            "all": "Tous",
            "favorites": "Favoris",
            "recent": "Récents",
            "favorite": "Favori",
            "reasoning": "A des variantes de raisonnement",
            "none": "Aucun modèle pour l'instant. Connectez un fournisseur.",
            "noMatch": "Aucun modèle correspondant",
            "retired": "Modèle retiré par son fournisseur",
            "retiredBody": "{{model}} est encore configuré, mais le fournisseur ne le sert plus, donc chaque tour échoue. Choisissez un autre modèle ci-dessus.",
            "unknownContext": "Fenêtre de contexte inconnue",
            "unknownContextBody": "La compaction automatique reste désactivée pour ce modèle : la conversation grandit sans limite et les longs tours finissent par bloquer. Définissez la fenêtre dans Réglages → Modèles.",
            "manage": "Gérer les fournisseurs…",
            "useDefault": "Utiliser le réglage global par défaut",
            "following": "Suit l’agent {{agent}}",
            "follow": "Suivre l’agent {{agent}}",
            "setDefault": "Définir {{model}} comme modèle par défaut"
          },
          "gauge": {
            "label": "Mémoire de la conversation",
            "labelPercent": "Mémoire de la conversation : {{percent}} % utilisés",
            "usage": "{{used}} / {{limit}} ({{percent}} %)",
            "tokens": "{{used}} jetons",
            "unmeasured": "Mesurée à la prochaine réponse.",
            "hint": "Compacter résume les échanges plus anciens pour libérer de la place. L’IA le fait d’elle-même quand la mémoire est pleine.",
            "hintFull": "Elle se remplit : compactez avant une longue tâche.",
            "compress": "Compresser le contexte",
            "compressTip": "Résumer les tours précédents pour que la prochaine réponse s’exécute sur un contexte borné",
            "confirmTitle": "Compacter le contexte ?",
            "confirmBody": "Les tours précédents sont remplacés par un résumé pour que la prochaine réponse s’exécute sur un contexte borné. La conversation d’origine complète reste enregistrée localement.",
            "confirmAction": "Compacter"
          },
          "account": {
            "loading": "Chargement des modèles…",
            "noModels": "Cet agent n'a fourni aucun modèle.",
            "retry": "Réessayer",
            "connect": "Connecter {{agent}}",
            "settings": "Réglages des modèles",
            "restore": "Choisissez l'agent d'origine pour restaurer cette conversation",
            "handoff": "Choisir une autre IA ouvre une nouvelle conversation qui reprend celle-ci."
          },
          "settings": {
            "title": "Réglages",
            "effort": "Effort de raisonnement",
            "modelDefault": "Par défaut du modèle",
            "faster": "Plus rapide",
            "smarter": "Plus réfléchi",
            "noReasoning": "Ce modèle ne propose pas de raisonnement réglable.",
            "close": "Fermer"
          },
          "connectors": {
            "button": "Demander à l'agent d'utiliser un connecteur",
            "hint": "Choisissez les connecteurs que l'agent doit utiliser pour ce message.",
            "search": "Rechercher des connecteurs",
            "none": "Aucun connecteur activé.",
            "noMatch": "Aucun connecteur ne correspond.",
            "manage": "Gérer les connecteurs"
          },
          "mention": {
            "title": "Agents et fichiers",
            "agents": "Agents",
            "connectors": "Connecteurs",
            "files": "Fichiers",
            "reading": "Lecture de l'espace de travail…",
            "conversations": "Conversations passées",
            "quoted": "Cette conversation sera citée pour l'agent"
          },
          "voice": {
            "talk": "Parler à Quamor",
            "connect": "Connectez-vous à Quamor Cloud pour utiliser la voix.",
            "mute": "Couper le micro",
            "unmute": "Réactiver le micro",
            "end": "Terminer la conversation vocale",
            "dismiss": "Fermer l'erreur vocale",
            "state": {
              "connecting": "Connexion de la voix…",
              "starting": "Démarrage de la voix…",
              "listening": "À l'écoute",
              "working": "Quamor travaille",
              "speaking": "Quamor parle",
              "blocked": "Répondez dans le chat",
              "muted": "Micro coupé",
              "paused": "En attente du chat"
            },
            "error": {
              "unsupported": "Ce navigateur ne peut pas utiliser le micro. Ouvrez Quamor ou utilisez un navigateur avec accès au micro en HTTPS.",
              "unavailable": "La voix est indisponible. Vérifiez votre connexion à Quamor Cloud et réessayez.",
              "microphone": "L'accès au micro a échoué. Autorisez-le dans les réglages du système ou du navigateur, puis réessayez.",
              "connection": "La connexion vocale a été perdue. Votre conversation est toujours dans le chat.",
              "reply": "Quamor n'a pas pu terminer cette réponse vocale. Consultez le chat avant de réessayer.",
              "ended": "La session vocale est terminée. Démarrez une nouvelle conversation vocale pour continuer."
            },
            "enableAudio": "Activer l'audio"
          }
        }
      }
    }
  },
  'ko': {
    "session": {
      "lc": {
        "composer": {
          "picker": {
            "switch": "모델 전환",
            "select": "모델 선택",
            "account": "에이전트 계정",
            "title": "모델 및 추론 강도",
            "costNotice": "새 모델이 캐시된 컨텍스트 없이 대화를 처리해야 하면 모델을 바꾼 뒤 다음 턴의 비용이 더 들 수 있습니다.",
            "search": "모델 검색…",
            "all": "전체",
            "favorites": "즐겨찾기",
            "recent": "최근",
            "favorite": "즐겨찾기",
            "reasoning": "추론 변형 있음",
            "none": "아직 모델이 없습니다. 제공자를 연결하세요.",
            "noMatch": "일치하는 모델이 없습니다",
            "retired": "제공자가 중단한 모델",
            "retiredBody": "{{model}}은(는) 아직 설정되어 있지만 제공자가 더 이상 제공하지 않아 모든 턴이 실패합니다. 위에서 다른 모델을 고르세요.",
            "unknownContext": "컨텍스트 창을 알 수 없음",
            "unknownContextBody": "이 모델은 자동 압축이 꺼져 있어 대화가 한없이 커지고 긴 턴은 결국 멈춥니다. 설정 → 모델에서 창 크기를 지정하세요.",
            "manage": "제공자 관리…",
            "useDefault": "전역 기본값 사용",
            "following": "{{agent}} 에이전트를 따르는 중",
            "follow": "{{agent}} 에이전트 따르기",
            "setDefault": "{{model}}을(를) 기본 모델로 설정"
          },
          "gauge": {
            "label": "대화 메모리",
            "labelPercent": "대화 메모리: {{percent}}% 사용",
            "usage": "{{used}} / {{limit}} ({{percent}}%)",
            "tokens": "{{used}} 토큰",
            "unmeasured": "다음 답변에서 측정됩니다.",
            "hint": "압축하면 이전 대화를 요약해 공간을 확보합니다. 메모리가 가득 차면 AI가 스스로 압축합니다.",
            "hintFull": "거의 찼습니다. 긴 작업 전에 압축하세요.",
            "compress": "컨텍스트 압축",
            "compressTip": "이전 턴을 요약해 다음 답변이 제한된 컨텍스트에서 실행되도록 합니다",
            "confirmTitle": "컨텍스트를 압축할까요?",
            "confirmBody": "이전 턴이 요약으로 바뀌어 다음 답변이 제한된 컨텍스트에서 실행됩니다. 원래 대화 전체는 여전히 로컬에 저장되어 있습니다.",
            "confirmAction": "압축"
          },
          "account": {
            "loading": "모델을 불러오는 중…",
            "noModels": "이 에이전트가 모델을 제공하지 않았습니다.",
            "retry": "다시 시도",
            "connect": "{{agent}} 연결",
            "settings": "모델 설정",
            "restore": "이 대화를 복원하려면 원래 에이전트를 선택하세요",
            "handoff": "다른 AI를 고르면 이 대화를 이어받는 새 대화가 열립니다."
          },
          "settings": {
            "title": "설정",
            "effort": "추론 강도",
            "modelDefault": "모델 기본값",
            "faster": "더 빠르게",
            "smarter": "더 똑똑하게",
            "noReasoning": "이 모델은 추론 강도를 조절할 수 없습니다.",
            "close": "닫기"
          },
          "connectors": {
            "button": "에이전트에게 커넥터 사용 요청",
            "hint": "이 메시지에서 에이전트가 사용할 커넥터를 고르세요.",
            "search": "커넥터 검색",
            "none": "켜진 커넥터가 없습니다.",
            "noMatch": "일치하는 커넥터가 없습니다.",
            "manage": "커넥터 관리"
          },
          "mention": {
            "title": "에이전트와 파일",
            "agents": "에이전트",
            "connectors": "커넥터",
            "files": "파일",
            "reading": "작업 공간을 읽는 중…",
            "conversations": "이전 대화",
            "quoted": "이 대화가 에이전트에게 인용됩니다"
          },
          "voice": {
            "talk": "Quamor와 대화",
            "connect": "음성을 쓰려면 Quamor Cloud에 연결하세요.",
            "mute": "마이크 음소거",
            "unmute": "마이크 음소거 해제",
            "end": "음성 대화 종료",
            "dismiss": "음성 오류 닫기",
            "state": {
              "connecting": "음성 연결 중…",
              "starting": "음성 시작 중…",
              "listening": "듣는 중",
              "working": "Quamor가 작업 중",
              "speaking": "Quamor가 말하는 중",
              "blocked": "채팅에서 응답하세요",
              "muted": "마이크 음소거됨",
              "paused": "채팅을 기다리는 중"
            },
            "error": {
              "unsupported": "이 브라우저는 마이크를 쓸 수 없습니다. Quamor를 열거나 HTTPS로 마이크에 접근할 수 있는 브라우저를 쓰세요.",
              "unavailable": "음성을 쓸 수 없습니다. Quamor Cloud 연결을 확인한 뒤 다시 시도하세요.",
              "microphone": "마이크 접근에 실패했습니다. 시스템이나 브라우저 설정에서 허용한 뒤 다시 시도하세요.",
              "connection": "음성 연결이 끊겼습니다. 대화는 채팅에 그대로 있습니다.",
              "reply": "Quamor가 이 음성 답변을 끝내지 못했습니다. 다시 시도하기 전에 채팅에서 자세한 내용을 확인하세요.",
              "ended": "음성 세션이 끝났습니다. 계속하려면 새 음성 대화를 시작하세요."
            },
            "enableAudio": "오디오 켜기"
          }
        }
      }
    }
  },
};

export default composer;
