// The Files screen: the file browser of the base workspace in page mode.
import { useTranslation } from '../i18n';
import { FileBrowser } from '../files/FileBrowser';
import { PageHeader } from '../shell/PageHeader';

export function FilesScreen() {
  const { t } = useTranslation('pages');
  return (
    <section className="screen" data-screen="files" style={{ display: 'flex', flexDirection: 'column', height: '100%' }}>
      <PageHeader title={t('files.title')} />
      <div style={{ flex: 1, minHeight: 0 }}>
        <FileBrowser />
      </div>
    </section>
  );
}
