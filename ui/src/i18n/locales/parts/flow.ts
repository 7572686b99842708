// The texts of the delegation card's editor, the inbox, the help drawer and the guided tour
// that came after their areas' first texts, in all seven languages.
import type { CataloguePart } from './part';

const flow: CataloguePart = {
  "en": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "Customize",
          "delegateWith": "Delegate with",
          "delegatedModel": "Delegated model",
          "loadingModels": "Loading models…",
          "modelsUnavailable": "Models unavailable: {{detail}}",
          "retryModels": "Retry models",
          "resetChoices": "Reset choices"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "Guided tour",
          "body": "The one-minute tour shown at first launch.",
          "replay": "Replay"
        }
      }
    }
  },
  "zh-Hans": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "自定义",
          "delegateWith": "委派使用",
          "delegatedModel": "委派模型",
          "loadingModels": "正在加载模型…",
          "modelsUnavailable": "模型不可用：{{detail}}",
          "retryModels": "重试加载模型",
          "resetChoices": "重置选择"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "导览",
          "body": "首次启动时显示的一分钟导览。",
          "replay": "重播"
        }
      }
    }
  },
  "ja": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "カスタマイズ",
          "delegateWith": "委任先",
          "delegatedModel": "委任モデル",
          "loadingModels": "モデルを読み込み中…",
          "modelsUnavailable": "モデルを利用できません: {{detail}}",
          "retryModels": "モデルを再試行",
          "resetChoices": "選択をリセット"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "ガイドツアー",
          "body": "初回起動時に表示される1分間のツアー。",
          "replay": "もう一度見る"
        }
      }
    }
  },
  "es": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "Personalizar",
          "delegateWith": "Delegar con",
          "delegatedModel": "Modelo delegado",
          "loadingModels": "Cargando modelos…",
          "modelsUnavailable": "Modelos no disponibles: {{detail}}",
          "retryModels": "Reintentar modelos",
          "resetChoices": "Restablecer opciones"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "Visita guiada",
          "body": "La visita de un minuto que se muestra en el primer inicio.",
          "replay": "Repetir"
        }
      }
    }
  },
  "de": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "Anpassen",
          "delegateWith": "Delegieren mit",
          "delegatedModel": "Delegiertes Modell",
          "loadingModels": "Modelle werden geladen…",
          "modelsUnavailable": "Modelle nicht verfügbar: {{detail}}",
          "retryModels": "Modelle erneut laden",
          "resetChoices": "Auswahl zurücksetzen"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "Geführte Tour",
          "body": "Die einminütige Tour, die beim ersten Start erscheint.",
          "replay": "Erneut abspielen"
        }
      }
    }
  },
  "fr": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "Personnaliser",
          "delegateWith": "Déléguer avec",
          "delegatedModel": "Modèle délégué",
          "loadingModels": "Chargement des modèles…",
          "modelsUnavailable": "Modèles indisponibles : {{detail}}",
          "retryModels": "Réessayer les modèles",
          "resetChoices": "Réinitialiser les choix"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "Visite guidée",
          "body": "La visite d’une minute affichée au premier lancement.",
          "replay": "Revoir"
        }
      }
    }
  },
  "ko": {
    "session": {
      "lc": {
        "delegation": {
          "customize": "사용자 지정",
          "delegateWith": "위임할 계정",
          "delegatedModel": "위임 모델",
          "loadingModels": "모델 불러오는 중…",
          "modelsUnavailable": "모델을 사용할 수 없음: {{detail}}",
          "retryModels": "모델 다시 시도",
          "resetChoices": "선택 초기화"
        }
      }
    },
    "settings": {
      "general": {
        "tour": {
          "title": "가이드 투어",
          "body": "처음 실행할 때 보여 주는 1분 투어입니다.",
          "replay": "다시 보기"
        }
      }
    }
  },
};

export default flow;
