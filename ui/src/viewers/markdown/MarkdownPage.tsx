// The rendered markdown page of the file viewer: the Live screen's renderer in its document
// variant, with relative images loaded through preview addresses.
import { Markdown } from '../../markdown/Markdown';
import type { ViewerInput } from '../types';
import { usePreviewImages } from './previewImages';

export default function MarkdownPage({ text, path, root, detachedDir }: ViewerInput) {
  const images = usePreviewImages(text ?? '', path, root, detachedDir);
  return <Markdown text={text ?? ''} variant="document" baseDir={images.baseDir} resolveImage={images.resolveImage} />;
}
