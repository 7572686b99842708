// Texts of the Providers card's "Add a provider" block and its OAuth sign-in, in all seven
// languages, as flat keys under settings.page.
import { flatTexts, type CataloguePart } from './part';

const tree = (flat: Record<string, string>) => flatTexts('settings', 'page', flat);

const EN: Record<string, string> = {
  'providers.webNote':
    'API keys and custom endpoints are set on the machine running the workbench — in the desktop app, or with `tep auth set` when it runs headless. Credentials never cross the gateway.',
  'providers.add': 'Add a provider',
  'providers.search': 'Connect a provider — search {{count}} (anthropic, openrouter, deepseek…)',
  'providers.region': 'Region',
  'providers.save': 'Save',
  'providers.connected': '{{providerID}} connected',
  'providers.saveFailed': 'Could not save the key',
  'providers.loginFailed': 'Could not start the login',
  'providers.incomplete': 'Login did not complete',
  'providers.pasteCode': 'Paste the code from the browser',
  'providers.complete': 'Complete login',
  'providers.waiting': 'Waiting for you to finish in the browser…',
  'providers.cancel': 'Cancel',
};

const ZH: Record<string, string> = {
  'providers.webNote': 'API 密钥和自定义端点在运行工作台的电脑上设置——在桌面应用中，或在无界面运行时使用 `tep auth set`。凭据从不经过网关。',
  'providers.add': '添加提供方',
  'providers.search': '连接提供方——搜索 {{count}} 个（anthropic、openrouter、deepseek…）',
  'providers.region': '区域',
  'providers.save': '保存',
  'providers.connected': '已连接 {{providerID}}',
  'providers.saveFailed': '无法保存密钥',
  'providers.loginFailed': '无法开始登录',
  'providers.incomplete': '登录未完成',
  'providers.pasteCode': '粘贴浏览器中的代码',
  'providers.complete': '完成登录',
  'providers.waiting': '正在等待你在浏览器中完成…',
  'providers.cancel': '取消',
};

const JA: Record<string, string> = {
  'providers.webNote':
    'API キーとカスタムエンドポイントは、ワークベンチを実行しているマシンで設定します — デスクトップアプリで、またはヘッドレス実行時は `tep auth set` で。認証情報がゲートウェイを通ることはありません。',
  'providers.add': 'プロバイダーを追加',
  'providers.search': 'プロバイダーに接続 — {{count}} 件から検索（anthropic、openrouter、deepseek…）',
  'providers.region': 'リージョン',
  'providers.save': '保存',
  'providers.connected': '{{providerID}} に接続しました',
  'providers.saveFailed': 'キーを保存できませんでした',
  'providers.loginFailed': 'ログインを開始できませんでした',
  'providers.incomplete': 'ログインが完了しませんでした',
  'providers.pasteCode': 'ブラウザーに表示されたコードを貼り付け',
  'providers.complete': 'ログインを完了',
  'providers.waiting': 'ブラウザーでの操作が終わるのを待っています…',
  'providers.cancel': 'キャンセル',
};

const ES: Record<string, string> = {
  'providers.webNote':
    'Las claves de API y los endpoints personalizados se configuran en la máquina que ejecuta el banco de trabajo — en la app de escritorio, o con `tep auth set` cuando se ejecuta sin interfaz. Las credenciales nunca pasan por la pasarela.',
  'providers.add': 'Añadir un proveedor',
  'providers.search': 'Conecta un proveedor — busca entre {{count}} (anthropic, openrouter, deepseek…)',
  'providers.region': 'Región',
  'providers.save': 'Guardar',
  'providers.connected': '{{providerID}} conectado',
  'providers.saveFailed': 'No se pudo guardar la clave',
  'providers.loginFailed': 'No se pudo iniciar el inicio de sesión',
  'providers.incomplete': 'El inicio de sesión no se completó',
  'providers.pasteCode': 'Pega el código del navegador',
  'providers.complete': 'Completar el inicio de sesión',
  'providers.waiting': 'Esperando a que termines en el navegador…',
  'providers.cancel': 'Cancelar',
};

const DE: Record<string, string> = {
  'providers.webNote':
    'API-Schlüssel und eigene Endpunkte werden auf dem Rechner eingerichtet, auf dem die Workbench läuft — in der Desktop-App oder mit `tep auth set`, wenn sie ohne Oberfläche läuft. Zugangsdaten gehen nie über das Gateway.',
  'providers.add': 'Anbieter hinzufügen',
  'providers.search': 'Anbieter verbinden — {{count}} durchsuchen (anthropic, openrouter, deepseek…)',
  'providers.region': 'Region',
  'providers.save': 'Speichern',
  'providers.connected': '{{providerID}} verbunden',
  'providers.saveFailed': 'Der Schlüssel konnte nicht gespeichert werden',
  'providers.loginFailed': 'Die Anmeldung konnte nicht gestartet werden',
  'providers.incomplete': 'Die Anmeldung wurde nicht abgeschlossen',
  'providers.pasteCode': 'Code aus dem Browser einfügen',
  'providers.complete': 'Anmeldung abschließen',
  'providers.waiting': 'Warte, bis du im Browser fertig bist…',
  'providers.cancel': 'Abbrechen',
};

const FR: Record<string, string> = {
  'providers.webNote':
    'Les clés d’API et les points de terminaison personnalisés se règlent sur la machine qui exécute l’atelier — dans l’application de bureau, ou avec `tep auth set` quand elle tourne sans interface. Les identifiants ne traversent jamais la passerelle.',
  'providers.add': 'Ajouter un fournisseur',
  'providers.search': 'Connecter un fournisseur — chercher parmi {{count}} (anthropic, openrouter, deepseek…)',
  'providers.region': 'Région',
  'providers.save': 'Enregistrer',
  'providers.connected': '{{providerID}} connecté',
  'providers.saveFailed': 'Impossible d’enregistrer la clé',
  'providers.loginFailed': 'Impossible de démarrer la connexion',
  'providers.incomplete': 'La connexion n’a pas abouti',
  'providers.pasteCode': 'Collez le code affiché dans le navigateur',
  'providers.complete': 'Terminer la connexion',
  'providers.waiting': 'En attente de la fin de l’opération dans le navigateur…',
  'providers.cancel': 'Annuler',
};

const KO: Record<string, string> = {
  'providers.webNote':
    'API 키와 사용자 지정 엔드포인트는 워크벤치를 실행하는 컴퓨터에서 설정합니다 — 데스크톱 앱에서, 또는 헤드리스로 실행할 때는 `tep auth set`으로. 자격 증명은 게이트웨이를 거치지 않습니다.',
  'providers.add': '제공자 추가',
  'providers.search': '제공자 연결 — {{count}}개 검색 (anthropic, openrouter, deepseek…)',
  'providers.region': '리전',
  'providers.save': '저장',
  'providers.connected': '{{providerID}} 연결됨',
  'providers.saveFailed': '키를 저장할 수 없습니다',
  'providers.loginFailed': '로그인을 시작할 수 없습니다',
  'providers.incomplete': '로그인이 완료되지 않았습니다',
  'providers.pasteCode': '브라우저의 코드를 붙여 넣으세요',
  'providers.complete': '로그인 완료',
  'providers.waiting': '브라우저에서 마칠 때까지 기다리는 중…',
  'providers.cancel': '취소',
};

const settingsProviders: CataloguePart = {
  en: tree(EN),
  'zh-Hans': tree(ZH),
  ja: tree(JA),
  es: tree(ES),
  de: tree(DE),
  fr: tree(FR),
  ko: tree(KO),
};

export default settingsProviders;
