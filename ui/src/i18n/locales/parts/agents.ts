// Texts of the conversation store: what it shows about a conversation's folder.
import type { CataloguePart } from './part';

export const agents: CataloguePart = {
  en: { session: { space: { filesNotCopied: 'These files stayed in the Chat folder: {{names}}' } } },
  'zh-Hans': { session: { space: { filesNotCopied: '这些文件留在了聊天文件夹中：{{names}}' } } },
  ja: { session: { space: { filesNotCopied: '次のファイルはチャットフォルダーに残りました：{{names}}' } } },
  es: { session: { space: { filesNotCopied: 'Estos archivos se quedaron en la carpeta de Chat: {{names}}' } } },
  de: { session: { space: { filesNotCopied: 'Diese Dateien sind im Chat-Ordner geblieben: {{names}}' } } },
  fr: { session: { space: { filesNotCopied: 'Ces fichiers sont restés dans le dossier Chat : {{names}}' } } },
  ko: { session: { space: { filesNotCopied: '다음 파일은 채팅 폴더에 남았습니다: {{names}}' } } },
};
