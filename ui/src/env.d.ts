// Replaced at build time by the interface build (see vite.config.ts).
declare const __APP_VERSION__: string;

// One language's merged catalogue, a chunk of its own (see vite.config.ts).
declare module 'virtual:quamor-texts/*' {
  const catalogue: Record<string, Record<string, unknown>>;
  export default catalogue;
}
