// The texts of each area of the interface, one file per area, each holding all seven
// languages side by side. The build merges them into the shipped catalogues, one chunk per
// language, so an area adds its texts without touching the shared catalogue files. Add one
// line per area.
import { agents } from './agents';
import { FILES_NOTEBOOKS_RUNS } from './filesNotebooksRuns';
import home from './home';
import liveLayout from './liveLayout';
import liveBlocks from './liveBlocks';
import livePanels from './livePanels';
import conversation from './conversation';
import conversationView from './conversationView';
import conversationLoop from './conversationLoop';
import engineLimits from './engineLimits';
import composer from './composer';
import flow from './flow';
import thread from './thread';
import type { CataloguePart } from './part';
import { viewers } from './viewers';
import { loopTexts } from './loopTexts';
import workflows from './workflows';
import settingsPage from './settingsPage';
import settingsTools from './settingsTools';
import settingsModels from './settingsModels';
import settingsProviders from './settingsProviders';
import historyScreen from './historyScreen';
import biome from './biome';
import bench from './bench';
import experimentPanel from './experimentPanel';
import agentsScreen from './agentsScreen';
import galaxyViews from './galaxyViews';
import builders from './builders';

export const PARTS: readonly CataloguePart[] = [
  agents,
  FILES_NOTEBOOKS_RUNS,
  liveLayout,
  home,
  livePanels,
  viewers,
  conversation,
  conversationView,
  conversationLoop,
  engineLimits,
  composer,
  flow,
  liveBlocks,
  thread,
  loopTexts,
  workflows,
  settingsPage,
  settingsTools,
  settingsModels,
  settingsProviders,
  historyScreen,
  biome,
  bench,
  experimentPanel,
  agentsScreen,
  galaxyViews,
  builders,
];
