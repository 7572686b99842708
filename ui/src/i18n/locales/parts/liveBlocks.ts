// Texts of the richer blocks of the conversation thread: the lab sweep and answer cards,
// presented documents, file chips, speakers, workflow-run cards and attachments.
import type { CataloguePart } from './part';

const part: CataloguePart = {
  en: { session: { blocks: {
        "capped": "Page limit reached: this answer is not exhaustive.",
        "pagesRead_one": "{{count}} page read",
        "pagesRead_other": "{{count}} pages read",
        "relevant": "{{count}} relevant",
        "page": "Page",
        "value": "Value",
        "unit": "Unit",
        "preview": "Preview {{path}}",
        "sweep": {
          "stopped": "The search stopped.",
          "loading": "Loading the search…",
          "rule": "Rule applied to each page (editable)",
          "toRead_one": "{{count}} page to read · {{duration}}",
          "toRead_other": "{{count}} pages to read · {{duration}}",
          "underMinute": "under 1 min",
          "aboutMinutes": "about {{minutes}} min",
          "selectAll": "Select all",
          "selectNone": "Select none",
          "pages": "Pages to read",
          "tokens": "Reading these pages may use many more model tokens than classic search. The candidate list can omit documents outside the ranked pool.",
          "cancel": "Cancel",
          "start_one": "Start reading ({{count}} page)",
          "start_other": "Start reading ({{count}} pages)",
          "progress": "{{read}} / {{total}} pages read",
          "starting": "Starting the reading…",
          "reading": "Reading: {{title}}",
          "readingPart": "Reading: {{title}} (part {{part}} of {{of}})",
          "stop": "Stop",
          "computing": "Computing…",
          "valuesFound": "Values found",
          "calculation": "Calculation: {{label}}.",
          "opOf": "{{op}} of {{quantity}}",
          "inUnit": "(in {{unit}})",
          "op": {
            "mean": "mean",
            "sum": "sum",
            "median": "median",
            "minimum": "minimum",
            "maximum": "maximum",
            "std": "standard deviation"
          },
          "several": "Several values: this page counts once, as the mean of its ticked values.",
          "pageResultDefault": "Only the page's own result is ticked by default.",
          "keep": "Keep",
          "keepValue": "Keep {{value}} from {{title}}",
          "pageResult": "(page result)",
          "inUnitColumn": "In {{unit}}",
          "quote": "Quote",
          "noValue": "No value on this page",
          "notUsed": "Not used: {{reason}}",
          "reason": {
            "notNumber": "not a single number",
            "noQuote": "no quote",
            "notInQuote": "not found in the quote",
            "noUnit": "no unit",
            "notConvertible": "unit not convertible"
          },
          "noValues": "No relevant page reports a value to compute.",
          "compute_one": "Compute with {{count}} value",
          "compute_other": "Compute with {{count}} values"
        },
        "artifact": {
          "maximize": "Maximize",
          "collapse": "Collapse",
          "expand": "Expand",
          "via": "· via {{tool}}",
          "kind": {
            "figure": "figure",
            "script": "script",
            "report": "report",
            "table": "table",
            "notebook": "notebook",
            "model": "model",
            "data": "data"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} joined the conversation",
          "back": "Quamor is back"
        },
        "run": {
          "running": "running",
          "done": "done",
          "failed": "failed",
          "stopped": "stopped",
          "interrupted": "interrupted",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} is no longer in this conversation's folder",
          "open": "Open {{name}}",
          "elsewhere": "{{name}}: kept on the computer it was added from"
        }
      } } },
  "zh-Hans": { session: { blocks: {
        "capped": "已达到页数上限：此回答并不穷尽。",
        "pagesRead_other": "已读 {{count}} 页",
        "relevant": "{{count}} 页相关",
        "page": "页面",
        "value": "数值",
        "unit": "单位",
        "preview": "预览 {{path}}",
        "sweep": {
          "stopped": "检索已停止。",
          "loading": "正在加载检索…",
          "rule": "应用于每一页的规则（可编辑）",
          "toRead_other": "待读 {{count}} 页 · {{duration}}",
          "underMinute": "不到 1 分钟",
          "aboutMinutes": "约 {{minutes}} 分钟",
          "selectAll": "全选",
          "selectNone": "全不选",
          "pages": "待读页面",
          "tokens": "阅读这些页面可能比经典检索消耗多得多的模型令牌。候选列表可能遗漏排名范围之外的文档。",
          "cancel": "取消",
          "start_other": "开始阅读（{{count}} 页）",
          "progress": "已读 {{read}} / {{total}} 页",
          "starting": "正在开始阅读…",
          "reading": "正在阅读：{{title}}",
          "readingPart": "正在阅读：{{title}}（第 {{part}} 部分，共 {{of}} 部分）",
          "stop": "停止",
          "computing": "正在计算…",
          "valuesFound": "找到的数值",
          "calculation": "计算：{{label}}。",
          "opOf": "{{quantity}}的{{op}}",
          "inUnit": "（单位 {{unit}}）",
          "op": {
            "mean": "平均值",
            "sum": "总和",
            "median": "中位数",
            "minimum": "最小值",
            "maximum": "最大值",
            "std": "标准差"
          },
          "several": "多个数值：此页面只计一次，取其勾选数值的平均值。",
          "pageResultDefault": "默认只勾选页面自身的结果。",
          "keep": "保留",
          "keepValue": "保留来自 {{title}} 的 {{value}}",
          "pageResult": "（页面结果）",
          "inUnitColumn": "以 {{unit}} 计",
          "quote": "引文",
          "noValue": "此页面没有数值",
          "notUsed": "未使用：{{reason}}",
          "reason": {
            "notNumber": "不是单个数字",
            "noQuote": "没有引文",
            "notInQuote": "引文中未找到",
            "noUnit": "没有单位",
            "notConvertible": "单位无法换算"
          },
          "noValues": "没有相关页面给出可计算的数值。",
          "compute_other": "用 {{count}} 个数值计算"
        },
        "artifact": {
          "maximize": "最大化",
          "collapse": "收起",
          "expand": "展开",
          "via": "· 来自 {{tool}}",
          "kind": {
            "figure": "图表",
            "script": "脚本",
            "report": "报告",
            "table": "表格",
            "notebook": "笔记本",
            "model": "模型",
            "data": "数据"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} 加入了对话",
          "back": "Quamor 回来了"
        },
        "run": {
          "running": "运行中",
          "done": "已完成",
          "failed": "失败",
          "stopped": "已停止",
          "interrupted": "已中断",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} 已不在此对话的文件夹中",
          "open": "打开 {{name}}",
          "elsewhere": "{{name}}：保留在添加它的那台电脑上"
        }
      } } },
  ja: { session: { blocks: {
        "capped": "ページ上限に達しました：この回答は網羅的ではありません。",
        "pagesRead_other": "{{count}} ページを読了",
        "relevant": "{{count}} 件が関連",
        "page": "ページ",
        "value": "値",
        "unit": "単位",
        "preview": "{{path}} をプレビュー",
        "sweep": {
          "stopped": "検索は停止しました。",
          "loading": "検索を読み込んでいます…",
          "rule": "各ページに適用するルール（編集可）",
          "toRead_other": "読むページ {{count}} 件 · {{duration}}",
          "underMinute": "1 分未満",
          "aboutMinutes": "約 {{minutes}} 分",
          "selectAll": "すべて選択",
          "selectNone": "選択を解除",
          "pages": "読むページ",
          "tokens": "これらのページを読むと、通常の検索よりはるかに多くのモデルトークンを使う場合があります。候補リストには、ランク付けされた範囲外の文書が含まれないことがあります。",
          "cancel": "キャンセル",
          "start_other": "読み始める（{{count}} ページ）",
          "progress": "{{read}} / {{total}} ページ読了",
          "starting": "読み込みを開始しています…",
          "reading": "読み込み中：{{title}}",
          "readingPart": "読み込み中：{{title}}（{{of}} 部中 {{part}} 部）",
          "stop": "停止",
          "computing": "計算中…",
          "valuesFound": "見つかった値",
          "calculation": "計算：{{label}}。",
          "opOf": "{{quantity}}の{{op}}",
          "inUnit": "（{{unit}} 単位）",
          "op": {
            "mean": "平均",
            "sum": "合計",
            "median": "中央値",
            "minimum": "最小値",
            "maximum": "最大値",
            "std": "標準偏差"
          },
          "several": "複数の値：このページは、チェックした値の平均として 1 回だけ数えます。",
          "pageResultDefault": "既定ではページ自身の結果だけがチェックされます。",
          "keep": "残す",
          "keepValue": "{{title}} の {{value}} を残す",
          "pageResult": "（ページの結果）",
          "inUnitColumn": "{{unit}} 換算",
          "quote": "引用",
          "noValue": "このページに値はありません",
          "notUsed": "未使用：{{reason}}",
          "reason": {
            "notNumber": "単一の数値ではない",
            "noQuote": "引用がない",
            "notInQuote": "引用内に見つからない",
            "noUnit": "単位がない",
            "notConvertible": "単位を換算できない"
          },
          "noValues": "計算できる値を示す関連ページはありません。",
          "compute_other": "{{count}} 個の値で計算"
        },
        "artifact": {
          "maximize": "最大化",
          "collapse": "折りたたむ",
          "expand": "展開",
          "via": "· {{tool}} 経由",
          "kind": {
            "figure": "図",
            "script": "スクリプト",
            "report": "レポート",
            "table": "表",
            "notebook": "ノートブック",
            "model": "モデル",
            "data": "データ"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} が会話に参加しました",
          "back": "Quamor が戻りました"
        },
        "run": {
          "running": "実行中",
          "done": "完了",
          "failed": "失敗",
          "stopped": "停止",
          "interrupted": "中断",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} はこの会話のフォルダーにもうありません",
          "open": "{{name}} を開く",
          "elsewhere": "{{name}}：追加したコンピューターに残っています"
        }
      } } },
  es: { session: { blocks: {
        "capped": "Se alcanzó el límite de páginas: esta respuesta no es exhaustiva.",
        "pagesRead_one": "{{count}} página leída",
        "pagesRead_other": "{{count}} páginas leídas",
        "relevant": "{{count}} relevantes",
        "page": "Página",
        "value": "Valor",
        "unit": "Unidad",
        "preview": "Vista previa de {{path}}",
        "sweep": {
          "stopped": "La búsqueda se detuvo.",
          "loading": "Cargando la búsqueda…",
          "rule": "Regla aplicada a cada página (editable)",
          "toRead_one": "{{count}} página por leer · {{duration}}",
          "toRead_other": "{{count}} páginas por leer · {{duration}}",
          "underMinute": "menos de 1 min",
          "aboutMinutes": "unos {{minutes}} min",
          "selectAll": "Seleccionar todo",
          "selectNone": "No seleccionar nada",
          "pages": "Páginas por leer",
          "tokens": "Leer estas páginas puede usar muchos más tokens del modelo que la búsqueda clásica. La lista de candidatos puede omitir documentos fuera del conjunto clasificado.",
          "cancel": "Cancelar",
          "start_one": "Empezar a leer ({{count}} página)",
          "start_other": "Empezar a leer ({{count}} páginas)",
          "progress": "{{read}} / {{total}} páginas leídas",
          "starting": "Empezando la lectura…",
          "reading": "Leyendo: {{title}}",
          "readingPart": "Leyendo: {{title}} (parte {{part}} de {{of}})",
          "stop": "Detener",
          "computing": "Calculando…",
          "valuesFound": "Valores encontrados",
          "calculation": "Cálculo: {{label}}.",
          "opOf": "{{op}} de {{quantity}}",
          "inUnit": "(en {{unit}})",
          "op": {
            "mean": "media",
            "sum": "suma",
            "median": "mediana",
            "minimum": "mínimo",
            "maximum": "máximo",
            "std": "desviación estándar"
          },
          "several": "Varios valores: esta página cuenta una vez, como la media de sus valores marcados.",
          "pageResultDefault": "Por defecto solo se marca el resultado propio de la página.",
          "keep": "Conservar",
          "keepValue": "Conservar {{value}} de {{title}}",
          "pageResult": "(resultado de la página)",
          "inUnitColumn": "En {{unit}}",
          "quote": "Cita",
          "noValue": "Ningún valor en esta página",
          "notUsed": "No usado: {{reason}}",
          "reason": {
            "notNumber": "no es un número único",
            "noQuote": "sin cita",
            "notInQuote": "no aparece en la cita",
            "noUnit": "sin unidad",
            "notConvertible": "unidad no convertible"
          },
          "noValues": "Ninguna página relevante indica un valor que calcular.",
          "compute_one": "Calcular con {{count}} valor",
          "compute_other": "Calcular con {{count}} valores"
        },
        "artifact": {
          "maximize": "Maximizar",
          "collapse": "Contraer",
          "expand": "Expandir",
          "via": "· mediante {{tool}}",
          "kind": {
            "figure": "figura",
            "script": "script",
            "report": "informe",
            "table": "tabla",
            "notebook": "notebook",
            "model": "modelo",
            "data": "datos"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} se unió a la conversación",
          "back": "Quamor ha vuelto"
        },
        "run": {
          "running": "en curso",
          "done": "terminada",
          "failed": "fallida",
          "stopped": "detenida",
          "interrupted": "interrumpida",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} ya no está en la carpeta de esta conversación",
          "open": "Abrir {{name}}",
          "elsewhere": "{{name}}: se quedó en el ordenador donde se añadió"
        }
      } } },
  de: { session: { blocks: {
        "capped": "Seitenlimit erreicht: Diese Antwort ist nicht erschöpfend.",
        "pagesRead_one": "{{count}} Seite gelesen",
        "pagesRead_other": "{{count}} Seiten gelesen",
        "relevant": "{{count}} relevant",
        "page": "Seite",
        "value": "Wert",
        "unit": "Einheit",
        "preview": "Vorschau von {{path}}",
        "sweep": {
          "stopped": "Die Suche wurde beendet.",
          "loading": "Suche wird geladen…",
          "rule": "Regel für jede Seite (bearbeitbar)",
          "toRead_one": "{{count}} Seite zu lesen · {{duration}}",
          "toRead_other": "{{count}} Seiten zu lesen · {{duration}}",
          "underMinute": "unter 1 Min.",
          "aboutMinutes": "etwa {{minutes}} Min.",
          "selectAll": "Alle auswählen",
          "selectNone": "Keine auswählen",
          "pages": "Zu lesende Seiten",
          "tokens": "Das Lesen dieser Seiten kann viel mehr Modell-Token verbrauchen als die klassische Suche. Die Kandidatenliste kann Dokumente außerhalb des bewerteten Pools auslassen.",
          "cancel": "Abbrechen",
          "start_one": "Lesen starten ({{count}} Seite)",
          "start_other": "Lesen starten ({{count}} Seiten)",
          "progress": "{{read}} / {{total}} Seiten gelesen",
          "starting": "Lesen beginnt…",
          "reading": "Liest: {{title}}",
          "readingPart": "Liest: {{title}} (Teil {{part}} von {{of}})",
          "stop": "Stoppen",
          "computing": "Wird berechnet…",
          "valuesFound": "Gefundene Werte",
          "calculation": "Berechnung: {{label}}.",
          "opOf": "{{op}} von {{quantity}}",
          "inUnit": "(in {{unit}})",
          "op": {
            "mean": "Mittelwert",
            "sum": "Summe",
            "median": "Median",
            "minimum": "Minimum",
            "maximum": "Maximum",
            "std": "Standardabweichung"
          },
          "several": "Mehrere Werte: Diese Seite zählt einmal, als Mittelwert ihrer angehakten Werte.",
          "pageResultDefault": "Standardmäßig ist nur das eigene Ergebnis der Seite angehakt.",
          "keep": "Behalten",
          "keepValue": "{{value}} aus {{title}} behalten",
          "pageResult": "(Seitenergebnis)",
          "inUnitColumn": "In {{unit}}",
          "quote": "Zitat",
          "noValue": "Kein Wert auf dieser Seite",
          "notUsed": "Nicht verwendet: {{reason}}",
          "reason": {
            "notNumber": "keine einzelne Zahl",
            "noQuote": "kein Zitat",
            "notInQuote": "nicht im Zitat gefunden",
            "noUnit": "keine Einheit",
            "notConvertible": "Einheit nicht umrechenbar"
          },
          "noValues": "Keine relevante Seite nennt einen Wert zum Berechnen.",
          "compute_one": "Mit {{count}} Wert berechnen",
          "compute_other": "Mit {{count}} Werten berechnen"
        },
        "artifact": {
          "maximize": "Maximieren",
          "collapse": "Einklappen",
          "expand": "Ausklappen",
          "via": "· über {{tool}}",
          "kind": {
            "figure": "Abbildung",
            "script": "Skript",
            "report": "Bericht",
            "table": "Tabelle",
            "notebook": "Notebook",
            "model": "Modell",
            "data": "Daten"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} ist der Unterhaltung beigetreten",
          "back": "Quamor ist zurück"
        },
        "run": {
          "running": "läuft",
          "done": "fertig",
          "failed": "fehlgeschlagen",
          "stopped": "gestoppt",
          "interrupted": "unterbrochen",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} liegt nicht mehr im Ordner dieser Unterhaltung",
          "open": "{{name}} öffnen",
          "elsewhere": "{{name}}: auf dem Computer geblieben, auf dem die Datei hinzugefügt wurde"
        }
      } } },
  fr: { session: { blocks: {
        "capped": "Limite de pages atteinte : cette réponse n’est pas exhaustive.",
        "pagesRead_one": "{{count}} page lue",
        "pagesRead_other": "{{count}} pages lues",
        "relevant": "{{count}} pertinentes",
        "page": "Page",
        "value": "Valeur",
        "unit": "Unité",
        "preview": "Aperçu de {{path}}",
        "sweep": {
          "stopped": "La recherche s’est arrêtée.",
          "loading": "Chargement de la recherche…",
          "rule": "Règle appliquée à chaque page (modifiable)",
          "toRead_one": "{{count}} page à lire · {{duration}}",
          "toRead_other": "{{count}} pages à lire · {{duration}}",
          "underMinute": "moins d’1 min",
          "aboutMinutes": "environ {{minutes}} min",
          "selectAll": "Tout sélectionner",
          "selectNone": "Ne rien sélectionner",
          "pages": "Pages à lire",
          "tokens": "La lecture de ces pages peut consommer bien plus de jetons de modèle que la recherche classique. La liste des candidats peut omettre des documents hors du lot classé.",
          "cancel": "Annuler",
          "start_one": "Lancer la lecture ({{count}} page)",
          "start_other": "Lancer la lecture ({{count}} pages)",
          "progress": "{{read}} / {{total}} pages lues",
          "starting": "Début de la lecture…",
          "reading": "Lecture : {{title}}",
          "readingPart": "Lecture : {{title}} (partie {{part}} sur {{of}})",
          "stop": "Arrêter",
          "computing": "Calcul…",
          "valuesFound": "Valeurs trouvées",
          "calculation": "Calcul : {{label}}.",
          "opOf": "{{op}} de {{quantity}}",
          "inUnit": "(en {{unit}})",
          "op": {
            "mean": "moyenne",
            "sum": "somme",
            "median": "médiane",
            "minimum": "minimum",
            "maximum": "maximum",
            "std": "écart type"
          },
          "several": "Plusieurs valeurs : cette page compte une fois, comme la moyenne de ses valeurs cochées.",
          "pageResultDefault": "Seul le résultat propre de la page est coché par défaut.",
          "keep": "Garder",
          "keepValue": "Garder {{value}} de {{title}}",
          "pageResult": "(résultat de la page)",
          "inUnitColumn": "En {{unit}}",
          "quote": "Citation",
          "noValue": "Aucune valeur sur cette page",
          "notUsed": "Non utilisée : {{reason}}",
          "reason": {
            "notNumber": "pas un nombre unique",
            "noQuote": "pas de citation",
            "notInQuote": "absente de la citation",
            "noUnit": "pas d’unité",
            "notConvertible": "unité non convertible"
          },
          "noValues": "Aucune page pertinente ne donne de valeur à calculer.",
          "compute_one": "Calculer avec {{count}} valeur",
          "compute_other": "Calculer avec {{count}} valeurs"
        },
        "artifact": {
          "maximize": "Agrandir",
          "collapse": "Réduire",
          "expand": "Déplier",
          "via": "· via {{tool}}",
          "kind": {
            "figure": "figure",
            "script": "script",
            "report": "rapport",
            "table": "tableau",
            "notebook": "notebook",
            "model": "modèle",
            "data": "données"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}} a rejoint la conversation",
          "back": "Quamor est de retour"
        },
        "run": {
          "running": "en cours",
          "done": "terminé",
          "failed": "échoué",
          "stopped": "arrêté",
          "interrupted": "interrompu",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}} n’est plus dans le dossier de cette conversation",
          "open": "Ouvrir {{name}}",
          "elsewhere": "{{name}} : conservé sur l’ordinateur où il a été ajouté"
        }
      } } },
  ko: { session: { blocks: {
        "capped": "페이지 한도에 도달했습니다: 이 답변은 전수 결과가 아닙니다.",
        "pagesRead_other": "{{count}}페이지 읽음",
        "relevant": "{{count}}개 관련",
        "page": "페이지",
        "value": "값",
        "unit": "단위",
        "preview": "{{path}} 미리 보기",
        "sweep": {
          "stopped": "검색이 중단되었습니다.",
          "loading": "검색을 불러오는 중…",
          "rule": "각 페이지에 적용할 규칙(편집 가능)",
          "toRead_other": "읽을 페이지 {{count}}개 · {{duration}}",
          "underMinute": "1분 미만",
          "aboutMinutes": "약 {{minutes}}분",
          "selectAll": "모두 선택",
          "selectNone": "선택 해제",
          "pages": "읽을 페이지",
          "tokens": "이 페이지들을 읽으면 일반 검색보다 훨씬 많은 모델 토큰을 쓸 수 있습니다. 후보 목록에는 순위 범위 밖의 문서가 빠질 수 있습니다.",
          "cancel": "취소",
          "start_other": "읽기 시작({{count}}페이지)",
          "progress": "{{read}} / {{total}}페이지 읽음",
          "starting": "읽기를 시작하는 중…",
          "reading": "읽는 중: {{title}}",
          "readingPart": "읽는 중: {{title}}({{of}}개 중 {{part}}번째)",
          "stop": "중지",
          "computing": "계산 중…",
          "valuesFound": "찾은 값",
          "calculation": "계산: {{label}}.",
          "opOf": "{{quantity}}의 {{op}}",
          "inUnit": "({{unit}} 단위)",
          "op": {
            "mean": "평균",
            "sum": "합계",
            "median": "중앙값",
            "minimum": "최솟값",
            "maximum": "최댓값",
            "std": "표준편차"
          },
          "several": "값이 여러 개: 이 페이지는 체크한 값들의 평균으로 한 번만 계산됩니다.",
          "pageResultDefault": "기본적으로 페이지 자체의 결과만 체크됩니다.",
          "keep": "유지",
          "keepValue": "{{title}}의 {{value}} 유지",
          "pageResult": "(페이지 결과)",
          "inUnitColumn": "{{unit}} 환산",
          "quote": "인용",
          "noValue": "이 페이지에 값이 없습니다",
          "notUsed": "사용 안 함: {{reason}}",
          "reason": {
            "notNumber": "단일 숫자가 아님",
            "noQuote": "인용 없음",
            "notInQuote": "인용에서 찾을 수 없음",
            "noUnit": "단위 없음",
            "notConvertible": "단위 환산 불가"
          },
          "noValues": "계산할 값을 제시한 관련 페이지가 없습니다.",
          "compute_other": "값 {{count}}개로 계산"
        },
        "artifact": {
          "maximize": "최대화",
          "collapse": "접기",
          "expand": "펼치기",
          "via": "· {{tool}} 사용",
          "kind": {
            "figure": "그림",
            "script": "스크립트",
            "report": "보고서",
            "table": "표",
            "notebook": "노트북",
            "model": "모델",
            "data": "데이터"
          }
        },
        "speaker": {
          "default": "Quamor",
          "joined": "{{name}}님이 대화에 참여했습니다",
          "back": "Quamor가 돌아왔습니다"
        },
        "run": {
          "running": "실행 중",
          "done": "완료",
          "failed": "실패",
          "stopped": "중지됨",
          "interrupted": "중단됨",
          "other": "{{status}}"
        },
        "attachment": {
          "missing": "{{name}}은(는) 더 이상 이 대화의 폴더에 없습니다",
          "open": "{{name}} 열기",
          "elsewhere": "{{name}}: 추가한 컴퓨터에 남아 있습니다"
        }
      } } },
};

export default part;
