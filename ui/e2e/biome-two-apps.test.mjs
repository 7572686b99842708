// One biome kept in step between two applications on one fake cloud, each with its own data
// folder, home and credential store, through the real commands on the test bridge: the
// first creates a project with the cloud on (it becomes a biome at creation) and sends its
// files with `sync_biomes`; the second is refused nothing but sends nothing before its
// consent, then receives the biome as a new project; an edit and a new file made in the
// second reach the first at its next pass.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { sharedBiome, signInThroughCommands, startFakeCloud, startSecretService } from './cloud-helpers.mjs';
import { startApp, until } from './harness.mjs';

let cloud;
const secrets = [];
const apps = [];

before(async () => {
  cloud = await startFakeCloud();
  for (const lab of ['First', 'Second']) {
    const store = await startSecretService();
    secrets.push(store);
    const app = await startApp({ QUAMOR_BASE_URL: cloud.url, SSL_CERT_FILE: cloud.ca, ...store.env });
    apps.push(app);
    await signInThroughCommands(app, cloud, { lab_name: `Lab of the ${lab}`, cloud_history_enabled: true });
  }
});
after(async () => {
  for (const app of apps) await app?.stop();
  await cloud?.stop();
  for (const store of secrets) await store?.stop();
});

const clean = (report) => {
  assert.deepEqual(report.errors, [], JSON.stringify(report));
  return report;
};

test('a biome made in one application is received, edited and synchronised back through the other', async () => {
  const [first, second] = apps;
  await first.answer('grant_biome_cloud_consent', {});
  // The cloud lists the new lab project to both accounts as a desktop biome.
  const project = await sharedBiome(first, cloud, 'Shared assay');

  const lab = project.webWorkspaceId;
  writeFileSync(path.join(project.path, 'protocol.md'), '# Protocol\nStep one.\n');
  writeFileSync(path.join(project.path, 'plate.csv'), 'well,value\nA1,3\n');
  const sent = clean(await first.answer('sync_biomes', {}));
  assert.deepEqual(sent.writable, [project.id]);
  // Every file of the new project went, the two written here among them.
  const inCloud = (await cloud.control('POST', '/module/biome_files', { id: lab })).files;
  assert.equal(Object.keys(inCloud).length, sent.changed, JSON.stringify(inCloud));
  assert.equal(inCloud['protocol.md'], '# Protocol\nStep one.\n');
  assert.equal(inCloud['plate.csv'], 'well,value\nA1,3\n');
  assert.equal(clean(await first.answer('sync_biomes', {})).changed, 0);

  const asked = await second.answer('biome_cloud_consent', {});
  assert.equal(typeof asked.needed, 'boolean', JSON.stringify(asked));
  await second.answer('grant_biome_cloud_consent', {});
  const received = clean(await second.answer('sync_biomes', {}));
  assert.equal(received.changed, sent.changed + 1, JSON.stringify(received)); // the biome, its files
  const copy = (await second.answer('list_projects')).find((p) => p.webWorkspaceId === lab);
  assert.ok(copy, 'the second application lists no project of the biome');
  assert.notEqual(copy.id, project.id);
  assert.equal(readFileSync(path.join(copy.path, 'protocol.md'), 'utf8'), '# Protocol\nStep one.\n');
  assert.equal(readFileSync(path.join(copy.path, 'plate.csv'), 'utf8'), 'well,value\nA1,3\n');
  assert.equal(clean(await second.answer('sync_biomes', {})).changed, 0);

  // Changes made in the second reach the first at its next pass.
  writeFileSync(path.join(copy.path, 'protocol.md'), '# Protocol\nStep one.\nStep two.\n');
  writeFileSync(path.join(copy.path, 'result.txt'), 'A1 is high\n');
  assert.equal(clean(await second.answer('sync_biomes', {})).changed, 2);
  assert.equal(clean(await first.answer('sync_biomes', {})).changed, 2);
  assert.equal(readFileSync(path.join(project.path, 'protocol.md'), 'utf8'), '# Protocol\nStep one.\nStep two.\n');
  assert.equal(readFileSync(path.join(project.path, 'result.txt'), 'utf8'), 'A1 is high\n');
  const status = await first.answer('biome_cloud_status', { id: project.id });
  assert.equal(typeof status, 'object', JSON.stringify(status));
});
