// Biome sources and the brain reading end to end on the real executable, through the test
// bridge's invoke road (the window's own): a project of an account that keeps cloud history
// becomes a biome; a connected service is linked to it through change_biome_source, listed
// through biome_sources, and two of its documents are read into the fake cloud's brain with
// the brain-reading actions of biome_request, followed until the reading is done. No screen
// of this build calls these commands yet.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { startCloudRig } from './cloud-helpers.mjs';
import { until } from './harness.mjs';

let rig;
let cloud;
let app;

before(async () => {
  rig = await startCloudRig({ page: false, signIn: { lab_name: 'Fake Lab E2E', cloud_history_enabled: true } });
  ({ cloud, app } = rig);
  await app.answer('initialize_library', {});
});
after(() => rig?.stop());

test('a linked service is read into the brain through the real commands', async () => {
  const created = await app.answer('create_project', { name: 'Field notes' });
  const project = await until(
    async () => (await app.answer('list_projects')).find((p) => p.id === created.id && p.webWorkspaceId),
    'the new project was not linked to a lab project within 60 seconds',
    60000,
  );
  const mail = { kind: 'service', service: 'gmail', name: 'Mail' };
  assert.deepEqual(await app.answer('change_biome_source', { projectId: project.id, source: mail, add: true }), [mail]);
  assert.deepEqual(await app.answer('biome_sources', { projectId: project.id }), [mail]);
  assert.equal(
    (await app.invoke('change_biome_source', { projectId: project.id, source: { kind: 'dropbox' }, add: true })).error.includes('invalid args `source`'),
    true,
  );

  const brain = `/api/desktop/lab/projects/${project.webWorkspaceId}/brain`;
  await cloud.control('POST', '/script', {
    method: 'GET',
    path: brain,
    answer: { status: 200, body: { enabled: true, role: 'editor', documents: [] } },
  });
  const items = ['m1', 'm2'].map((entry) => ({ source: mail, entry, name: `Message ${entry}` }));
  const queued = await app.answer('biome_request', { id: project.id, request: { action: 'brainSourceRead', items } });
  assert.equal(queued.left + queued.done, 2);
  const done = await until(
    async () => {
      const status = await app.answer('biome_request', { id: project.id, request: { action: 'brainReading' } });
      return status && !status.running && status.left === 0 ? status : null;
    },
    'the brain reading did not end within 60 seconds',
    60000,
  );
  assert.equal(done.done, 2, JSON.stringify(done));
  assert.deepEqual(done.failures, []);
  const sent = (await cloud.requests()).filter((r) => r.method === 'POST' && r.target === brain).map((r) => JSON.parse(r.body));
  assert.deepEqual(sent, [
    { action: 'addService', service: 'gmail', id: 'm1', name: 'Message m1' },
    { action: 'addService', service: 'gmail', id: 'm2', name: 'Message m2' },
  ]);
  assert.equal(await app.answer('biome_request', { id: project.id, request: { action: 'brainReadingStop' } }), null);
  assert.equal(await app.answer('biome_request', { id: project.id, request: { action: 'brainReading' } }), null);

  // The gateway's sources rows as a web client sends them: the source as a JSON document
  // in the query, the change answered with the list after it.
  const gateway = await app.answer('set_gateway_config', { enabled: true, lan: false, mode: 'full', port: 0 });
  const v1 = async (method, route) => {
    const reply = await fetch(`${gateway.loopbackUrl}/v1/${route}`, {
      method,
      headers: { Authorization: `Bearer ${gateway.token}` },
    });
    return { status: reply.status, body: await reply.json() };
  };
  const notion = { kind: 'notion-brain', workspace: '0123abcd-4567-89ef-0123-456789abcdef', name: 'Notes' };
  const query = (source) => encodeURIComponent(JSON.stringify(source));
  assert.deepEqual(await v1('GET', `sources?project=${project.id}`), { status: 200, body: [mail] });
  assert.deepEqual(await v1('POST', `sources/change?project=${project.id}&add=1&source=${query(notion)}`), {
    status: 200,
    body: [mail, notion],
  });
  assert.deepEqual(await v1('POST', `sources/change?project=${project.id}&add=0&source=${query(mail)}`), {
    status: 200,
    body: [notion],
  });
  assert.deepEqual(await v1('POST', `sources/change?project=${project.id}&add=1&source=%7B%7D`), {
    status: 400,
    body: { error: 'invalid source' },
  });
  assert.deepEqual(await v1('POST', 'sources/browse?page=a%20b'), { status: 400, body: { error: 'Not a page of this folder.' } });
});
