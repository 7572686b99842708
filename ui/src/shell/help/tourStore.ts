// The guided tour's state: open, the page (0 = welcome, then the four steps), and the mark
// stored once the tour was closed in any way.
import { create } from 'zustand';

export const TOUR_SEEN_KEY = 'vexa.onboarding.tour.v1';

export const TOUR_STEPS = [
  { id: 'composer', anchor: 'composer-input', side: 'above' },
  { id: 'attach', anchor: 'composer-attach', side: 'above' },
  { id: 'sidebar', anchor: 'sidebar', side: 'right' },
  { id: 'starters', anchor: 'starter-example-airway', side: 'above' },
] as const;

interface TourState {
  open: boolean;
  step: number;
  setStep(step: number): void;
  close(): void;
}

export const useTourStore = create<TourState>()((set) => ({
  open: false,
  step: 0,
  setStep: (step) => set({ step: Math.max(0, Math.min(TOUR_STEPS.length, step)) }),
  close() {
    try {
      localStorage.setItem(TOUR_SEEN_KEY, '1');
    } catch {
      // Without storage the tour may show again at the next start.
    }
    set({ open: false, step: 0 });
  },
}));

// Starting always opens the welcome page.
export const startTour = () => useTourStore.setState({ open: true, step: 0 });

export function tourSeen(): boolean {
  try {
    return localStorage.getItem(TOUR_SEEN_KEY) === '1';
  } catch {
    return true;
  }
}
