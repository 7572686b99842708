// The thread's cards (history repair, reviewer findings, figures), in all seven languages.
// Keys live under session.lc beside the rest of the conversation pane's texts.
import type { CataloguePart } from './part';

const thread: CataloguePart = {
  en: {
    session: {
      lc: {
        repair: {
          confirmTitle: 'Roll back to before the damaged message?',
          confirmBody_one:
            "This discards {{count}} message and rolls back the file changes that turn made. Your prompt returns to the composer. This can't be undone.",
          confirmBody_other:
            "This discards {{count}} messages and rolls back the file changes those turns made. Your prompt returns to the composer. This can't be undone.",
          confirmAction: 'Roll back',
        },
        review: {
          name: 'Reviewer',
          count_one: '· {{count}} finding',
          count_other: '· {{count}} findings',
          dismissedCount_one: '· {{count}} dismissed',
          dismissedCount_other: '· {{count}} dismissed',
          dismiss: 'Dismiss this finding',
          allDismissed: 'All findings dismissed.',
          recheck_one: 'Re-check {{count}} open finding',
          recheck_other: 'Re-check {{count}} open findings',
          busy: 'A review is already running; try again when it ends',
          level: { ok: 'OK', warn: 'Warn', error: 'Error' },
          check: { citation: 'citation', number: 'number', figure: 'figure ↔ code', domain: 'domain', integrity: 'integrity' },
        },
        figure: {
          download: 'Download figure',
          savedTo: 'Saved to {{path}}',
          downloaded: 'Downloaded {{name}}',
          saveFailed: 'Could not save {{name}}: {{error}}',
          notePlaceholder: 'Add a note…',
        },
      },
    },
  },
  'zh-Hans': {
    session: {
      lc: {
        repair: {
          confirmTitle: '回滚到损坏的消息之前？',
          confirmBody_other: '这将丢弃 {{count}} 条消息，并撤销这些轮次所做的文件更改。你的提示会回到输入框。此操作无法撤销。',
          confirmAction: '回滚',
        },
        review: {
          name: '审阅者',
          count_other: '· {{count}} 项发现',
          dismissedCount_other: '· 已忽略 {{count}} 项',
          dismiss: '忽略此发现',
          allDismissed: '所有发现均已忽略。',
          recheck_other: '重新检查 {{count}} 项未解决的发现',
          busy: '已有审阅正在进行；请在其结束后重试',
          level: { ok: '通过', warn: '警告', error: '错误' },
          check: { citation: '引用', number: '数字', figure: '图表 ↔ 代码', domain: '领域', integrity: '完整性' },
        },
        figure: {
          download: '下载图表',
          savedTo: '已保存到 {{path}}',
          downloaded: '已下载 {{name}}',
          saveFailed: '无法保存 {{name}}：{{error}}',
          notePlaceholder: '添加备注…',
        },
      },
    },
  },
  ja: {
    session: {
      lc: {
        repair: {
          confirmTitle: '破損したメッセージの前まで巻き戻しますか？',
          confirmBody_other:
            '{{count}} 件のメッセージを破棄し、それらのターンで行われたファイルの変更を元に戻します。プロンプトは入力欄に戻ります。この操作は取り消せません。',
          confirmAction: '巻き戻す',
        },
        review: {
          name: 'レビュアー',
          count_other: '· {{count}} 件の指摘',
          dismissedCount_other: '· {{count}} 件を非表示',
          dismiss: 'この指摘を非表示にする',
          allDismissed: 'すべての指摘を非表示にしました。',
          recheck_other: '未解決の指摘 {{count}} 件を再確認',
          busy: 'レビューがすでに実行中です。終了してから再度お試しください',
          level: { ok: 'OK', warn: '警告', error: 'エラー' },
          check: { citation: '引用', number: '数値', figure: '図 ↔ コード', domain: '専門領域', integrity: '整合性' },
        },
        figure: {
          download: '図をダウンロード',
          savedTo: '{{path}} に保存しました',
          downloaded: '{{name}} をダウンロードしました',
          saveFailed: '{{name}} を保存できませんでした：{{error}}',
          notePlaceholder: 'メモを追加…',
        },
      },
    },
  },
  es: {
    session: {
      lc: {
        repair: {
          confirmTitle: '¿Volver a antes del mensaje dañado?',
          confirmBody_one:
            'Se descarta {{count}} mensaje y se deshacen los cambios de archivos de ese turno. Tu mensaje vuelve al editor. No se puede deshacer.',
          confirmBody_other:
            'Se descartan {{count}} mensajes y se deshacen los cambios de archivos de esos turnos. Tu mensaje vuelve al editor. No se puede deshacer.',
          confirmAction: 'Volver atrás',
        },
        review: {
          name: 'Revisor',
          count_one: '· {{count}} hallazgo',
          count_other: '· {{count}} hallazgos',
          dismissedCount_one: '· {{count}} descartado',
          dismissedCount_other: '· {{count}} descartados',
          dismiss: 'Descartar este hallazgo',
          allDismissed: 'Todos los hallazgos descartados.',
          recheck_one: 'Volver a comprobar {{count}} hallazgo abierto',
          recheck_other: 'Volver a comprobar {{count}} hallazgos abiertos',
          busy: 'Ya hay una revisión en curso; inténtalo de nuevo cuando termine',
          level: { ok: 'OK', warn: 'Aviso', error: 'Error' },
          check: { citation: 'cita', number: 'número', figure: 'figura ↔ código', domain: 'dominio', integrity: 'integridad' },
        },
        figure: {
          download: 'Descargar figura',
          savedTo: 'Guardado en {{path}}',
          downloaded: 'Descargado {{name}}',
          saveFailed: 'No se pudo guardar {{name}}: {{error}}',
          notePlaceholder: 'Añadir una nota…',
        },
      },
    },
  },
  de: {
    session: {
      lc: {
        repair: {
          confirmTitle: 'Auf den Stand vor der beschädigten Nachricht zurücksetzen?',
          confirmBody_one:
            'Dabei wird {{count}} Nachricht verworfen und die Dateiänderungen dieses Durchgangs werden zurückgenommen. Dein Prompt kommt zurück ins Eingabefeld. Das lässt sich nicht rückgängig machen.',
          confirmBody_other:
            'Dabei werden {{count}} Nachrichten verworfen und die Dateiänderungen dieser Durchgänge werden zurückgenommen. Dein Prompt kommt zurück ins Eingabefeld. Das lässt sich nicht rückgängig machen.',
          confirmAction: 'Zurücksetzen',
        },
        review: {
          name: 'Prüfer',
          count_one: '· {{count}} Befund',
          count_other: '· {{count}} Befunde',
          dismissedCount_one: '· {{count}} ausgeblendet',
          dismissedCount_other: '· {{count}} ausgeblendet',
          dismiss: 'Diesen Befund ausblenden',
          allDismissed: 'Alle Befunde ausgeblendet.',
          recheck_one: '{{count}} offenen Befund erneut prüfen',
          recheck_other: '{{count}} offene Befunde erneut prüfen',
          busy: 'Es läuft bereits eine Prüfung; versuche es erneut, wenn sie beendet ist',
          level: { ok: 'OK', warn: 'Warnung', error: 'Fehler' },
          check: { citation: 'Zitat', number: 'Zahl', figure: 'Abbildung ↔ Code', domain: 'Fachgebiet', integrity: 'Integrität' },
        },
        figure: {
          download: 'Abbildung herunterladen',
          savedTo: 'Gespeichert unter {{path}}',
          downloaded: '{{name}} heruntergeladen',
          saveFailed: '{{name}} konnte nicht gespeichert werden: {{error}}',
          notePlaceholder: 'Notiz hinzufügen…',
        },
      },
    },
  },
  fr: {
    session: {
      lc: {
        repair: {
          confirmTitle: 'Revenir avant le message endommagé ?',
          confirmBody_one:
            'Cela supprime {{count}} message et annule les modifications de fichiers de ce tour. Votre message revient dans la zone de saisie. Cette action est irréversible.',
          confirmBody_other:
            'Cela supprime {{count}} messages et annule les modifications de fichiers de ces tours. Votre message revient dans la zone de saisie. Cette action est irréversible.',
          confirmAction: 'Revenir en arrière',
        },
        review: {
          name: 'Relecteur',
          count_one: '· {{count}} constat',
          count_other: '· {{count}} constats',
          dismissedCount_one: '· {{count}} écarté',
          dismissedCount_other: '· {{count}} écartés',
          dismiss: 'Écarter ce constat',
          allDismissed: 'Tous les constats ont été écartés.',
          recheck_one: 'Revérifier {{count}} constat ouvert',
          recheck_other: 'Revérifier {{count}} constats ouverts',
          busy: 'Une relecture est déjà en cours ; réessayez quand elle sera terminée',
          level: { ok: 'OK', warn: 'Alerte', error: 'Erreur' },
          check: { citation: 'citation', number: 'nombre', figure: 'figure ↔ code', domain: 'domaine', integrity: 'intégrité' },
        },
        figure: {
          download: 'Télécharger la figure',
          savedTo: 'Enregistré dans {{path}}',
          downloaded: '{{name}} téléchargé',
          saveFailed: "Impossible d'enregistrer {{name}} : {{error}}",
          notePlaceholder: 'Ajouter une note…',
        },
      },
    },
  },
  ko: {
    session: {
      lc: {
        repair: {
          confirmTitle: '손상된 메시지 이전으로 되돌릴까요?',
          confirmBody_other:
            '메시지 {{count}}개를 삭제하고 해당 턴에서 변경된 파일을 되돌립니다. 프롬프트는 입력창으로 돌아갑니다. 이 작업은 취소할 수 없습니다.',
          confirmAction: '되돌리기',
        },
        review: {
          name: '검토자',
          count_other: '· 발견 사항 {{count}}개',
          dismissedCount_other: '· {{count}}개 숨김',
          dismiss: '이 발견 사항 숨기기',
          allDismissed: '모든 발견 사항을 숨겼습니다.',
          recheck_other: '미해결 발견 사항 {{count}}개 다시 확인',
          busy: '이미 검토가 진행 중입니다. 끝난 후 다시 시도하세요',
          level: { ok: 'OK', warn: '경고', error: '오류' },
          check: { citation: '인용', number: '숫자', figure: '그림 ↔ 코드', domain: '분야', integrity: '무결성' },
        },
        figure: {
          download: '그림 다운로드',
          savedTo: '{{path}}에 저장됨',
          downloaded: '{{name}} 다운로드됨',
          saveFailed: '{{name}}을(를) 저장할 수 없습니다: {{error}}',
          notePlaceholder: '메모 추가…',
        },
      },
    },
  },
};

export default thread;
