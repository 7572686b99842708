// Everything help draws over the layout: the drawer when open, the outline of a control the
// help agent pointed at, and the guided tour. The help tools' calls are followed for as long
// as the layout is shown, so a call in an ordinary conversation is offered there too.
import { useEffect } from 'react';
import { useOverlayStore } from '../overlayStore';
import { installHelpActions } from './actions';
import { HelpDrawer, HelpHighlight } from './HelpDrawer';
import { Tour, useTourAutoStart } from './Tour';

export function HelpLayer() {
  const open = useOverlayStore((s) => s.helpOpen);
  useEffect(() => installHelpActions(), []);
  useTourAutoStart();
  return (
    <>
      {open ? <HelpDrawer /> : null}
      <HelpHighlight />
      <Tour />
    </>
  );
}
