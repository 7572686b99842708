// The page of a detached viewer window: one file, read under the folder the window was
// opened for. Anything but the desktop window with both values is an invalid link.
import { useTranslation } from '../i18n';
import { useSearchParams } from 'react-router';
import { hostCaps } from '../bridge/host';
import { FileViewerPane } from './FileViewerPane';
import { artifactKind } from './kinds';
import { baseName } from '../base/paths';

export function DetachedViewerPage() {
  const { t } = useTranslation('inspector');
  const [params] = useSearchParams();
  const directory = params.get('directory') ?? '';
  const path = params.get('path') ?? '';
  if (!hostCaps.desktopWindow || !directory || !path) {
    return (
      <p role="alert" className="empty-state">
        {t('viewer.invalid')}
      </p>
    );
  }
  const filename = baseName(path);
  return (
    <div className="detached-viewer" style={{ height: '100%' }}>
      <FileViewerPane file={{ path, filename, artifact: artifactKind(filename) }} detachedDir={directory} history={null} />
    </div>
  );
}
