// Texts around a conversation's turns: the background review chip, the job agent chip of
// the composer, the built-in agents' names, and the sentence shown while running replies
// keep agents from being changed. All seven languages.
import type { CataloguePart } from './part';

const conversationLoop: CataloguePart = {
  en: {
    session: {
      lc: {
        review: { chip: { queued: 'Background review queued…', running: 'Reviewing this checkpoint in the background…', stop: 'Stop this review' } },
        jobAgent: {
          choose: 'Choose an agent: {{name}}',
          search: 'Search agents',
          none: 'No agents match your search.',
          create: 'Create',
          scratch: 'From scratch',
          template: 'From template',
        },
      },
    },
    pages: {
      agents: {
        names: {
          quamor: 'Quamor',
          reviewer: 'Reviewer',
          knowledge: 'Internal knowledge',
          experiment: 'Experiment assistant',
          builder: 'Agent Builder',
          help: 'Help',
        },
        descriptions: { quamor: 'Your main assistant: answers questions, plans work and runs analyses using the available tools.' },
        editor: {
          busy: 'Wait for the current reply to finish before changing an agent.',
          busyItem: '“{{title}}”',
          busyItemInBiome: '“{{title}}” (biome {{biome}})',
          busyIn_one: 'A reply is running in the conversation {{names}}. Stop it or wait for it to finish before changing an agent.',
          busyIn_other: 'Replies are running in the conversations {{names}}. Stop them or wait for them to finish before changing an agent.',
        },
      },
    },
  },
  'zh-Hans': {
    session: {
      lc: {
        review: { chip: { queued: '后台审查已排队…', running: '正在后台审查此检查点…', stop: '停止此审查' } },
        jobAgent: {
          choose: '选择智能体：{{name}}',
          search: '搜索智能体',
          none: '没有与搜索匹配的智能体。',
          create: '创建',
          scratch: '从头开始',
          template: '从模板',
        },
      },
    },
    pages: {
      agents: {
        names: { quamor: 'Quamor', reviewer: '审查员', knowledge: '内部知识', experiment: '实验助手', builder: '智能体构建器', help: '帮助' },
        descriptions: { quamor: '你的主助手：回答问题、规划工作，并使用可用工具运行分析。' },
        editor: {
          busy: '请等待当前回复结束后再更改智能体。',
          busyItem: '“{{title}}”',
          busyItemInBiome: '“{{title}}”（生物群落 {{biome}}）',
          busyIn_other: '对话 {{names}} 中仍有回复在运行。请停止它们或等待其结束后再更改智能体。',
        },
      },
    },
  },
  ja: {
    session: {
      lc: {
        review: {
          chip: { queued: 'バックグラウンドレビューを待機中…', running: 'このチェックポイントをバックグラウンドでレビュー中…', stop: 'このレビューを停止' },
        },
        jobAgent: {
          choose: 'エージェントを選択：{{name}}',
          search: 'エージェントを検索',
          none: '検索に一致するエージェントはありません。',
          create: '作成',
          scratch: 'ゼロから',
          template: 'テンプレートから',
        },
      },
    },
    pages: {
      agents: {
        names: {
          quamor: 'Quamor',
          reviewer: 'レビュアー',
          knowledge: '社内ナレッジ',
          experiment: '実験アシスタント',
          builder: 'エージェントビルダー',
          help: 'ヘルプ',
        },
        descriptions: { quamor: 'メインのアシスタント：質問に答え、作業を計画し、利用できるツールで解析を実行します。' },
        editor: {
          busy: '現在の返信が終わってからエージェントを変更してください。',
          busyItem: '「{{title}}」',
          busyItemInBiome: '「{{title}}」（バイオーム {{biome}}）',
          busyIn_other: '会話 {{names}} で返信が実行中です。停止するか終了を待ってからエージェントを変更してください。',
        },
      },
    },
  },
  es: {
    session: {
      lc: {
        review: {
          chip: { queued: 'Revisión en segundo plano en cola…', running: 'Revisando este punto de control en segundo plano…', stop: 'Detener esta revisión' },
        },
        jobAgent: {
          choose: 'Elegir un agente: {{name}}',
          search: 'Buscar agentes',
          none: 'Ningún agente coincide con la búsqueda.',
          create: 'Crear',
          scratch: 'Desde cero',
          template: 'Desde una plantilla',
        },
      },
    },
    pages: {
      agents: {
        names: {
          quamor: 'Quamor',
          reviewer: 'Revisor',
          knowledge: 'Conocimiento interno',
          experiment: 'Asistente de experimentos',
          builder: 'Creador de agentes',
          help: 'Ayuda',
        },
        descriptions: { quamor: 'Tu asistente principal: responde preguntas, planifica el trabajo y ejecuta análisis con las herramientas disponibles.' },
        editor: {
          busy: 'Espera a que termine la respuesta actual antes de cambiar un agente.',
          busyItem: '«{{title}}»',
          busyItemInBiome: '«{{title}}» (bioma {{biome}})',
          busyIn_one: 'Hay una respuesta en curso en la conversación {{names}}. Detenla o espera a que termine antes de cambiar un agente.',
          busyIn_other: 'Hay respuestas en curso en las conversaciones {{names}}. Detenlas o espera a que terminen antes de cambiar un agente.',
        },
      },
    },
  },
  de: {
    session: {
      lc: {
        review: { chip: { queued: 'Prüfung im Hintergrund wartet…', running: 'Dieser Stand wird im Hintergrund geprüft…', stop: 'Diese Prüfung anhalten' } },
        jobAgent: {
          choose: 'Agent wählen: {{name}}',
          search: 'Agenten suchen',
          none: 'Kein Agent passt zur Suche.',
          create: 'Erstellen',
          scratch: 'Neu beginnen',
          template: 'Aus einer Vorlage',
        },
      },
    },
    pages: {
      agents: {
        names: {
          quamor: 'Quamor',
          reviewer: 'Prüfer',
          knowledge: 'Internes Wissen',
          experiment: 'Experiment-Assistent',
          builder: 'Agent-Baukasten',
          help: 'Hilfe',
        },
        descriptions: { quamor: 'Dein Hauptassistent: beantwortet Fragen, plant die Arbeit und führt Analysen mit den verfügbaren Werkzeugen aus.' },
        editor: {
          busy: 'Warte, bis die aktuelle Antwort fertig ist, bevor du einen Agenten änderst.',
          busyItem: '„{{title}}“',
          busyItemInBiome: '„{{title}}“ (Biom {{biome}})',
          busyIn_one: 'In der Unterhaltung {{names}} läuft eine Antwort. Halte sie an oder warte, bis sie fertig ist, bevor du einen Agenten änderst.',
          busyIn_other: 'In den Unterhaltungen {{names}} laufen Antworten. Halte sie an oder warte, bis sie fertig sind, bevor du einen Agenten änderst.',
        },
      },
    },
  },
  fr: {
    session: {
      lc: {
        review: {
          chip: { queued: 'Relecture en arrière-plan en attente…', running: 'Relecture de ce point d’étape en arrière-plan…', stop: 'Arrêter cette relecture' },
        },
        jobAgent: {
          choose: 'Choisir un agent : {{name}}',
          search: 'Rechercher des agents',
          none: 'Aucun agent ne correspond à la recherche.',
          create: 'Créer',
          scratch: 'De zéro',
          template: 'À partir d’un modèle',
        },
      },
    },
    pages: {
      agents: {
        names: {
          quamor: 'Quamor',
          reviewer: 'Relecteur',
          knowledge: 'Connaissances internes',
          experiment: 'Assistant d’expérience',
          builder: 'Créateur d’agents',
          help: 'Aide',
        },
        descriptions: { quamor: 'Votre assistant principal : répond aux questions, planifie le travail et lance des analyses avec les outils disponibles.' },
        editor: {
          busy: 'Attendez la fin de la réponse en cours avant de modifier un agent.',
          busyItem: '« {{title}} »',
          busyItemInBiome: '« {{title}} » (biome {{biome}})',
          busyIn_one: 'Une réponse est en cours dans la conversation {{names}}. Arrêtez-la ou attendez sa fin avant de modifier un agent.',
          busyIn_other: 'Des réponses sont en cours dans les conversations {{names}}. Arrêtez-les ou attendez leur fin avant de modifier un agent.',
        },
      },
    },
  },
  ko: {
    session: {
      lc: {
        review: { chip: { queued: '백그라운드 검토 대기 중…', running: '이 체크포인트를 백그라운드에서 검토하는 중…', stop: '이 검토 중지' } },
        jobAgent: {
          choose: '에이전트 선택: {{name}}',
          search: '에이전트 검색',
          none: '검색과 일치하는 에이전트가 없습니다.',
          create: '만들기',
          scratch: '처음부터',
          template: '템플릿에서',
        },
      },
    },
    pages: {
      agents: {
        names: { quamor: 'Quamor', reviewer: '검토자', knowledge: '내부 지식', experiment: '실험 도우미', builder: '에이전트 빌더', help: '도움말' },
        descriptions: { quamor: '주 도우미: 질문에 답하고, 작업을 계획하고, 사용 가능한 도구로 분석을 실행합니다.' },
        editor: {
          busy: '현재 응답이 끝난 뒤에 에이전트를 변경하세요.',
          busyItem: '“{{title}}”',
          busyItemInBiome: '“{{title}}” (바이옴 {{biome}})',
          busyIn_other: '대화 {{names}}에서 응답이 실행 중입니다. 중지하거나 끝날 때까지 기다린 뒤 에이전트를 변경하세요.',
        },
      },
    },
  },
};

export default conversationLoop;
