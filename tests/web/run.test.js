// The page's hold on its run, as its controls use it: pause, a seek that
// lands on the capture's frame, the run as run-file text, a run loaded.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { launch, openPage, rawHash, root, serve, waitForRefresh } from './browser.js';

const run = promisify(execFile);
const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const sleep = ms => new Promise(r => setTimeout(r, ms));

// The capture's hash of each refresh asked for.
async function captured(args, refreshes) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-run-test-'));
  try {
    const dump = path.join(dir, 'run.dump');
    await run(capture, [...args, '--refreshes', String(Math.max(...refreshes) + 1), '--dump', dump]);
    const bytes = readFileSync(dump);
    return Object.fromEntries(refreshes.map(r => [r, rawHash(bytes.subarray(r * 64768, (r + 1) * 64768))]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the page holds its run: pause, seek, the run as text, a run loaded', { timeout: 180000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=5`);
  const [straight, loaded] = await Promise.all([captured(['--seed', '5'], [200, 1000]),
                                                captured(['--seed', '9', '--key', '400:3'], [500])]);
  const call = (name, ...args) => page.evaluate((n, a) => oldintroTest.module[`_${n}`](...a), name, args);
  const text = pointer => page.evaluate(p => {
    const m = oldintroTest.module;
    const s = p ? m.UTF8ToString(p) : null;
    if (p) m._free(p);
    return s;
  }, pointer);
  const load = body => page.evaluate(b => {
    const m = oldintroTest.module;
    const input = m.allocateUTF8(b);
    const answer = m._oldintroLoadRun(input);
    m._free(input);
    const said = answer ? m.UTF8ToString(answer) : null;
    if (answer) m._free(answer);
    return said;
  }, body);
  const landedOn = (refresh, timeout = 20000) => page.waitForFunction(
    r => oldintroTest.module._oldintroRefresh() === r, { timeout, polling: 20 }, refresh);
  const hashOf = refresh => page.evaluate(r => oldintroTest.hashes[r], refresh);

  await page.click('#play');
  await waitForRefresh(page, 300);

  await t.test('paused, the picture holds; on again, it goes on', async () => {
    await call('oldintroPause', 1);
    assert.equal(await call('oldintroPaused'), 1);
    await sleep(100);
    const held = await call('oldintroRefresh');
    await sleep(1000);
    assert.equal(await call('oldintroRefresh'), held, 'the refresh moved in the pause');
    await call('oldintroPause', 0);
    await waitForRefresh(page, held + 20, 5000);
  });

  await t.test('a seek, paused or not, lands on the capture\'s frame', async () => {
    await call('oldintroPause', 1);
    await call('oldintroSeek', 1000);
    await landedOn(1000);
    await sleep(500);
    assert.equal(await call('oldintroRefresh'), 1000, 'a seek while paused stays paused');
    assert.equal(await hashOf(1000), straight[1000]);
    await call('oldintroPause', 0);
    await call('oldintroSeek', 200);
    await landedOn(200);
    assert.equal(await hashOf(200), straight[200]);
    await page.waitForFunction(() => oldintroTest.module._oldintroRefresh() > 220, { timeout: 5000, polling: 20 });
  });

  await t.test('the run as text, and its end', async () => {
    assert.match(await text(await call('oldintroRunText')), /^oldintro-run 1\nseed 5\n$/);
    assert.equal(await call('oldintroRunEnd'), 7693);
  });

  await t.test('a run loaded: refused with its line, or played from power-on', async () => {
    const refused = await load('oldintro-run 1\nseed 9\nkey 400 nokey\n');
    assert.match(refused, /line 3/, refused);
    assert.match(await text(await call('oldintroRunText')), /^oldintro-run 1\nseed 5\n/, 'a refused run changed the run');
    assert.equal(await load('oldintro-run 1\nseed 9\nkey 400 3\n'), null);
    await page.waitForFunction(() => oldintroTest.module._oldintroRefresh() >= 500, { timeout: 30000, polling: 20 });
    assert.equal(await hashOf(500), loaded[500]);
    assert.equal(await text(await call('oldintroRunText')), 'oldintro-run 1\nseed 9\nkey 400 3\n');
  });

  assert.deepEqual(problems, []);
});
