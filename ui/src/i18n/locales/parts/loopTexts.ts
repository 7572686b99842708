// Texts of the conversation loop that the stores and the composer show: compaction
// toasts, refusals of outside agents for what their protocol lacks, an agent start that
// was cancelled, a delegated conversation whose task cannot be verified, the web client's
// own waiting card and the attachment preview.
import type { CataloguePart } from './part';

export const loopTexts: CataloguePart = {
  en: {
    common: {
      runtime: {
        compact: {
          done: 'The earlier turns were summarized. The next reply runs on the shorter context.',
          busy: 'Wait for the current turn to finish before compacting the context.',
          error: 'The context could not be compacted: {{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} does not support session forks',
          archive: '{{name}} does not support archiving conversations',
          synthetic: '{{name}} does not support synthetic message parts',
          revert: '{{name}} does not support reverting messages',
          compact: '{{name}} does not support compacting sessions',
          model: '{{name}} owns its own model choice — ACP has no model-setting method (see docs/rfc/multi-agent-acp.md)',
          shell: '{{name}} does not support running a shell command outside a turn',
          questions: '{{name}} does not ask questions',
          noReply: '{{name}} cannot store a message without a reply',
        },
        startCancelled: 'Agent startup was cancelled. No message was sent.',
        taskOwnership: "This delegated conversation's task ownership could not be verified. No message was sent.",
      },
      lc: {
        latest: 'Latest',
        runtime: { startingWeb: 'Waiting for the host app to answer. Keep this page open — it connects on its own as soon as the host is reachable.' },
        composer: {
          attachmentPreview: {
            lines_one: '{{count}} line',
            lines_other: '{{count}} lines',
            empty: 'Empty file',
            none: 'No inline preview',
            unreadable: "Can't read this file from the workspace",
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
  'zh-Hans': {
    common: {
      runtime: {
        compact: {
          done: '较早的对话已被总结。下一次回复将基于更短的上下文。',
          busy: '请等当前回合结束后再压缩上下文。',
          error: '无法压缩上下文：{{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} 不支持分叉会话',
          archive: '{{name}} 不支持归档对话',
          synthetic: '{{name}} 不支持合成消息片段',
          revert: '{{name}} 不支持撤回消息',
          compact: '{{name}} 不支持压缩会话',
          model: '{{name}} 自行选择模型——ACP 没有设置模型的方法（见 docs/rfc/multi-agent-acp.md）',
          shell: '{{name}} 不支持在回合之外运行 shell 命令',
          questions: '{{name}} 不会提问',
          noReply: '{{name}} 无法保存没有回复的消息',
        },
        startCancelled: '智能体启动已取消。没有发送任何消息。',
        taskOwnership: '无法核实此委派对话的任务归属。没有发送任何消息。',
      },
      lc: {
        latest: '最新',
        runtime: { startingWeb: '正在等待主机应用响应。请保持此页面打开——主机可访问后会自动连接。' },
        composer: {
          attachmentPreview: {
            lines_other: '{{count}} 行',
            empty: '空文件',
            none: '无内联预览',
            unreadable: '无法从工作区读取此文件',
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
  ja: {
    common: {
      runtime: {
        compact: {
          done: '以前のやり取りを要約しました。次の返答は短くなったコンテキストで動きます。',
          busy: 'コンテキストを圧縮する前に、現在のターンが終わるのを待ってください。',
          error: 'コンテキストを圧縮できませんでした：{{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} はセッションの分岐に対応していません',
          archive: '{{name}} は会話のアーカイブに対応していません',
          synthetic: '{{name}} は合成メッセージパートに対応していません',
          revert: '{{name}} はメッセージの取り消しに対応していません',
          compact: '{{name}} はセッションの圧縮に対応していません',
          model: '{{name}} は自分でモデルを選びます — ACP にはモデルを設定するメソッドがありません（docs/rfc/multi-agent-acp.md を参照）',
          shell: '{{name}} はターンの外でシェルコマンドを実行できません',
          questions: '{{name}} は質問をしません',
          noReply: '{{name}} は返答のないメッセージを保存できません',
        },
        startCancelled: 'エージェントの起動は取り消されました。メッセージは送信されていません。',
        taskOwnership: 'この委任された会話のタスクの所有者を確認できませんでした。メッセージは送信されていません。',
      },
      lc: {
        latest: '最新へ',
        runtime: { startingWeb: 'ホストアプリの応答を待っています。このページを開いたままにしてください — ホストに届きしだい自動で接続します。' },
        composer: {
          attachmentPreview: {
            lines_other: '{{count}} 行',
            empty: '空のファイル',
            none: 'インラインプレビューはありません',
            unreadable: 'このファイルをワークスペースから読み込めません',
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
  es: {
    common: {
      runtime: {
        compact: {
          done: 'Los turnos anteriores se resumieron. La próxima respuesta usa el contexto más corto.',
          busy: 'Espera a que termine el turno actual antes de compactar el contexto.',
          error: 'No se pudo compactar el contexto: {{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} no admite bifurcar sesiones',
          archive: '{{name}} no admite archivar conversaciones',
          synthetic: '{{name}} no admite partes de mensaje sintéticas',
          revert: '{{name}} no admite revertir mensajes',
          compact: '{{name}} no admite compactar sesiones',
          model: '{{name}} elige su propio modelo: ACP no tiene un método para fijar el modelo (consulta docs/rfc/multi-agent-acp.md)',
          shell: '{{name}} no admite ejecutar un comando de shell fuera de un turno',
          questions: '{{name}} no hace preguntas',
          noReply: '{{name}} no puede guardar un mensaje sin respuesta',
        },
        startCancelled: 'Se canceló el inicio del agente. No se envió ningún mensaje.',
        taskOwnership: 'No se pudo verificar a quién pertenece la tarea de esta conversación delegada. No se envió ningún mensaje.',
      },
      lc: {
        latest: 'Lo último',
        runtime: {
          startingWeb: 'Esperando respuesta de la aplicación anfitriona. Mantén esta página abierta: se conecta sola en cuanto el anfitrión esté disponible.',
        },
        composer: {
          attachmentPreview: {
            lines_one: '{{count}} línea',
            lines_other: '{{count}} líneas',
            empty: 'Archivo vacío',
            none: 'Sin vista previa',
            unreadable: 'No se puede leer este archivo del espacio de trabajo',
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
  de: {
    common: {
      runtime: {
        compact: {
          done: 'Die früheren Runden wurden zusammengefasst. Die nächste Antwort läuft mit dem kürzeren Kontext.',
          busy: 'Warte, bis die aktuelle Runde fertig ist, bevor du den Kontext verdichtest.',
          error: 'Der Kontext konnte nicht verdichtet werden: {{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} kann Sitzungen nicht abzweigen',
          archive: '{{name}} kann Unterhaltungen nicht archivieren',
          synthetic: '{{name}} unterstützt keine synthetischen Nachrichtenteile',
          revert: '{{name}} kann Nachrichten nicht zurücknehmen',
          compact: '{{name}} kann Sitzungen nicht verdichten',
          model: '{{name}} wählt sein Modell selbst — ACP hat keine Methode, das Modell zu setzen (siehe docs/rfc/multi-agent-acp.md)',
          shell: '{{name}} kann keinen Shell-Befehl außerhalb einer Runde ausführen',
          questions: '{{name}} stellt keine Fragen',
          noReply: '{{name}} kann keine Nachricht ohne Antwort speichern',
        },
        startCancelled: 'Der Start des Agenten wurde abgebrochen. Es wurde keine Nachricht gesendet.',
        taskOwnership: 'Wem die Aufgabe dieser delegierten Unterhaltung gehört, ließ sich nicht prüfen. Es wurde keine Nachricht gesendet.',
      },
      lc: {
        latest: 'Neueste',
        runtime: {
          startingWeb: 'Warte auf eine Antwort der Host-App. Lass diese Seite offen — sie verbindet sich von selbst, sobald der Host erreichbar ist.',
        },
        composer: {
          attachmentPreview: {
            lines_one: '{{count}} Zeile',
            lines_other: '{{count}} Zeilen',
            empty: 'Leere Datei',
            none: 'Keine Vorschau',
            unreadable: 'Diese Datei lässt sich nicht aus dem Arbeitsbereich lesen',
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
  fr: {
    common: {
      runtime: {
        compact: {
          done: 'Les échanges précédents ont été résumés. La prochaine réponse s’appuie sur le contexte raccourci.',
          busy: 'Attendez la fin du tour en cours avant de compacter le contexte.',
          error: 'Le contexte n’a pas pu être compacté : {{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}} ne permet pas de dupliquer une session',
          archive: '{{name}} ne permet pas d’archiver les conversations',
          synthetic: '{{name}} ne prend pas en charge les parties de message synthétiques',
          revert: '{{name}} ne permet pas d’annuler des messages',
          compact: '{{name}} ne permet pas de compacter les sessions',
          model: '{{name}} choisit lui-même son modèle — ACP n’a pas de méthode pour fixer le modèle (voir docs/rfc/multi-agent-acp.md)',
          shell: '{{name}} ne permet pas d’exécuter une commande shell hors d’un tour',
          questions: '{{name}} ne pose pas de questions',
          noReply: '{{name}} ne peut pas enregistrer un message sans réponse',
        },
        startCancelled: 'Le démarrage de l’agent a été annulé. Aucun message n’a été envoyé.',
        taskOwnership: 'La propriété de la tâche de cette conversation déléguée n’a pas pu être vérifiée. Aucun message n’a été envoyé.',
      },
      lc: {
        latest: 'Dernier message',
        runtime: {
          startingWeb: 'En attente de la réponse de l’application hôte. Gardez cette page ouverte : elle se connecte seule dès que l’hôte est joignable.',
        },
        composer: {
          attachmentPreview: {
            lines_one: '{{count}} ligne',
            lines_other: '{{count}} lignes',
            empty: 'Fichier vide',
            none: 'Pas d’aperçu',
            unreadable: 'Impossible de lire ce fichier dans l’espace de travail',
            bytes: '{{size}} o',
            kilobytes: '{{size}} Ko',
            megabytes: '{{size}} Mo',
          },
        },
      },
    },
  },
  ko: {
    common: {
      runtime: {
        compact: {
          done: '이전 대화를 요약했습니다. 다음 답변은 줄어든 맥락으로 실행됩니다.',
          busy: '맥락을 압축하기 전에 현재 턴이 끝날 때까지 기다리세요.',
          error: '맥락을 압축하지 못했습니다: {{error}}',
        },
      },
    },
    session: {
      acp: {
        unsupported: {
          fork: '{{name}}은(는) 세션 분기를 지원하지 않습니다',
          archive: '{{name}}은(는) 대화 보관을 지원하지 않습니다',
          synthetic: '{{name}}은(는) 합성 메시지 파트를 지원하지 않습니다',
          revert: '{{name}}은(는) 메시지 되돌리기를 지원하지 않습니다',
          compact: '{{name}}은(는) 세션 압축을 지원하지 않습니다',
          model: '{{name}}은(는) 모델을 스스로 선택합니다 — ACP에는 모델 설정 메서드가 없습니다 (docs/rfc/multi-agent-acp.md 참고)',
          shell: '{{name}}은(는) 턴 밖에서 셸 명령 실행을 지원하지 않습니다',
          questions: '{{name}}은(는) 질문하지 않습니다',
          noReply: '{{name}}은(는) 답변 없는 메시지를 저장할 수 없습니다',
        },
        startCancelled: '에이전트 시작이 취소되었습니다. 메시지는 보내지 않았습니다.',
        taskOwnership: '이 위임된 대화의 작업 소유를 확인할 수 없습니다. 메시지는 보내지 않았습니다.',
      },
      lc: {
        latest: '최신',
        runtime: { startingWeb: '호스트 앱의 응답을 기다리는 중입니다. 이 페이지를 열어 두세요 — 호스트에 연결되는 즉시 자동으로 연결됩니다.' },
        composer: {
          attachmentPreview: {
            lines_other: '{{count}}줄',
            empty: '빈 파일',
            none: '인라인 미리 보기 없음',
            unreadable: '작업 공간에서 이 파일을 읽을 수 없습니다',
            bytes: '{{size}} B',
            kilobytes: '{{size}} KB',
            megabytes: '{{size}} MB',
          },
        },
      },
    },
  },
};
