// Texts of the Providers card's "Add a provider" block and its OAuth sign-in, in all seven
// languages, as flat keys under settings.page.
import { flatTexts, type CataloguePart } from './part';

const tree = (flat: Record<string, string>) => flatTexts('settings', 'page', flat);

const EN: Record<string, string> = {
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
