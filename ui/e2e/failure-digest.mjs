// A test reporter that writes only the failures, each with where it stands and its error:
// CI prints this digest again after the whole report, where a long log is read first.
// Use: node --test --test-reporter=./e2e/failure-digest.mjs --test-reporter-destination=FILE
import { relative } from 'node:path';

function reason(error) {
  // The runner wraps what a test threw in a failure of its own; the cause is what it threw.
  const thrown = error?.cause ?? error;
  if (thrown instanceof Error) return thrown.stack ?? `${thrown.name}: ${thrown.message}`;
  return String(thrown);
}

export default async function* failureDigest(source) {
  let failures = 0;
  for await (const event of source) {
    if (event.type !== 'test:fail') continue;
    const { name, file, line, details } = event.data;
    failures += 1;
    const where = file ? `${relative(process.cwd(), file)}:${line ?? 0}` : '(no file)';
    yield `✖ ${name}\n  at ${where}\n${reason(details?.error).replace(/^/gm, '  ')}\n\n`;
  }
  yield failures ? `${failures} failing\n` : 'no failures\n';
}
