// Replaced at build time by the interface build (see vite.config.ts).
declare const __APP_VERSION__: string;
