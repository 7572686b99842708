// Stand-in for the guided tour's store until its owner lands: starting it does nothing.
export const startTour = (): void => {};
