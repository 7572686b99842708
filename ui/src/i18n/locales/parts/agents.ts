// Texts of the conversation store: what it shows about a conversation's folder and biome,
// and the connector builder's name and description in the agent menus.
import type { CataloguePart } from './part';

export const agents: CataloguePart = {
  en: {
    settings: {
      connectors: {
        builder: { name: 'Connector Builder', help: 'Researches, builds and tests a connector to an outside service, then prepares its configuration.' },
      },
    },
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
    settings: { connectors: { builder: { name: '连接器构建器', help: '研究、构建并测试连接外部服务的连接器，然后准备好它的配置。' } } },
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
    settings: { connectors: { builder: { name: 'コネクタビルダー', help: '外部サービスへのコネクタを調べて作成・テストし、その設定を用意します。' } } },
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
    settings: {
      connectors: {
        builder: { name: 'Creador de conectores', help: 'Investiga, crea y prueba un conector a un servicio externo y prepara su configuración.' },
      },
    },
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
    settings: {
      connectors: {
        builder: {
          name: 'Connector-Baukasten',
          help: 'Recherchiert, baut und testet einen Connector zu einem externen Dienst und bereitet seine Konfiguration vor.',
        },
      },
    },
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
    settings: {
      connectors: {
        builder: {
          name: 'Créateur de connecteurs',
          help: 'Recherche, construit et teste un connecteur vers un service externe, puis prépare sa configuration.',
        },
      },
    },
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
    settings: { connectors: { builder: { name: '커넥터 빌더', help: '외부 서비스용 커넥터를 조사하고 만들고 테스트한 뒤 설정을 준비합니다.' } } },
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
