// The script of the foreign-origin probe frame. It is a fixed text so that the page's
// content-security policy can allow exactly this inline script by its hash (the build
// computes the hash; see vite.config.ts). The call is a "simple" request (text/plain,
// no preflight), so it really reaches the shell, which must refuse it for the frame's
// opaque origin; the answer itself is unreadable to the frame either way.
export const PROBE_TARGET = 'quamor://app/__invoke/log_debug';
export const PROBE_SCRIPT = `
fetch(${JSON.stringify(PROBE_TARGET)}, {method: 'POST', headers: {'Content-Type': 'text/plain'},
  body: JSON.stringify({message: 'foreign-origin invoke accepted'})})
  .then(r => parent.postMessage({probe: 'foreign', status: r.status}, '*'),
        () => parent.postMessage({probe: 'foreign', status: 0}, '*'));
`;
