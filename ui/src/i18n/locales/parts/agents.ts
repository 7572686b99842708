// Texts of the conversation store: what it shows about a conversation's folder and biome.
import type { CataloguePart } from './part';

export const agents: CataloguePart = {
  en: {
    session: {
      composer: { queue: { deleteBlocked: 'Remove or send its queued instructions before removing this conversation.' } },
      space: { filesNotCopied: 'These files stayed in the Chat folder: {{names}}' },
      biome: {
        accessRemoved: 'You no longer have access to the biome {{name}}; its conversations were taken off this computer.',
        deleted: 'The biome {{name}} was deleted; its conversations were taken off this computer.',
      },
    },
  },
  'zh-Hans': {
    session: {
      composer: { queue: { deleteBlocked: '请先移除或发送此对话排队中的指令，再删除此对话。' } },
      space: { filesNotCopied: '这些文件留在了聊天文件夹中：{{names}}' },
      biome: {
        accessRemoved: '你已无法访问生物群落 {{name}}；它的对话已从这台电脑上移除。',
        deleted: '生物群落 {{name}} 已被删除；它的对话已从这台电脑上移除。',
      },
    },
  },
  ja: {
    session: {
      composer: { queue: { deleteBlocked: 'この会話を削除する前に、キューにある指示を削除するか送信してください。' } },
      space: { filesNotCopied: '次のファイルはチャットフォルダーに残りました：{{names}}' },
      biome: {
        accessRemoved: 'バイオーム {{name}} にアクセスできなくなりました。その会話はこのコンピューターから削除されました。',
        deleted: 'バイオーム {{name}} は削除されました。その会話はこのコンピューターから削除されました。',
      },
    },
  },
  es: {
    session: {
      composer: { queue: { deleteBlocked: 'Quita o envía sus instrucciones en cola antes de eliminar esta conversación.' } },
      space: { filesNotCopied: 'Estos archivos se quedaron en la carpeta de Chat: {{names}}' },
      biome: {
        accessRemoved: 'Ya no tienes acceso al bioma {{name}}; sus conversaciones se quitaron de este ordenador.',
        deleted: 'El bioma {{name}} se eliminó; sus conversaciones se quitaron de este ordenador.',
      },
    },
  },
  de: {
    session: {
      composer: { queue: { deleteBlocked: 'Entferne oder sende die wartenden Anweisungen, bevor du diese Unterhaltung löschst.' } },
      space: { filesNotCopied: 'Diese Dateien sind im Chat-Ordner geblieben: {{names}}' },
      biome: {
        accessRemoved: 'Du hast keinen Zugriff mehr auf das Biom {{name}}; seine Unterhaltungen wurden von diesem Computer entfernt.',
        deleted: 'Das Biom {{name}} wurde gelöscht; seine Unterhaltungen wurden von diesem Computer entfernt.',
      },
    },
  },
  fr: {
    session: {
      composer: { queue: { deleteBlocked: 'Retirez ou envoyez ses instructions en attente avant de supprimer cette conversation.' } },
      space: { filesNotCopied: 'Ces fichiers sont restés dans le dossier Chat : {{names}}' },
      biome: {
        accessRemoved: 'Vous n’avez plus accès au biome {{name}} ; ses conversations ont été retirées de cet ordinateur.',
        deleted: 'Le biome {{name}} a été supprimé ; ses conversations ont été retirées de cet ordinateur.',
      },
    },
  },
  ko: {
    session: {
      composer: { queue: { deleteBlocked: '이 대화를 삭제하기 전에 대기 중인 지시를 삭제하거나 보내세요.' } },
      space: { filesNotCopied: '다음 파일은 채팅 폴더에 남았습니다: {{names}}' },
      biome: {
        accessRemoved: '바이옴 {{name}}에 더 이상 접근할 수 없어 그 대화를 이 컴퓨터에서 제거했습니다.',
        deleted: '바이옴 {{name}}이(가) 삭제되어 그 대화를 이 컴퓨터에서 제거했습니다.',
      },
    },
  },
};
