// Small helpers the subsystem files of the command map share. The neutral values are
// factories so that every caller gets a fresh list or object it may change.
export const list =
  <T>() =>
  (): T[] => [];
export const obj =
  <T extends object>() =>
  (): T =>
    ({}) as T;
export const nul = () => null;
export const enc = encodeURIComponent;
