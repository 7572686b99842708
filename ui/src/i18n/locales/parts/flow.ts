// The texts of the delegation card's editor, the inbox, the help drawer and the guided tour
// that came after their areas' first texts, in all seven languages.
import type { CataloguePart } from './part';

const flow: CataloguePart = {
  en: {
    session: {
      lc: {
        delegation: {
          customize: 'Customize',
          delegateWith: 'Delegate with',
          delegatedModel: 'Delegated model',
          loadingModels: 'Loading models…',
          modelsUnavailable: 'Models unavailable: {{detail}}',
          retryModels: 'Retry models',
          resetChoices: 'Reset choices',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} takes no attachments: remove them, or remove {{name}} from the conversation.',
          knowledgeNote:
            'Classic search uses a few ranked results. Exhaustive search can use many more model tokens; you review the pages before the long reading starts.',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: 'Guided tour',
          body: 'The one-minute tour shown at first launch.',
          replay: 'Replay',
        },
      },
    },
  },
  'zh-Hans': {
    session: {
      lc: {
        delegation: {
          customize: '自定义',
          delegateWith: '委派使用',
          delegatedModel: '委派模型',
          loadingModels: '正在加载模型…',
          modelsUnavailable: '模型不可用：{{detail}}',
          retryModels: '重试加载模型',
          resetChoices: '重置选择',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} 不接受附件：请移除附件，或从对话中移除 {{name}}。',
          knowledgeNote: '经典搜索只使用少量排序结果。穷尽搜索可能消耗多得多的模型 token；在长时间阅读开始前，你会先审阅这些页面。',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: '导览',
          body: '首次启动时显示的一分钟导览。',
          replay: '重播',
        },
      },
    },
  },
  ja: {
    session: {
      lc: {
        delegation: {
          customize: 'カスタマイズ',
          delegateWith: '委任先',
          delegatedModel: '委任モデル',
          loadingModels: 'モデルを読み込み中…',
          modelsUnavailable: 'モデルを利用できません: {{detail}}',
          retryModels: 'モデルを再試行',
          resetChoices: '選択をリセット',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} は添付ファイルを受け付けません。添付を外すか、会話から {{name}} を外してください。',
          knowledgeNote:
            'クラシック検索は上位の結果を少しだけ使います。網羅検索ははるかに多くのモデルトークンを使うことがあり、長い読み込みの前にページを確認できます。',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: 'ガイドツアー',
          body: '初回起動時に表示される1分間のツアー。',
          replay: 'もう一度見る',
        },
      },
    },
  },
  es: {
    session: {
      lc: {
        delegation: {
          customize: 'Personalizar',
          delegateWith: 'Delegar con',
          delegatedModel: 'Modelo delegado',
          loadingModels: 'Cargando modelos…',
          modelsUnavailable: 'Modelos no disponibles: {{detail}}',
          retryModels: 'Reintentar modelos',
          resetChoices: 'Restablecer opciones',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} no admite adjuntos: quítalos o quita {{name}} de la conversación.',
          knowledgeNote:
            'La búsqueda clásica usa unos pocos resultados ordenados. La búsqueda exhaustiva puede usar muchos más tokens del modelo; revisas las páginas antes de que empiece la lectura larga.',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: 'Visita guiada',
          body: 'La visita de un minuto que se muestra en el primer inicio.',
          replay: 'Repetir',
        },
      },
    },
  },
  de: {
    session: {
      lc: {
        delegation: {
          customize: 'Anpassen',
          delegateWith: 'Delegieren mit',
          delegatedModel: 'Delegiertes Modell',
          loadingModels: 'Modelle werden geladen…',
          modelsUnavailable: 'Modelle nicht verfügbar: {{detail}}',
          retryModels: 'Modelle erneut laden',
          resetChoices: 'Auswahl zurücksetzen',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} nimmt keine Anhänge an: Entferne sie oder entferne {{name}} aus der Unterhaltung.',
          knowledgeNote:
            'Die klassische Suche nutzt wenige gerankte Treffer. Die erschöpfende Suche kann viel mehr Modell-Tokens verbrauchen; du prüfst die Seiten, bevor das lange Lesen beginnt.',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: 'Geführte Tour',
          body: 'Die einminütige Tour, die beim ersten Start erscheint.',
          replay: 'Erneut abspielen',
        },
      },
    },
  },
  fr: {
    session: {
      lc: {
        delegation: {
          customize: 'Personnaliser',
          delegateWith: 'Déléguer avec',
          delegatedModel: 'Modèle délégué',
          loadingModels: 'Chargement des modèles…',
          modelsUnavailable: 'Modèles indisponibles : {{detail}}',
          retryModels: 'Réessayer les modèles',
          resetChoices: 'Réinitialiser les choix',
        },
        composer: {
          knowledgeNoAttachments: '{{name}} n’accepte pas de pièces jointes : retirez-les, ou retirez {{name}} de la conversation.',
          knowledgeNote:
            'La recherche classique utilise quelques résultats classés. La recherche exhaustive peut consommer beaucoup plus de jetons du modèle ; vous vérifiez les pages avant le début de la longue lecture.',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: 'Visite guidée',
          body: 'La visite d’une minute affichée au premier lancement.',
          replay: 'Revoir',
        },
      },
    },
  },
  ko: {
    session: {
      lc: {
        delegation: {
          customize: '사용자 지정',
          delegateWith: '위임할 계정',
          delegatedModel: '위임 모델',
          loadingModels: '모델 불러오는 중…',
          modelsUnavailable: '모델을 사용할 수 없음: {{detail}}',
          retryModels: '모델 다시 시도',
          resetChoices: '선택 초기화',
        },
        composer: {
          knowledgeNoAttachments: '{{name}}은(는) 첨부 파일을 받지 않습니다. 첨부 파일을 제거하거나 대화에서 {{name}}을(를) 제거하세요.',
          knowledgeNote:
            '클래식 검색은 순위가 매겨진 결과 몇 개만 사용합니다. 전체 검색은 훨씬 많은 모델 토큰을 쓸 수 있으며, 긴 읽기가 시작되기 전에 페이지를 검토합니다.',
        },
      },
    },
    settings: {
      general: {
        tour: {
          title: '가이드 투어',
          body: '처음 실행할 때 보여 주는 1분 투어입니다.',
          replay: '다시 보기',
        },
      },
    },
  },
};

export default flow;
