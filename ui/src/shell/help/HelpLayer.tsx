// Everything help draws over the layout: the drawer when open, the outline of a control the
// help agent pointed at, and the guided tour. The help tools' calls are followed for as long
// as the layout is shown, so a call in an ordinary conversation is offered there too.
import { useEffect } from 'react';
import { useTranslation } from '../../i18n';
import { useLayoutInfo } from '../layoutInfo';
import { useOverlayStore } from '../overlayStore';
import { installHelpActions } from './actions';
import { HelpDrawer, HelpHighlight } from './HelpDrawer';
import { useHelpStore } from './helpStore';
import { Tour, useTourAutoStart } from './Tour';

export function HelpLayer() {
  const { t } = useTranslation('session');
  const open = useOverlayStore((s) => s.helpOpen);
  const highlight = useHelpStore((s) => s.highlight);
  const { narrow } = useLayoutInfo();
  useEffect(() => installHelpActions(), []);
  useTourAutoStart();
  // On a narrow window the sheet would cover the outlined control: it folds into a floating
  // button until the outline goes, keeping what was typed in it.
  const folded = open && narrow && !!highlight;
  return (
    <>
      {open ? (
        <div hidden={folded}>
          <HelpDrawer />
        </div>
      ) : null}
      {folded ? (
        <button type="button" className="help-fab" onClick={() => useHelpStore.getState().setHighlight(null)}>
          {t('help.title')}
        </button>
      ) : null}
      <HelpHighlight />
      <Tour />
    </>
  );
}
