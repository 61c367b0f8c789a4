// The page in a real browser: one run of the intro, watched from the click
// to the end line, against oldintro-capture with the same seed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { chipRate, launch, openPage, rawHash, refreshHz, root, serve, waitForRefresh, webDir } from './browser.js';
import { bestCorrelation, decodePng, decodeWav, envelope, rms } from './media.js';

const run = promisify(execFile);
const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const seed = 5;
const rawRefresh = 30;  // the picture whole; only colours move until the plasma's copy (171)
// Keys go in once the frame loop runs, whatever the opening's length.
const keyRefreshes = { Digit2: 650, Digit1: 950, Digit9: 1250 };
const sleep = ms => new Promise(r => setTimeout(r, ms));
const widen = v => (v << 2) | (v >> 4);

async function references(dir) {
  if (!existsSync(capture)) throw new Error(`${capture} is missing: build the native programs (./scripts/setup)`);
  const dump = path.join(dir, 'run.dump');
  const wav = path.join(dir, 'keys.wav');
  const keys = Object.entries(keyRefreshes).flatMap(([code, r]) => ['--key', `${r}:${code.slice(-1)}`]);
  await Promise.all([
    run(capture, ['--seed', String(seed), '--refreshes', String(keyRefreshes.Digit2), '--dump', dump]),
    run(capture, ['--seed', String(seed), '--refreshes', '1400', ...keys, '--wav', wav]),
  ]);
  return { dump: readFileSync(dump), sound: decodeWav(readFileSync(wav)) };
}

// The samples the page sent into its audio graph from the moment of `press`
// on, for `seconds`, in context-frame order.
async function soundAfter(page, press, seconds) {
  await page.evaluate(() => { oldintroTest.sent = []; oldintroTest.recording = true; });
  const from = await page.evaluate(() => oldintroTest.contextFrame());
  await press();
  await sleep(seconds * 1000);
  const sent = await page.evaluate(() => { oldintroTest.recording = false; return oldintroTest.sent; });
  const out = new Float32Array(Math.round(seconds * chipRate));
  for (const [frame, samples] of sent) {
    for (let i = 0; i < samples.length; ++i) {
      const at = frame - from + i;
      if (at >= 0 && at < out.length) out[at] = samples[i];
    }
  }
  return out;
}

test('the page in chromium, from the still to the end line', { timeout: 240000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-test-'));
  const refs = references(dir);
  refs.catch(() => {});
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  // Wider than 4:3, at no whole factor: the picture pillarboxed and scaled sharp.
  const viewport = { width: 1100, height: 700 };
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`, viewport);

  await t.test('opens on the still of the picture with the start line', async () => {
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    const centre = 4 * (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2));
    assert.notDeepEqual([...shot.rgba.subarray(centre, centre + 3)], [0, 0, 0], 'the still shows the picture');
    assert.equal(await page.$eval('#line', e => e.textContent), 'click or press a key to start');
    assert.equal(await page.evaluate(() => window.oldintroTest), undefined, 'nothing runs before the gesture');
  });

  await page.mouse.click(viewport.width / 2, viewport.height / 2);
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await page.evaluate(r => {
    oldintroTest.wantRaw.add(r);
    for (let k = r; k < r + 50; ++k) oldintroTest.wantDac.add(k);
  }, rawRefresh);
  await waitForRefresh(page, rawRefresh + 8);

  await t.test('the canvas shows the picture at 4:3 with its border in DAC entry 0', async () => {
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    const shown = await page.evaluate(() => oldintroTest.frames.at(-1)[1]);
    assert.ok(shown >= rawRefresh && shown < 170, `refresh ${shown} shown, not the revealed picture`);
    const raw = await page.evaluate(r => oldintroTest.raw[r], rawRefresh);
    // The dots' ramp moves entry 0 too, a step a refresh: the colours of the
    // refreshes shortly before the one last presented, as the screenshot is
    // composited a little later.
    const dacs = await page.evaluate(s => Array.from({ length: 16 }, (_, k) => oldintroTest.dacs[s + 2 - k]).filter(Boolean),
                                     shown);
    const { width, height, rgba } = shot;
    const at = (x, y) => [...rgba.subarray(4 * (y * width + x), 4 * (y * width + x) + 3)];
    // The largest 4:3 area, centred; the picture in it inside the overscan
    // border of 8 of 656 dots and 7 of 414 lines a side.
    const areaWidth = Math.min(width, Math.round(height * 4 / 3));
    const areaHeight = Math.round(areaWidth * 3 / 4);
    const left = (width - areaWidth) / 2, top = (height - areaHeight) / 2;
    const bx = areaWidth * 8 / 656, by = areaHeight * 7 / 414;
    const pictureWidth = areaWidth - 2 * bx, pictureHeight = areaHeight - 2 * by;
    const colours = i => dacs.map(d => [widen(d[3 * i]), widen(d[3 * i + 1]), widen(d[3 * i + 2])]);
    const shows = (x, y, index, what) => {
      const seen = at(x, y);
      assert.ok(colours(index).some(c => c.every((v, k) => v === seen[k])),
                `${what} at ${x},${y}: ${seen} is not entry ${index}'s ${JSON.stringify(colours(index))}`);
    };
    for (const y of [10, height / 2, height - 10]) {
      assert.deepEqual(at(Math.floor(left / 2), Math.floor(y)), [0, 0, 0], 'black beside the 4:3 area');
      assert.deepEqual(at(Math.floor(width - left / 2), Math.floor(y)), [0, 0, 0], 'black beside the 4:3 area');
    }
    for (const [x, y] of [[left + bx / 2, height / 2], [left + areaWidth - bx / 2, height / 2],
                          [width / 2, top + by / 2], [width / 2, top + areaHeight - by / 2]]) {
      shows(Math.floor(x), Math.floor(y), 0, 'the border');
    }
    // Picture pixels inside runs of one colour, away from the moving dots.
    let checked = 0;
    for (let py = 1; py < 199; py += 7) {
      for (let px = 1; px < 319; px += 7) {
        const index = raw[py * 320 + px];
        let uniform = true;
        for (let dy = -1; dy <= 1; ++dy) for (let dx = -1; dx <= 1; ++dx) uniform &&= raw[(py + dy) * 320 + px + dx] === index;
        if (!uniform) continue;
        const x = Math.floor(left + bx + (px + 0.5) * pictureWidth / 320);
        const y = Math.floor(top + by + (py + 0.5) * pictureHeight / 200);
        shows(x, y, index, `picture pixel ${px},${py}`);
        ++checked;
      }
    }
    assert.ok(checked > 200, `${checked} picture pixels compared`);
  });

  await t.test('the frames presented over 5 s advance at 70.086 refreshes a second', async () => {
    const start = await page.evaluate(() => oldintroTest.frames.length);
    await sleep(5000);
    const frames = (await page.evaluate(() => oldintroTest.frames)).slice(start);
    assert.ok(frames.length > 100, `${frames.length} frames presented in 5 s`);
    // Least squares: refreshes against seconds.
    const n = frames.length;
    const mt = frames.reduce((s, f) => s + f[0], 0) / n / 1000, mr = frames.reduce((s, f) => s + f[1], 0) / n;
    let num = 0, den = 0;
    for (const [ms, r] of frames) { num += (ms / 1000 - mt) * (r - mr); den += (ms / 1000 - mt) ** 2; }
    const rate = num / den;
    assert.ok(Math.abs(rate / refreshHz - 1) < 0.02, `${rate.toFixed(3)} refreshes a second`);
    const steps = new Set(frames.slice(1).map((f, i) => f[1] - frames[i][1]));
    assert.ok(!steps.has(0) || steps.has(1), 'the latest scan-out each time');
  });

  const { dump, sound } = await refs;

  await t.test('keys 2, 1 and 9 change what the audio graph receives', async () => {
    const segments = {};
    for (const [code, refresh] of Object.entries(keyRefreshes)) {
      await waitForRefresh(page, refresh);
      segments[code] = await soundAfter(page, () => page.keyboard.press(code), code === 'Digit9' ? 2 : 3);
      const start = Math.round(refresh / refreshHz * chipRate);
      segments[code + 'ref'] = sound.subarray(start, start + 4 * chipRate);
    }
    const env = code => envelope(segments[code], chipRate);
    const match = (code, ref) => bestCorrelation(env(code), env(ref), 100, 20);
    const song2 = match('Digit2', 'Digit2ref'), song2as1 = match('Digit2', 'Digit1ref');
    const song1 = match('Digit1', 'Digit1ref'), song1as2 = match('Digit1', 'Digit2ref');
    assert.ok(song2 > 0.6 && song2 > song2as1 + 0.2, `after 2: song 2 ${song2.toFixed(2)}, song 1 ${song2as1.toFixed(2)}`);
    assert.ok(song1 > 0.6 && song1 > song1as2 + 0.2, `after 1: song 1 ${song1.toFixed(2)}, song 2 ${song1as2.toFixed(2)}`);
    assert.ok(rms(segments.Digit1) > 0.01, 'song 1 sounds');
    // Once the released notes have died away, a hundredth of the song's loudness at most.
    const after9 = rms(segments.Digit9.subarray(Math.round(0.5 * chipRate)));
    const ref9 = rms(segments.Digit9ref.subarray(Math.round(0.5 * chipRate), 2 * chipRate));
    assert.ok(after9 < rms(segments.Digit1) / 100, `after 9 the chip is silent (RMS ${after9}, offline ${ref9})`);
  });

  await t.test('the same seed gives the same refreshes as oldintro-capture', async () => {
    const raw = await page.evaluate(r => oldintroTest.raw[r], rawRefresh);
    assert.ok(Buffer.from(raw).equals(dump.subarray(rawRefresh * 64768, (rawRefresh + 1) * 64768)),
              `refresh ${rawRefresh}: the raw framebuffer and DAC differ`);
    const hashes = await page.evaluate(() => oldintroTest.hashes);
    const count = Math.min(hashes.length, keyRefreshes.Digit2);  // the keys change what follows
    assert.ok(count > 600, `${count} refreshes compared`);
    for (let r = 0; r < count; ++r) {
      assert.equal(hashes[r], rawHash(dump.subarray(r * 64768, (r + 1) * 64768)), `refresh ${r} differs`);
    }
  });

  await t.test('resized taller than 4:3, the canvas follows: black above and below the area', async () => {
    await page.setViewport({ width: 600, height: 800 });
    const from = await page.evaluate(() => oldintroTest.frames.length);
    await page.waitForFunction(n => oldintroTest.frames.length > n + 3, { timeout: 5000 }, from);
    const { width, height, rgba } = decodePng(await page.screenshot({ type: 'png' }));
    assert.deepEqual([width, height], [600, 800]);
    const at = (x, y) => [...rgba.subarray(4 * (y * width + x), 4 * (y * width + x) + 3)];
    const top = (height - 450) / 2;  // a 600 x 450 area, centred
    for (const x of [5, 300, 594]) {
      assert.deepEqual(at(x, Math.floor(top / 2)), [0, 0, 0], 'black above');
      assert.deepEqual(at(x, Math.floor(height - top / 2)), [0, 0, 0], 'black below');
    }
    assert.notDeepEqual(at(300, 400), [0, 0, 0], 'the picture in the middle');
    assert.notDeepEqual(at(300, Math.ceil(top) + 1), [0, 0, 0], 'the border at the top of the area');
    await page.setViewport(viewport);
  });

  await t.test('Esc fades and ends with the end line; a click runs it again', async () => {
    const before = await page.evaluate(() => oldintroTest.frames.length);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('line').textContent ===
                                 'the intro has ended: click to run it again', { timeout: 30000 });
    const hook = await page.evaluate(() => ({ ended: oldintroTest.ended, frames: oldintroTest.frames.length }));
    assert.equal(hook.ended, 0, 'exit code 0');
    assert.ok(hook.frames - before > 70, 'a fade of more than a second');
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    const centre = 4 * (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2));
    assert.deepEqual([...shot.rgba.subarray(centre, centre + 3)], [0, 0, 0], 'the screen is black');
    await page.mouse.click(viewport.width / 2, viewport.height / 2);
    await waitForRefresh(page, 10, 15000);
    assert.equal(await page.$eval('#line', e => e.textContent), '');
  });

  // Last: the page stays hidden after a freeze, and presents nothing more.
  await t.test('a tab frozen for 2 s goes on at the same pace: the clock jumps, it does not rush', async () => {
    const cdp = await page.createCDPSession();
    const from = await page.evaluate(() => oldintroTest.scanTimes.length - 1);
    await cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
    await sleep(2000);
    await cdp.send('Page.setWebLifecycleState', { state: 'active' });
    await sleep(1500);
    const times = await page.evaluate(r => oldintroTest.scanTimes.slice(r), from);
    const gaps = times.slice(1).map((t, i) => t - times[i]);
    const pause = Math.max(...gaps);
    assert.ok(pause > 1500, `the page was frozen (longest pause ${pause.toFixed(0)} ms)`);
    // After the pause about 70 refreshes a second of real time, not a burst
    // of the 140 that the pause missed.
    const resumed = times.slice(gaps.indexOf(pause) + 1).filter((t, i, all) => t - all[0] >= 200);
    const rate = (resumed.length - 1) / ((resumed.at(-1) - resumed[0]) / 1000);
    assert.ok(Math.abs(rate / refreshHz - 1) < 0.1, `${rate.toFixed(1)} refreshes a second after the pause`);
    assert.ok(times.length < refreshHz * 2, `${times.length} refreshes in the 3.5 s with the pause`);
    await cdp.detach();
  });

  assert.deepEqual(problems, [], 'no console error, no request leaving localhost');
});

// What a visitor sees when something the page needs is not there.
const lineOf = page => page.$eval('#line', e => e.textContent);
const refusesChipRate = () => {
  const Original = window.AudioContext;
  window.AudioContext = class extends Original {
    constructor(options = {}) {
      if (options.sampleRate) throw new DOMException('sample rate not supported', 'NotSupportedError');
      super(options);
    }
  };
  const connect = AudioNode.prototype.connect;
  AudioNode.prototype.connect = function (target, ...rest) {
    if (target instanceof AudioDestinationNode) window.chipNode = this;
    return connect.call(this, target, ...rest);
  };
};
const failures = [
  { name: 'a page without its module says so and starts nothing', files: ['index.html', 'oldintro.js'],
    line: 'the intro could not be loaded: oldintro.wasm: HTTP 404' },
  { name: 'a browser without WebAssembly is told so', before: () => { delete window.WebAssembly; },
    line: 'the intro cannot run here: this browser has no WebAssembly' },
  { name: 'the page opened as a file asks to be served', file: true,
    line: 'the intro could not be loaded from a file: serve this folder (./scripts/web) and open its address' },
  { name: 'without Web Audio the intro runs silently and says so', before: () => { delete window.AudioContext; },
    starts: true, line: 'no sound: this browser has no Web Audio with worklets; the intro runs silently' },
  { name: 'a browser that refuses 49,716 Hz plays the chip resampled', before: refusesChipRate, starts: true,
    line: '', sounds: true },
];

test('what a visitor sees when something fails', { timeout: 120000 }, async t => {
  const { browser, close } = await launch();
  t.after(close);
  for (const c of failures) {
    await t.test(c.name, async () => {
      const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-failure-'));
      for (const file of c.files || ['index.html', 'oldintro.js', 'oldintro.wasm']) {
        copyFileSync(path.join(webDir, file), path.join(dir, file));
      }
      const server = c.file ? null : await serve(dir);
      const page = await browser.newPage();
      try {
        if (c.before) await page.evaluateOnNewDocument(c.before);
        await page.goto(c.file ? `file://${dir}/index.html` : `${server.url}?test`, { waitUntil: 'load' });
        await page.waitForFunction(() => document.getElementById('line').textContent !== 'loading', { timeout: 20000 });
        if (!c.starts) {
          assert.equal(await lineOf(page), c.line);
          await page.mouse.click(100, 100);
          assert.equal(await page.evaluate(() => document.getElementById('stage').classList.contains('running')),
                       false, 'a click starts nothing');
          return;
        }
        await page.mouse.click(100, 100);
        await waitForRefresh(page, 40, 20000);
        assert.equal(await lineOf(page), c.line);
        if (c.sounds) {
          await waitForRefresh(page, 200, 20000);  // song 1 has begun
          const heard = await page.evaluate(async () => {
            const analyser = chipNode.context.createAnalyser();
            analyser.fftSize = 8192;
            chipNode.connect(analyser);
            await new Promise(r => setTimeout(r, 500));
            const samples = new Float32Array(analyser.fftSize);
            analyser.getFloatTimeDomainData(samples);
            return { rate: chipNode.context.sampleRate, rms: Math.sqrt(samples.reduce((s, v) => s + v * v, 0) / samples.length) };
          });
          assert.notEqual(heard.rate, chipRate, 'the context runs at the browser\'s own rate');
          assert.ok(heard.rms > 0.01, `the worklet plays the chip (RMS ${heard.rms})`);
        }
      } finally {
        await page.close();
        if (server) server.close();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

test('F11 on the still is fullscreen, not a start', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page } = await openPage(browser, `${server.url}?test`);
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement, { timeout: 5000 });
  assert.equal(await lineOf(page), 'click or press a key to start');
  assert.equal(await page.evaluate(() => window.oldintroTest), undefined, 'the intro has not started');
});

// scripts/web says what is wrong before it builds or serves anything.
test('scripts/web refuses a taken port and an unknown argument', async t => {
  const held = net.createServer().listen(0, '127.0.0.1');
  await new Promise(r => held.once('listening', r));
  t.after(() => held.close());
  const cases = [
    { args: [], env: { OLDINTRO_WEB_PORT: String(held.address().port) }, code: 1, says: /cannot serve on 127\.0\.0\.1 port \d+/ },
    { args: [], env: { OLDINTRO_WEB_PORT: 'eighty' }, code: 1, says: /port eighty \(taken, or not a port\)/ },
    { args: ['serve'], env: {}, code: 2, says: /usage: scripts\/web \[build\]/ },
  ];
  for (const c of cases) {
    const error = await run(path.join(root, 'scripts/web'), c.args, { env: { ...process.env, ...c.env } })
      .then(() => null, e => e);
    assert.ok(error, `${c.args} ${JSON.stringify(c.env)}: scripts/web went on`);
    assert.equal(error.code, c.code);
    assert.match(error.stderr, c.says);
  }
});

// A set-up cut short (an empty source folder left) is mended by the next one,
// not taken for unpacked. It reads Debian's source index into a folder of its own.
test('scripts/web-setup unpacks again over a run cut short', { timeout: 180000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-setup-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  mkdirSync(path.join(dir, 'scripts'));
  copyFileSync(path.join(root, 'scripts/web-setup'), path.join(dir, 'scripts/web-setup'));
  mkdirSync(path.join(dir, 'tests/web/node_modules/puppeteer-core'), { recursive: true });  // npm is not the point here
  const deps = path.join(dir, 'build-web/deps');
  mkdirSync(path.join(deps, 'adplug-cut-short'), { recursive: true });
  await run('bash', [path.join(dir, 'scripts/web-setup')], { cwd: dir });
  const unpacked = readdirSync(deps).filter(name => /^(adplug|libbinio)-/.test(name));
  assert.deepEqual(unpacked.map(name => existsSync(path.join(deps, name, 'src'))), unpacked.map(() => true), `${unpacked}`);
  assert.equal(unpacked.length, 2, `${unpacked}`);
});
