// The page's hold on its run, as its controls use it: pause, a seek that
// lands on the capture's frame and sound, the run as run-file text, a run loaded.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { chipRate, launch, notePosts, openPage, rawHash, root, serve, waitForRefresh } from './browser.js';
import { decodeWav } from './media.js';

const run = promisify(execFile);
const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const sleep = ms => new Promise(r => setTimeout(r, ms));

// The capture's hash of each refresh asked for, and with `sound` its WAV's
// samples (from refresh 0's line 0 on) as the page sends them, in [-1, 1).
async function captured(args, refreshes, { sound = false } = {}) {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-run-test-'));
  try {
    const dump = path.join(dir, 'run.dump'), wav = path.join(dir, 'run.wav');
    await run(capture, [...args, '--refreshes', String(Math.max(...refreshes) + 1), '--dump', dump,
                        ...(sound ? ['--wav', wav] : [])]);
    const bytes = readFileSync(dump);
    const hashes = Object.fromEntries(refreshes.map(r => [r, rawHash(bytes.subarray(r * 64768, (r + 1) * 64768))]));
    return sound ? { hashes, sound: decodeWav(readFileSync(wav)) } : hashes;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('the page holds its run: pause, seek, the run as text, a run loaded', { timeout: 360000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=5`);
  // The loaded run's song 2 from refresh 400 on: the sound after a seek past it is song 2's.
  const [straight, loaded] = await Promise.all([captured(['--seed', '5'], [200, 1000]),
                                                captured(['--seed', '9', '--key', '400:2'], [500, 900, 1300, 1500],
                                                         { sound: true })]);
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
  // A seek's way to its refresh is a run of the machine as fast as it goes: on a loaded machine, seconds.
  const landedOn = (refresh, timeout = 60000) => page.waitForFunction(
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
    // Playing, the landing is on the canvas for a refresh's time only: it is found by its scan-out.
    await page.evaluate(() => { oldintroTest.hashes = []; });
    await call('oldintroSeek', 200);
    await page.waitForFunction(() => oldintroTest.hashes[200] !== undefined, { timeout: 60000, polling: 20 });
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
    assert.equal(await load('oldintro-run 1\nseed 9\nkey 400 2\n'), null);
    await page.waitForFunction(() => oldintroTest.module._oldintroRefresh() >= 500, { timeout: 30000, polling: 20 });
    assert.equal(await hashOf(500), loaded.hashes[500]);
    assert.equal(await text(await call('oldintroRunText')), 'oldintro-run 1\nseed 9\nkey 400 2\n');
  });

  // Sample n of the capture's WAV is the run's sample at refresh 0's line 0, plus n.
  await t.test('after a seek, paused or not, the sound sent from the landing on is the capture\'s, sample for sample', async () => {
    await notePosts(page);
    for (const { target, paused } of [{ target: 900, paused: false }, { target: 1300, paused: true }]) {
      const from = await call('oldintroRefresh');
      await page.evaluate(() => { oldintroTest.sent = []; oldintroPosted.length = 0; oldintroTest.recording = true; });
      // The page's pause button: the audio graph holds as well.
      if (paused) await page.click('#pause');
      const asked = await page.evaluate(r => {
        oldintroTest.module._oldintroSeek(r);
        return oldintroPosted.length;
      }, target);
      if (paused) {
        await page.waitForFunction(r => oldintroTest.module._oldintroRefresh() === r, { timeout: 60000, polling: 20 }, target);
        await sleep(300);
        await page.click('#pause');
      }
      await page.waitForFunction(r => oldintroTest.module._oldintroRefresh() >= r + 150, { timeout: 60000, polling: 20 }, target);
      const { sent, landing, zero } = await page.evaluate(r => {
        oldintroTest.recording = false;
        return { sent: oldintroTest.sent, landing: oldintroTest.sampleAt[r], zero: oldintroTest.sampleAt[0] };
      }, target);
      const where = `the seek to ${target} from ${from}${paused ? ', paused' : ''}`;
      assert.equal(await hashOf(target), loaded.hashes[target], where);
      // The landing's pass sends from its line 0 on; the pass it left sent before.
      const first = sent.map(([, , sample]) => sample).lastIndexOf(landing);
      assert.ok(first >= 0, `${where}: no block starts at the landing's sample ${landing}`);
      // What the worklet held before the seek goes before the landing's sound comes: it would play over it.
      const posted = await page.evaluate(() => oldintroPosted);
      assert.ok(posted.slice(asked, posted.indexOf(first + 1)).includes('reset'),
                `${where}: the worklet was not told to drop what it held`);
      const heard = [];
      for (let i = first; i < sent.length; ++i) {
        const [frame, samples, sample] = sent[i];
        if (i > first) {
          const [lastFrame, lastSamples, lastSample] = sent[i - 1];
          assert.equal(sample, lastSample + lastSamples.length, `${where}: block ${i - first} does not follow the run`);
          assert.equal(frame, lastFrame + lastSamples.length, `${where}: block ${i - first} came late (a gap in the graph)`);
        }
        heard.push(...samples);
      }
      assert.ok(heard.length >= 2 * chipRate, `${where}: ${heard.length} samples`);
      const expected = Array.from(loaded.sound.subarray(landing - zero, landing - zero + heard.length));
      const differs = heard.findIndex((v, i) => v !== expected[i]);
      assert.equal(differs, -1, `${where}: sample ${differs} after the landing is ${heard[differs]}, the capture's ${expected[differs]}`);
    }
  });

  // A device whose clock runs apart from the page's (here at half its pace): the run keeps to the
  // device, its sound a lead ahead of what has played, not ever further ahead until a second is dropped.
  await t.test('the run is held to the audio graph\'s clock, not the page\'s', async () => {
    const from = await call('oldintroRefresh');
    await page.evaluate(() => {
      const context = oldintroTest.audio.context;
      const real = Object.getOwnPropertyDescriptor(BaseAudioContext.prototype, 'currentTime').get;
      const start = real.call(context);
      Object.defineProperty(context, 'currentTime', { configurable: true, get: () => start + (real.call(context) - start) / 2 });
      oldintroTest.mostAhead = 0;
      const sound = oldintroTest.sound;
      oldintroTest.sound = (frame, samples, sample) => {
        oldintroTest.mostAhead = Math.max(oldintroTest.mostAhead, frame + samples.length - oldintroTest.contextFrame());
        return sound(frame, samples, sample);
      };
    });
    // Three seconds of the run: six of the page's while it keeps to the device.
    await page.waitForFunction(r => oldintroTest.module._oldintroRefresh() >= r + 210, { timeout: 60000, polling: 50 }, from);
    const ahead = await page.evaluate(() => {
      delete oldintroTest.audio.context.currentTime;
      return oldintroTest.mostAhead / 49716;
    });
    assert.ok(ahead < 0.3, `the sound went ${ahead.toFixed(2)} s ahead of the device's clock`);
  });

  assert.deepEqual(problems, []);
});
