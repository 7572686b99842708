// The conversation view's own texts beyond the pane's basics: the side panel toggles, the
// runtime picker, Chat and Work, the lab plan banner, the example starter and the workflow
// and experiment commands, in all seven languages. Keys live under session.lc.view.
import type { CataloguePart } from './part';

const conversationView: CataloguePart = {
  en: {
    session: {
      lc: {
        view: {
          greetingNamed: 'Ready when you are, {{name}}.',
          header: {
            branches: 'Branches and files',
            trajectory: 'Trajectory — every step of this conversation',
          },
          menu: {
            runs: 'Runs',
            files: 'Files',
            filesTitle: "Browse this session's folder beside the chat",
          },
          runtime: {
            label: 'Runtime',
            engine: 'Quamor',
            connect: 'Connect Claude Code / Codex…',
            reconnect: 'Reconnect agent',
            reconnectFailed: 'Choose the original agent to restore this conversation',
          },
          chat: {
            label: 'Conversation space',
            chat: 'Chat',
            work: 'Work',
            filesAttached: 'Send or remove the attached files before switching modes.',
            continueHere: 'Continue here',
            leaveTitle: 'Leave Chat?',
            leaveBody: '{{name}} needs more permissions than Chat. Move this conversation out of Chat to use it?',
            leaveAction: 'Leave Chat',
          },
          plan: {
            warning: 'Your lab has used {{percent}}% of its AI plan this month. It resets on {{month}} 1.',
            reached: "Your lab's AI plan is used up for this month. It resets on {{month}} 1. To raise it, contact Quamor.",
            paused: 'AI is paused until {{month}} 1.',
            close: 'Close',
          },
          example: {
            title: 'Explore an example: RNA-seq and dexamethasone',
            body: 'Real airway cell counts: differential expression, pathway enrichment, figures, and report.',
            failed: 'Could not set up the example: {{message}}',
          },
          cmd: {
            workflow: 'Run a workflow',
            workflowCreate: 'Make a workflow of it',
            experiment: 'Create an experiment',
            protocol: "Save this conversation's protocol",
          },
          workflow: {
            noName: 'Enter a saved workflow’s name or ID after /workflow.',
            missing: 'No saved workflow named “{{name}}”.',
            ambiguous: 'Several workflows are named “{{name}}”. Enter the workflow ID.',
            notRunnable: '“{{name}}” is not ready to run. Check its steps in Workflows.',
            listFailed: 'Could not list the saved workflows: {{detail}}',
          },
        },
      },
    },
  },
  'zh-Hans': {
    session: {
      lc: {
        view: {
          greetingNamed: '准备好了，{{name}}。',
          header: {
            branches: '分支与文件',
            trajectory: '轨迹 — 此对话的每一步',
          },
          menu: {
            runs: '运行记录',
            files: '文件',
            filesTitle: '在对话旁浏览此会话的文件夹',
          },
          runtime: {
            label: '运行时',
            engine: 'Quamor',
            connect: '连接 Claude Code / Codex…',
            reconnect: '重新连接智能体',
            reconnectFailed: '请选择原来的智能体以恢复此对话',
          },
          chat: {
            label: '对话空间',
            chat: '聊天',
            work: '工作',
            filesAttached: '切换模式前，请先发送或移除附加的文件。',
            continueHere: '在此继续',
            leaveTitle: '离开聊天？',
            leaveBody: '{{name}} 需要比聊天更多的权限。要将此对话移出聊天以使用它吗？',
            leaveAction: '离开聊天',
          },
          plan: {
            warning: '你的实验室本月已使用其 AI 套餐的 {{percent}}%。将于 {{month}} 1 日重置。',
            reached: '你的实验室本月的 AI 套餐已用完。将于 {{month}} 1 日重置。如需提高额度，请联系 Quamor。',
            paused: 'AI 已暂停，直到 {{month}} 1 日。',
            close: '关闭',
          },
          example: {
            title: '探索示例：RNA-seq 与地塞米松',
            body: '真实的气道细胞计数：差异表达、通路富集、图表和报告。',
            failed: '无法设置示例：{{message}}',
          },
          cmd: {
            workflow: '运行工作流',
            workflowCreate: '将其做成工作流',
            experiment: '创建实验',
            protocol: '保存此对话的实验方案',
          },
          workflow: {
            noName: '请在 /workflow 后输入已保存工作流的名称或 ID。',
            missing: '没有名为“{{name}}”的已保存工作流。',
            ambiguous: '有多个工作流名为“{{name}}”。请输入工作流 ID。',
            notRunnable: '“{{name}}”尚不能运行。请在“工作流”中检查其步骤。',
            listFailed: '无法列出已保存的工作流：{{detail}}',
          },
        },
      },
    },
  },
  ja: {
    session: {
      lc: {
        view: {
          greetingNamed: '準備ができたらどうぞ、{{name}}さん。',
          header: {
            branches: 'ブランチとファイル',
            trajectory: '軌跡 — この会話のすべてのステップ',
          },
          menu: {
            runs: '実行記録',
            files: 'ファイル',
            filesTitle: 'チャットの横でこのセッションのフォルダーを表示',
          },
          runtime: {
            label: 'ランタイム',
            engine: 'Quamor',
            connect: 'Claude Code / Codex を接続…',
            reconnect: 'エージェントを再接続',
            reconnectFailed: 'この会話を復元するには元のエージェントを選んでください',
          },
          chat: {
            label: '会話の場所',
            chat: 'チャット',
            work: 'ワーク',
            filesAttached: 'モードを切り替える前に、添付ファイルを送信するか削除してください。',
            continueHere: 'ここで続ける',
            leaveTitle: 'チャットを離れますか？',
            leaveBody: '{{name}} にはチャットより多くの権限が必要です。この会話をチャットの外に移して使いますか？',
            leaveAction: 'チャットを離れる',
          },
          plan: {
            warning: 'あなたのラボは今月 AI プランの {{percent}}% を使用しました。{{month}} 1 日にリセットされます。',
            reached: 'あなたのラボの今月の AI プランは使い切られました。{{month}} 1 日にリセットされます。上限を上げるには Quamor にお問い合わせください。',
            paused: 'AI は {{month}} 1 日まで停止中です。',
            close: '閉じる',
          },
          example: {
            title: '例を試す：RNA-seq とデキサメタゾン',
            body: '実際の気道細胞のカウント：発現変動解析、パスウェイ濃縮、図、レポート。',
            failed: '例を準備できませんでした：{{message}}',
          },
          cmd: {
            workflow: 'ワークフローを実行',
            workflowCreate: 'これをワークフローにする',
            experiment: '実験を作成',
            protocol: 'この会話のプロトコルを保存',
          },
          workflow: {
            noName: '/workflow の後に保存済みワークフローの名前または ID を入力してください。',
            missing: '「{{name}}」という保存済みワークフローはありません。',
            ambiguous: '「{{name}}」という名前のワークフローが複数あります。ワークフロー ID を入力してください。',
            notRunnable: '「{{name}}」はまだ実行できません。ワークフローでステップを確認してください。',
            listFailed: '保存済みワークフローを一覧できませんでした：{{detail}}',
          },
        },
      },
    },
  },
  es: {
    session: {
      lc: {
        view: {
          greetingNamed: 'Listo cuando quieras, {{name}}.',
          header: {
            branches: 'Ramas y archivos',
            trajectory: 'Trayectoria — cada paso de esta conversación',
          },
          menu: {
            runs: 'Ejecuciones',
            files: 'Archivos',
            filesTitle: 'Explorar la carpeta de esta sesión junto al chat',
          },
          runtime: {
            label: 'Entorno de ejecución',
            engine: 'Quamor',
            connect: 'Conectar Claude Code / Codex…',
            reconnect: 'Reconectar agente',
            reconnectFailed: 'Elige el agente original para restaurar esta conversación',
          },
          chat: {
            label: 'Espacio de la conversación',
            chat: 'Chat',
            work: 'Trabajo',
            filesAttached: 'Envía o quita los archivos adjuntos antes de cambiar de modo.',
            continueHere: 'Continuar aquí',
            leaveTitle: '¿Salir del chat?',
            leaveBody: '{{name}} necesita más permisos que el chat. ¿Sacar esta conversación del chat para usarlo?',
            leaveAction: 'Salir del chat',
          },
          plan: {
            warning: 'Tu laboratorio ha usado el {{percent}} % de su plan de IA este mes. Se restablece el 1 de {{month}}.',
            reached: 'El plan de IA de tu laboratorio está agotado este mes. Se restablece el 1 de {{month}}. Para ampliarlo, contacta con Quamor.',
            paused: 'La IA está en pausa hasta el 1 de {{month}}.',
            close: 'Cerrar',
          },
          example: {
            title: 'Explora un ejemplo: RNA-seq y dexametasona',
            body: 'Recuentos reales de células de las vías respiratorias: expresión diferencial, enriquecimiento de rutas, figuras e informe.',
            failed: 'No se pudo preparar el ejemplo: {{message}}',
          },
          cmd: {
            workflow: 'Ejecutar un flujo de trabajo',
            workflowCreate: 'Convertirlo en un flujo de trabajo',
            experiment: 'Crear un experimento',
            protocol: 'Guardar el protocolo de esta conversación',
          },
          workflow: {
            noName: 'Escribe el nombre o el ID de un flujo de trabajo guardado después de /workflow.',
            missing: 'No hay ningún flujo de trabajo guardado llamado «{{name}}».',
            ambiguous: 'Varios flujos de trabajo se llaman «{{name}}». Escribe el ID del flujo de trabajo.',
            notRunnable: '«{{name}}» no está listo para ejecutarse. Revisa sus pasos en Flujos de trabajo.',
            listFailed: 'No se pudieron listar los flujos de trabajo guardados: {{detail}}',
          },
        },
      },
    },
  },
  de: {
    session: {
      lc: {
        view: {
          greetingNamed: 'Bereit, wenn du es bist, {{name}}.',
          header: {
            branches: 'Zweige und Dateien',
            trajectory: 'Verlauf — jeder Schritt dieser Unterhaltung',
          },
          menu: {
            runs: 'Läufe',
            files: 'Dateien',
            filesTitle: 'Den Ordner dieser Sitzung neben dem Chat durchsuchen',
          },
          runtime: {
            label: 'Laufzeit',
            engine: 'Quamor',
            connect: 'Claude Code / Codex verbinden…',
            reconnect: 'Agent neu verbinden',
            reconnectFailed: 'Wähle den ursprünglichen Agenten, um diese Unterhaltung wiederherzustellen',
          },
          chat: {
            label: 'Bereich der Unterhaltung',
            chat: 'Chat',
            work: 'Arbeit',
            filesAttached: 'Sende oder entferne die angehängten Dateien, bevor du den Modus wechselst.',
            continueHere: 'Hier fortfahren',
            leaveTitle: 'Chat verlassen?',
            leaveBody: '{{name}} braucht mehr Berechtigungen als der Chat. Diese Unterhaltung aus dem Chat verschieben, um ihn zu nutzen?',
            leaveAction: 'Chat verlassen',
          },
          plan: {
            warning: 'Dein Labor hat diesen Monat {{percent}} % seines KI-Kontingents verbraucht. Es wird am 1. {{month}} zurückgesetzt.',
            reached:
              'Das KI-Kontingent deines Labors ist für diesen Monat aufgebraucht. Es wird am 1. {{month}} zurückgesetzt. Wende dich an Quamor, um es zu erhöhen.',
            paused: 'Die KI ist bis zum 1. {{month}} pausiert.',
            close: 'Schließen',
          },
          example: {
            title: 'Ein Beispiel erkunden: RNA-seq und Dexamethason',
            body: 'Echte Zählungen von Atemwegszellen: differentielle Expression, Pfadanreicherung, Abbildungen und Bericht.',
            failed: 'Das Beispiel konnte nicht eingerichtet werden: {{message}}',
          },
          cmd: {
            workflow: 'Einen Workflow ausführen',
            workflowCreate: 'Einen Workflow daraus machen',
            experiment: 'Ein Experiment anlegen',
            protocol: 'Das Protokoll dieser Unterhaltung speichern',
          },
          workflow: {
            noName: 'Gib nach /workflow den Namen oder die ID eines gespeicherten Workflows ein.',
            missing: 'Es gibt keinen gespeicherten Workflow namens „{{name}}“.',
            ambiguous: 'Mehrere Workflows heißen „{{name}}“. Gib die Workflow-ID ein.',
            notRunnable: '„{{name}}“ ist noch nicht ausführbar. Prüfe seine Schritte unter Workflows.',
            listFailed: 'Die gespeicherten Workflows konnten nicht aufgelistet werden: {{detail}}',
          },
        },
      },
    },
  },
  fr: {
    session: {
      lc: {
        view: {
          greetingNamed: "Prêt quand vous l'êtes, {{name}}.",
          header: {
            branches: 'Branches et fichiers',
            trajectory: 'Trajectoire — chaque étape de cette conversation',
          },
          menu: {
            runs: 'Exécutions',
            files: 'Fichiers',
            filesTitle: 'Parcourir le dossier de cette session à côté du chat',
          },
          runtime: {
            label: "Environnement d'exécution",
            engine: 'Quamor',
            connect: 'Connecter Claude Code / Codex…',
            reconnect: 'Reconnecter l’agent',
            reconnectFailed: 'Choisissez l’agent d’origine pour restaurer cette conversation',
          },
          chat: {
            label: 'Espace de la conversation',
            chat: 'Chat',
            work: 'Travail',
            filesAttached: 'Envoyez ou retirez les fichiers joints avant de changer de mode.',
            continueHere: 'Continuer ici',
            leaveTitle: 'Quitter le chat ?',
            leaveBody: '{{name}} a besoin de plus d’autorisations que le chat. Sortir cette conversation du chat pour l’utiliser ?',
            leaveAction: 'Quitter le chat',
          },
          plan: {
            warning: 'Votre labo a utilisé {{percent}} % de son forfait IA ce mois-ci. Il se renouvelle le 1er {{month}}.',
            reached: "Le forfait IA de votre labo est épuisé pour ce mois. Il se renouvelle le 1er {{month}}. Pour l'augmenter, contactez Quamor.",
            paused: "L'IA est en pause jusqu'au 1er {{month}}.",
            close: 'Fermer',
          },
          example: {
            title: 'Explorer un exemple : RNA-seq et dexaméthasone',
            body: 'Comptages réels de cellules des voies respiratoires : expression différentielle, enrichissement de voies, figures et rapport.',
            failed: "Impossible de préparer l'exemple : {{message}}",
          },
          cmd: {
            workflow: 'Lancer un workflow',
            workflowCreate: 'En faire un workflow',
            experiment: 'Créer une expérience',
            protocol: 'Enregistrer le protocole de cette conversation',
          },
          workflow: {
            noName: "Saisissez le nom ou l'ID d'un workflow enregistré après /workflow.",
            missing: "Aucun workflow enregistré ne s'appelle « {{name}} ».",
            ambiguous: "Plusieurs workflows s'appellent « {{name}} ». Saisissez l'ID du workflow.",
            notRunnable: "« {{name}} » n'est pas prêt à être lancé. Vérifiez ses étapes dans Workflows.",
            listFailed: 'Impossible de lister les workflows enregistrés : {{detail}}',
          },
        },
      },
    },
  },
  ko: {
    session: {
      lc: {
        view: {
          greetingNamed: '준비되면 시작하세요, {{name}}님.',
          header: {
            branches: '브랜치와 파일',
            trajectory: '궤적 — 이 대화의 모든 단계',
          },
          menu: {
            runs: '실행 기록',
            files: '파일',
            filesTitle: '채팅 옆에서 이 세션의 폴더 보기',
          },
          runtime: {
            label: '런타임',
            engine: 'Quamor',
            connect: 'Claude Code / Codex 연결…',
            reconnect: '에이전트 다시 연결',
            reconnectFailed: '이 대화를 복원하려면 원래 에이전트를 선택하세요',
          },
          chat: {
            label: '대화 공간',
            chat: '채팅',
            work: '작업',
            filesAttached: '모드를 바꾸기 전에 첨부 파일을 보내거나 제거하세요.',
            continueHere: '여기서 계속',
            leaveTitle: '채팅을 나갈까요?',
            leaveBody: '{{name}}에는 채팅보다 많은 권한이 필요합니다. 이 대화를 채팅 밖으로 옮겨 사용할까요?',
            leaveAction: '채팅 나가기',
          },
          plan: {
            warning: '연구실이 이번 달 AI 요금제의 {{percent}}%를 사용했습니다. {{month}} 1일에 초기화됩니다.',
            reached: '연구실의 이번 달 AI 요금제를 모두 사용했습니다. {{month}} 1일에 초기화됩니다. 한도를 늘리려면 Quamor에 문의하세요.',
            paused: 'AI가 {{month}} 1일까지 일시 중지되었습니다.',
            close: '닫기',
          },
          example: {
            title: '예제 살펴보기: RNA-seq와 덱사메타손',
            body: '실제 기도 세포 카운트: 차등 발현, 경로 농축, 그림, 보고서.',
            failed: '예제를 준비하지 못했습니다: {{message}}',
          },
          cmd: {
            workflow: '워크플로 실행',
            workflowCreate: '이것으로 워크플로 만들기',
            experiment: '실험 만들기',
            protocol: '이 대화의 프로토콜 저장',
          },
          workflow: {
            noName: '/workflow 뒤에 저장된 워크플로의 이름이나 ID를 입력하세요.',
            missing: '“{{name}}”(이)라는 저장된 워크플로가 없습니다.',
            ambiguous: '“{{name}}”(이)라는 워크플로가 여러 개 있습니다. 워크플로 ID를 입력하세요.',
            notRunnable: '“{{name}}”은(는) 아직 실행할 수 없습니다. 워크플로에서 단계를 확인하세요.',
            listFailed: '저장된 워크플로를 나열하지 못했습니다: {{detail}}',
          },
        },
      },
    },
  },
};

export default conversationView;
