// What the agent runtime cannot do, said where the user asks for it: compressing a
// conversation's context and running a typed shell line. Keys live under session.lc.engine.
import type { CataloguePart } from './part';

const engineLimits: CataloguePart = {
  en: {
    session: {
      lc: {
        engine: {
          compactUnavailable:
            'This runtime cannot compress a conversation yet; the conversation was left as it was. Start a new conversation to begin with an empty context.',
          shellUnavailable:
            'Shell lines cannot run in this conversation: the runtime would run the command without recording it here. Ask the agent to run it instead.',
        },
      },
    },
  },
  'zh-Hans': {
    session: {
      lc: {
        engine: {
          compactUnavailable: '此运行时暂时无法压缩对话；对话保持原样。开始一个新对话即可从空上下文开始。',
          shellUnavailable: '此对话中无法运行 Shell 命令行：运行时会执行命令，但不会在此处留下记录。请让智能体代为运行。',
        },
      },
    },
  },
  ja: {
    session: {
      lc: {
        engine: {
          compactUnavailable:
            'このランタイムはまだ会話を圧縮できません。会話はそのまま残っています。空のコンテキストから始めるには新しい会話を開始してください。',
          shellUnavailable:
            'この会話ではシェル行を実行できません。ランタイムはコマンドを実行しますが、ここには記録されません。代わりにエージェントに実行を依頼してください。',
        },
      },
    },
  },
  es: {
    session: {
      lc: {
        engine: {
          compactUnavailable:
            'Este entorno aún no puede comprimir una conversación; la conversación quedó como estaba. Empieza una conversación nueva para partir de un contexto vacío.',
          shellUnavailable:
            'Las líneas de shell no pueden ejecutarse en esta conversación: el entorno ejecutaría el comando sin registrarlo aquí. Pide al agente que lo ejecute.',
        },
      },
    },
  },
  de: {
    session: {
      lc: {
        engine: {
          compactUnavailable:
            'Diese Laufzeit kann eine Unterhaltung noch nicht komprimieren; die Unterhaltung blieb unverändert. Beginnen Sie eine neue Unterhaltung, um mit leerem Kontext zu starten.',
          shellUnavailable:
            'Shell-Zeilen können in dieser Unterhaltung nicht laufen: Die Laufzeit würde den Befehl ausführen, ohne ihn hier festzuhalten. Bitten Sie stattdessen den Agenten, ihn auszuführen.',
        },
      },
    },
  },
  fr: {
    session: {
      lc: {
        engine: {
          compactUnavailable:
            "Ce moteur ne sait pas encore compresser une conversation ; la conversation est restée telle quelle. Commencez une nouvelle conversation pour repartir d'un contexte vide.",
          shellUnavailable:
            "Les lignes shell ne peuvent pas s'exécuter dans cette conversation : le moteur lancerait la commande sans l'y enregistrer. Demandez plutôt à l'agent de la lancer.",
        },
      },
    },
  },
  ko: {
    session: {
      lc: {
        engine: {
          compactUnavailable: '이 런타임은 아직 대화를 압축할 수 없습니다. 대화는 그대로 남아 있습니다. 빈 컨텍스트로 시작하려면 새 대화를 시작하세요.',
          shellUnavailable:
            '이 대화에서는 셸 명령줄을 실행할 수 없습니다. 런타임이 명령을 실행해도 여기에 기록되지 않습니다. 대신 에이전트에게 실행을 요청하세요.',
        },
      },
    },
  },
};

export default engineLimits;
