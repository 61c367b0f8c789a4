// The page in a real browser: one run of the intro, watched from the click
// to the end line, against oldintro-capture with the same seed.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';
import vm from 'node:vm';

import { chipRate, launch, notePosts, openPage, rawHash, refreshHz, root, serve, waitForRefresh, webDir } from './browser.js';
import { bestCorrelation, decodePng, decodeWav, envelope, rms } from './media.js';

const run = promisify(execFile);
const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const seed = 5;
const rawRefresh = 30;  // the picture whole; only colours move until the plasma's copy (171)
// Keys go in once the frame loop runs, whatever the opening's length.
const keyRefreshes = { Digit2: 650, Digit1: 950, Digit9: 1250 };
const sleep = ms => new Promise(r => setTimeout(r, ms));
const rectOf = (page, selector) => page.$eval(selector, e => {
  const r = e.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height };
});
// The picture's panels in picture pixels, shadows included: x0, y0, x1, y1.
const panels = [
  ['walkers\' panel', 18, 12, 190, 76], ['dot matrix', 218, 7, 298, 77],
  ['plasma panel', 155, 95, 317, 198], ['text grid', 4, 96, 148, 196],
];
const widen = v => (v << 2) | (v >> 4);
// A new viewport, once the page has it and a rendering update (where its layout runs) has gone by.
async function resized(page, size) {
  await page.setViewport(size);
  await page.waitForFunction(s => innerWidth === s.width && innerHeight === s.height, { timeout: 10000 }, size);
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
}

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

  await t.test('opens on the still of the picture, its play control in the band between the panels', async () => {
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    const centre = 4 * (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2));
    assert.notDeepEqual([...shot.rgba.subarray(centre, centre + 3)], [0, 0, 0], 'the still shows the picture');
    assert.equal(await page.evaluate(() => window.oldintroTest), undefined, 'nothing runs before the gesture');
    const { play, canvas } = await page.evaluate(() => {
      const rect = id => { const r = document.getElementById(id).getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]; };
      return { play: rect('play'), canvas: rect('screen') };
    });
    assert.ok(play[2] - play[0] >= 44 && play[3] - play[1] >= 24, `the play control is ${play}`);
    // The control's corners in picture pixels (inside the border of 8 of 656
    // dots and 7 of 414 lines a side), against the panels' rectangles.
    const toPicture = (x, y) => [((x - canvas[0]) / (canvas[2] - canvas[0]) * 656 - 8) / 2,
                                 ((y - canvas[1]) / (canvas[3] - canvas[1]) * 414 - 7) / 2];
    const [left, top] = toPicture(play[0], play[1]), [right, bottom] = toPicture(play[2], play[3]);
    for (const [name, x0, y0, x1, y1] of panels) {
      assert.ok(right <= x0 || left >= x1 || bottom <= y0 || top >= y1,
                `the play control (${[left, top, right, bottom].map(Math.round)}) covers the ${name}`);
    }
    // Resized, the still is drawn again at the canvas's new size, and back.
    const width = () => page.$eval('#screen', e => e.width);
    const first = await width();
    await page.setViewport({ width: 700, height: 500 });
    await page.waitForFunction(w => document.getElementById('screen').width !== w, { timeout: 5000 }, first);
    await page.setViewport(viewport);
    await page.waitForFunction(w => document.getElementById('screen').width === w, { timeout: 5000 }, first);
  });

  await page.mouse.click(viewport.width / 2, viewport.height / 2);
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await page.evaluate(r => {
    oldintroTest.wantRaw.add(r);
    for (let k = r; k < 170; ++k) oldintroTest.wantDac.add(k);
  }, rawRefresh);
  await waitForRefresh(page, rawRefresh + 8);

  await t.test('the canvas shows the picture at 4:3 with its border in DAC entry 0', async () => {
    // The dots' ramp moves entry 0 too, a step a refresh, and a loaded machine takes the
    // screenshot over many refreshes: the run is held meanwhile, so that the frame on the
    // canvas, and its colours, are the refresh it holds at.
    const shown = await page.evaluate(() => { oldintroTest.module._oldintroPause(1); return oldintroTest.module._oldintroRefresh(); });
    await page.waitForFunction(r => oldintroTest.frames.at(-1)[1] === r, { timeout: 10000 }, shown);
    await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    await page.evaluate(() => oldintroTest.module._oldintroPause(0));
    assert.ok(shown >= rawRefresh && shown < 170, `refresh ${shown} shown, not the revealed picture`);
    const raw = await page.evaluate(r => oldintroTest.raw[r], rawRefresh);
    const dacs = [await page.evaluate(r => oldintroTest.dacs[r], shown)];
    const { width, rgba } = shot;
    const at = (x, y) => [...rgba.subarray(4 * (y * width + x), 4 * (y * width + x) + 3)];
    const view = await rectOf(page, '#view'), controls = await rectOf(page, '#controls');
    const underControls = (x, y) => x >= controls.left && x < controls.right && y >= controls.top && y < controls.bottom;
    // The largest 4:3 area, centred in the view; the picture in it inside the
    // overscan border of 8 of 656 dots and 7 of 414 lines a side.
    const areaWidth = Math.min(view.width, Math.round(view.height * 4 / 3));
    const areaHeight = Math.round(areaWidth * 3 / 4);
    const left = view.left + (view.width - areaWidth) / 2, top = view.top + (view.height - areaHeight) / 2;
    const bx = areaWidth * 8 / 656, by = areaHeight * 7 / 414;
    const pictureWidth = areaWidth - 2 * bx, pictureHeight = areaHeight - 2 * by;
    const colours = i => dacs.map(d => [widen(d[3 * i]), widen(d[3 * i + 1]), widen(d[3 * i + 2])]);
    const shows = (x, y, index, what) => {
      const seen = at(x, y);
      assert.ok(colours(index).some(c => c.every((v, k) => v === seen[k])),
                `${what} at ${x},${y}: ${seen} is not entry ${index}'s ${JSON.stringify(colours(index))}`);
    };
    assert.ok(left - view.left > 20, 'the view is wider than 4:3');
    for (const y of [view.top + 10, view.top + view.height / 2]) {
      assert.deepEqual(at(Math.floor((view.left + left) / 2), Math.floor(y)), [0, 0, 0], 'black beside the 4:3 area');
      assert.deepEqual(at(Math.floor(view.right - (left - view.left) / 2), Math.floor(y)), [0, 0, 0], 'black beside the 4:3 area');
    }
    const middle = view.top + view.height / 2;
    for (const [x, y] of [[left + bx / 2, middle], [left + areaWidth - bx / 2, middle],
                          [left + areaWidth / 2, top + by / 2], [left + areaWidth / 2, top + areaHeight - by / 2]]) {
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
        if (underControls(x, y)) continue;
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

  await t.test('the controls show on pointer movement and fade after a few idle seconds', async () => {
    const shown = () => page.evaluate(() => {
      const style = getComputedStyle(document.getElementById('controls'));
      return { opacity: style.opacity, clickable: style.pointerEvents !== 'none' };
    });
    await page.mouse.move(100, 100);
    await page.mouse.move(300, 300);
    await sleep(500);
    assert.deepEqual(await shown(), { opacity: '1', clickable: true }, 'shown while the pointer moves');
    await sleep(4000);
    assert.deepEqual(await shown(), { opacity: '0', clickable: false }, 'faded after the pointer rests');
    await page.mouse.move(320, 320);
    await sleep(500);
    assert.deepEqual(await shown(), { opacity: '1', clickable: true }, 'back at the next movement');
    // A control with the focus (the keyboard's) keeps them shown; the picture's focus lets them fade.
    await page.focus('#mute');
    await sleep(4000);
    assert.deepEqual(await shown(), { opacity: '1', clickable: true }, 'shown while a control has the focus');
    await page.focus('#screen');
  });

  await t.test('mute: the samples reach the output at zero gain; the volume scales them', async () => {
    // What the gain node gives the output over 300 ms, and what the page sent meanwhile.
    const listen = () => page.evaluate(async () => {
      const { context, gain } = oldintroTest.audio;
      const analyser = context.createAnalyser();
      analyser.fftSize = 8192;
      gain.connect(analyser);
      oldintroTest.sent = [];
      oldintroTest.recording = true;
      await new Promise(r => setTimeout(r, 300));
      oldintroTest.recording = false;
      const out = new Float32Array(analyser.fftSize);
      analyser.getFloatTimeDomainData(out);
      gain.disconnect(analyser);
      const rms = values => Math.sqrt(values.reduce((s, v) => s + v * v, 0) / Math.max(1, values.length));
      return { gain: gain.gain.value, out: rms(out), sent: rms(oldintroTest.sent.flatMap(([, samples]) => samples)) };
    });
    await page.click('#mute');
    assert.equal(await page.$eval('#mute', e => e.getAttribute('aria-pressed')), 'true');
    const muted = await listen();
    assert.equal(muted.gain, 0);
    assert.ok(muted.sent > 0.01, `the chip's samples still go to the graph (RMS ${muted.sent})`);
    assert.equal(muted.out, 0, 'the output is silent');
    await page.click('#mute');
    const heard = await listen();
    assert.ok(heard.out > 0.01, `unmuted, the output sounds (RMS ${heard.out})`);
    await page.$eval('#volume', e => { e.value = '50'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    assert.equal((await listen()).gain, 0.25, 'half way on the slider, a quarter of the amplitude');
    await page.$eval('#volume', e => { e.value = '80'; e.dispatchEvent(new Event('input', { bubbles: true })); });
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
    // The controls faded: on a narrow page their two rows reach into the band below.
    await page.waitForFunction(() => document.body.classList.contains('idle') &&
                               getComputedStyle(document.getElementById('controls')).opacity === '0', { timeout: 10000 });
    // The DAC of the refreshes from here on, for the border's colour (entry 0, steady by now, not entry 255's white).
    await page.evaluate(() => { for (let k = oldintroTest.hashes.length; k < oldintroTest.hashes.length + 1000; ++k) oldintroTest.wantDac.add(k); });
    const from = await page.evaluate(() => oldintroTest.frames.length);
    await page.waitForFunction(n => oldintroTest.frames.length > n + 3, { timeout: 5000 }, from);
    const { width, height, rgba } = decodePng(await page.screenshot({ type: 'png' }));
    const borders = await page.evaluate(s => Array.from({ length: 16 }, (_, k) => oldintroTest.dacs[s + 2 - k]).filter(Boolean)
      .map(d => [d[0], d[1], d[2]]), await page.evaluate(() => oldintroTest.frames.at(-1)[1]));
    assert.deepEqual([width, height], [600, 800]);
    const at = (x, y) => [...rgba.subarray(4 * (y * width + x), 4 * (y * width + x) + 3)];
    const view = await rectOf(page, '#view');
    assert.equal(view.width, 600);
    const top = view.top + (view.height - 450) / 2, bottom = top + 450;  // a 600 x 450 area, centred
    for (const x of [5, 300, 594]) assert.deepEqual(at(x, Math.floor((view.top + top) / 2)), [0, 0, 0], 'black above');
    for (const x of [5, 300]) assert.deepEqual(at(x, Math.floor((bottom + view.bottom) / 2)), [0, 0, 0], 'black below');
    assert.notDeepEqual(at(300, Math.floor((top + bottom) / 2)), [0, 0, 0], 'the picture in the middle');
    const border = at(300, Math.ceil(top) + 1);
    assert.ok(borders.length && borders.some(c => c.every((v, k) => widen(v) === border[k])),
              `the border at the top of the area: ${border}, not entry 0's ${JSON.stringify(borders)}`);
    await page.setViewport(viewport);
  });

  await t.test('Esc fades and ends with the end line; a click runs it again', async () => {
    const idle = () => page.evaluate(() => document.body.classList.contains('idle'));
    // The pointer off the stage, where the play control that comes at the end is not under it.
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => document.body.classList.contains('idle'), { timeout: 10000 });
    const before = await page.evaluate(() => oldintroTest.frames.length);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000 });
    // Faded in the run, the controls show again at its end, and stay while it stands still.
    assert.equal(await idle(), false, 'the controls show at the end');
    await sleep(4500);
    assert.equal(await idle(), false, 'the controls stay after the end');
    assert.equal(await page.$eval('#line', e => e.textContent), 'the intro has ended');
    assert.equal(await page.$eval('#play', e => e.textContent.trim()), 'play again');
    const hook = await page.evaluate(() => ({ ended: oldintroTest.ended, frames: oldintroTest.frames.length }));
    assert.equal(hook.ended, 0, 'exit code 0');
    assert.ok(hook.frames - before > 70, 'a fade of more than a second');
    const shot = decodePng(await page.screenshot({ type: 'png' }));
    const centre = 4 * (Math.floor(shot.height / 2) * shot.width + Math.floor(shot.width / 2));
    assert.deepEqual([...shot.rgba.subarray(centre, centre + 3)], [0, 0, 0], 'the screen is black');
    await notePosts(page);
    await page.mouse.click(viewport.width / 2, viewport.height / 2);
    await waitForRefresh(page, 10, 15000);
    assert.equal(await page.$eval('#line', e => e.textContent), '');
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    // The graph is the run before's: what it still held goes before the new run's sound.
    assert.equal(await page.evaluate(() => oldintroPosted[0]), 'reset');
  });

  // Last: the page stays hidden after a freeze, and presents nothing more.
  await t.test('a tab frozen for 2 s goes on at the same pace: the clock jumps, it does not rush', async () => {
    const cdp = await page.createCDPSession();
    const from = await page.evaluate(() => oldintroTest.scanTimes.length - 1);
    await cdp.send('Page.setWebLifecycleState', { state: 'frozen' });
    await sleep(2000);
    await cdp.send('Page.setWebLifecycleState', { state: 'active' });
    // A page that paused its run while hidden goes on by its pause control.
    await page.evaluate(() => {
      if (oldintroTest.module && oldintroTest.module._oldintroPaused() === 1) document.getElementById('pause').click();
    });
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
    line: 'the intro could not be loaded from a file: serve this folder (./scripts/web) and open its address, ' +
          'or open oldintro-standalone.html' },
  { name: 'without Web Audio the intro runs silently and says so', before: () => { delete window.AudioContext; },
    starts: true, line: 'no sound: this browser has no Web Audio with worklets; the intro runs silently' },
  { name: 'a browser that refuses 49,716 Hz plays the chip resampled', before: refusesChipRate, starts: true,
    line: '', sounds: true },
  { name: 'a browser that makes no audio context at any rate runs silently and says why',
    before: () => { window.AudioContext = class { constructor() { throw new DOMException('no audio device', 'NotSupportedError'); } }; },
    starts: true, said: 'no sound: no audio device; the intro runs silently' },
  { name: 'an audio worklet that will not load: silent, and why',
    before: () => { AudioWorklet.prototype.addModule = () => Promise.reject(new DOMException('worklets refused', 'AbortError')); },
    starts: true, said: 'no sound: worklets refused; the intro runs silently' },
  { name: 'a module that cannot be made a second time (no memory left) fails at play, saying so',
    before: () => {
      const instantiate = WebAssembly.instantiate;
      let made = 0;
      WebAssembly.instantiate = (...a) => (++made === 2 ? Promise.reject(new RangeError('out of memory')) : instantiate(...a));
    },
    playFails: 'the intro did not start: out of memory' },
  { name: 'without storage the sound starts at its defaults and its controls still work',
    before: () => { Object.defineProperty(window, 'localStorage', { get() { throw new DOMException('denied', 'SecurityError'); } }); },
    starts: true, line: '',
    then: async page => {
      const sound = () => page.evaluate(() => [document.getElementById('volume').value, document.getElementById('mute').getAttribute('aria-pressed'),
                                               Math.fround(oldintroTest.audio.gain.gain.value)]);
      assert.deepEqual(await sound(), ['80', 'false', Math.fround(0.64)]);
      await page.click('#mute');
      assert.deepEqual(await sound(), ['80', 'true', 0]);
    } },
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
        await page.waitForFunction(() => document.body.dataset.state !== 'loading', { timeout: 20000 });
        if (c.playFails) {
          await page.mouse.click(100, 100);
          await page.waitForFunction(() => document.body.dataset.state === 'failed', { timeout: 20000 });
          assert.equal(await lineOf(page), c.playFails);
          return;
        }
        if (!c.starts) {
          assert.equal(await lineOf(page), c.line);
          await page.mouse.click(100, 100);
          assert.equal(await page.evaluate(() => document.body.dataset.state), 'failed', 'a click starts nothing');
          return;
        }
        await page.mouse.click(100, 100);
        // A notice, said at the click, goes after a few seconds: a loaded machine may take longer to the refresh.
        if (c.said) await page.waitForFunction(s => document.getElementById('line').textContent === s, { timeout: 5000 }, c.said);
        await waitForRefresh(page, 40, 20000);
        if (!c.said) assert.equal(await lineOf(page), c.line);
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
        if (c.then) await c.then(page);
      } finally {
        await page.close();
        if (server) server.close();
        rmSync(dir, { recursive: true, force: true });
      }
    });
  }
});

// The page's worklet itself, run here with the few globals a worklet scope
// gives it: where the context is not at the chip's rate, each output sample
// lies between two chip samples and is their linear blend.
function workletAt(rate) {
  const html = readFileSync(path.join(webDir, 'index.html'), 'utf8');
  const source = html.match(/const worklet = `([\s\S]*?)`;/)[1].replaceAll('${chipRate}', String(chipRate));
  const scope = vm.createContext({ sampleRate: rate, currentFrame: 0, Float32Array, Math,
                                   AudioWorkletProcessor: class { constructor() { this.port = {}; } } });
  scope.registerProcessor = (name, processor) => { scope.Chip = processor; };
  vm.runInContext(source, scope);
  return { scope, node: new scope.Chip() };
}

test('the worklet resamples the chip linearly at any other rate', () => {
  // Two blocks, so that a blend may straddle them; no line between samples.
  const chip = Float32Array.from({ length: 700 }, (_, f) => Math.sin(f * 0.3) + 0.1 * (f % 7));
  const blocks = [{ frame: 0, samples: chip.slice(0, 250) }, { frame: 250, samples: chip.slice(250) }];
  for (const rate of [44100, 48000, chipRate, 96000]) {
    const { scope, node } = workletAt(rate);
    for (const b of blocks) node.port.onmessage({ data: b });
    for (const quantum of [0, 1, 2]) {
      scope.currentFrame = 128 * quantum;
      const out = new Float32Array(128);
      assert.equal(node.process([], [[out]]), true);
      for (let i = 0; i < out.length; ++i) {
        const at = (scope.currentFrame + i) * chipRate / rate, below = Math.floor(at), t = at - below;
        const expected = chip[below] + (chip[below + 1] - chip[below]) * t;
        assert.ok(Math.abs(out[i] - expected) < 1e-5,
                  `${rate} Hz, output ${scope.currentFrame + i} at chip frame ${at.toFixed(3)}: ${out[i]}, not ${expected}`);
      }
    }
  }
});

// A seek or a new run: the blocks the worklet held are dropped, so that the
// run's new sound is not played over by the old.
test('the worklet plays nothing it held before a reset', () => {
  const { scope, node } = workletAt(chipRate);
  node.port.onmessage({ data: { frame: 0, samples: new Float32Array(512).fill(0.5) } });
  node.port.onmessage({ data: 'reset' });
  node.port.onmessage({ data: { frame: 256, samples: new Float32Array(128).fill(0.25) } });
  const heard = [];
  for (const quantum of [0, 1, 2, 3]) {
    scope.currentFrame = 128 * quantum;
    const out = new Float32Array(128);
    node.process([], [[out]]);
    heard.push(out[0], out[127]);
  }
  assert.deepEqual(heard, [0, 0, 0, 0, 0.25, 0.25, 0, 0]);
});

test('F11 on the still is fullscreen, not a start', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page } = await openPage(browser, `${server.url}?test`);
  const full = () => page.evaluate(() => Boolean(document.fullscreenElement));
  await page.keyboard.press('F11');
  await page.waitForFunction(() => document.fullscreenElement, { timeout: 5000 });
  // Held, it repeats: the repeats change nothing.
  await page.keyboard.down('F11');
  await page.keyboard.down('F11');
  await page.keyboard.up('F11');
  await sleep(500);
  assert.equal(await full(), false, 'the press left fullscreen, its repeat did not enter it again');
  // Alt+Enter, either Enter.
  for (const enter of ['Enter', 'NumpadEnter']) {
    await page.keyboard.down('Alt');
    await page.keyboard.press(enter);
    await page.keyboard.up('Alt');
    await page.waitForFunction(() => document.fullscreenElement, { timeout: 5000 });
    await page.keyboard.press('F11');
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
  }
  // A key with Ctrl is the browser's: it starts nothing.
  await page.focus('#screen');
  await page.keyboard.down('Control');
  await page.keyboard.press('KeyB');
  await page.keyboard.up('Control');
  await sleep(300);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'still');
  assert.equal(await page.evaluate(() => window.oldintroTest), undefined, 'the intro has not started');
  // A plain key is a start.
  await page.keyboard.press('KeyB');
  await page.waitForFunction(() => document.body.dataset.state === 'running' && window.oldintroTest, { timeout: 10000 });
});

// scripts/web says what is wrong before it builds or serves anything.
test('scripts/web refuses a taken port and an unknown argument', async t => {
  const held = net.createServer().listen(0, '127.0.0.1');
  await new Promise(r => held.once('listening', r));
  t.after(() => held.close());
  const cases = [
    { args: [], env: { OLDINTRO_WEB_PORT: String(held.address().port) }, code: 1, says: /cannot serve on 127\.0\.0\.1 port \d+/ },
    // The value whole, before anything is installed or built.
    ...['eighty', ' 80', '80 ', '65536', '+80', '0x50', '\u0668\u0660'].map(port =>
      ({ args: [], env: { OLDINTRO_WEB_PORT: port }, code: 2, says: /^scripts\/web: OLDINTRO_WEB_PORT=.* is not a port \(a number from 0 to 65535\)\n$/ })),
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

// A phone held upright: touch, 390 x 844 CSS pixels at a density of 3.
test('on a phone: the keys below the picture, a tap is a key press, Esc ends it', { timeout: 180000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-touch-'));
  const wav = path.join(dir, 'song2.wav');
  const reference = run(capture, ['--seed', String(seed), '--refreshes', '1000', '--key', '650:2', '--wav', wav])
    .then(() => decodeWav(readFileSync(wav)));
  reference.catch(() => {});
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`, phone);
  const rects = () => page.evaluate(() => {
    const box = e => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
    return { picture: box(document.getElementById('screen')),
             keys: [...document.querySelectorAll('#keys > button')].map(b => ({ label: b.getAttribute('aria-label'), ...box(b) })),
             controls: box(document.getElementById('controls')),
             // The top of what the keys' room shows first (the line, the controls or the keys).
             keysContent: Math.min(...[...document.querySelectorAll('#keys > *')].map(e => e.getBoundingClientRect())
                                        .filter(r => r.height > 0).map(r => r.top)) };
  });
  const tap = async selector => {
    const r = await page.$eval(selector, e => { const b = e.getBoundingClientRect(); return [b.left + b.width / 2, b.top + b.height / 2]; });
    await page.touchscreen.tap(r[0], r[1]);
  };

  await t.test('every key of the intro has a button of its own beside the picture, not on it', async sub => {
    sub.after(() => resized(page, phone));
    for (const [orientation, size, apart] of [['upright', phone, (k, p) => k.top >= p.bottom],
                                              ['on its side', { ...phone, width: 844, height: 390 }, (k, p) => k.left >= p.right]]) {
      await resized(page, size);
      const { picture, keys, controls, keysContent } = await rects();
      assert.deepEqual(keys.map(k => k.label), ['end', 'song 1', 'song 2', 'music off', 'band speed 3', 'band speed 4',
                                              'band speed 5', 'band speed 6', 'band speed 7', 'band speed 8'], orientation);
      for (const k of [...keys, controls]) {
        assert.ok(apart(k, picture), `${orientation}: ${k.label || 'the controls'} ${JSON.stringify(k)} overlaps the picture`);
        assert.ok(k.right <= size.width && k.bottom <= size.height, `${orientation}: ${k.label || 'the controls'} off the screen`);
      }
      for (const k of keys) assert.ok(k.bottom - k.top >= 44, `${orientation}: ${k.label} is ${k.bottom - k.top} px tall`);
      // Upright, what the keys' room holds follows the picture with no empty band between.
      if (orientation === 'upright') assert.ok(keysContent - picture.bottom <= 24, `upright: ${keysContent - picture.bottom} px empty below the picture`);
      // The larger part of the screen's width, on its side; all of it, upright.
      assert.ok(picture.right - picture.left >= (orientation === 'upright' ? 389 : 380), `${orientation}: the picture is ${JSON.stringify(picture)}`);
    }
  });

  await tap('#play');
  await page.waitForFunction(() => document.body.dataset.state === 'running' && window.oldintroTest, { timeout: 10000 });

  await t.test('a tap on "2" plays song 2 into the audio graph', async () => {
    await waitForRefresh(page, 650);
    const heard = await soundAfter(page, () => tap('#keys [aria-label="song 2"]'), 3);
    const sound = await reference;
    const start = Math.round(650 / refreshHz * chipRate);
    const env = samples => envelope(samples, chipRate);
    const song2 = bestCorrelation(env(heard), env(sound.subarray(start, start + 4 * chipRate)), 100, 20);
    const song1 = bestCorrelation(env(heard), env(sound.subarray(0, start)), 100, 20);  // what played before the key
    assert.ok(song2 > 0.6 && song2 > song1 + 0.2, `after the tap: song 2 ${song2.toFixed(2)}, song 1 ${song1.toFixed(2)}`);
  });

  await t.test('two quick taps are two presses, not a zoom', async () => {
    await tap('#keys [aria-label="band speed 5"]');
    await sleep(80);
    await tap('#keys [aria-label="band speed 5"]');
    await sleep(400);
    assert.equal(await page.evaluate(() => window.visualViewport.scale), 1);
  });

  await t.test('a tap on "Esc" ends the intro with an end line that fits the screen', async () => {
    await tap('#keys [aria-label="end"]');
    await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000 });
    const end = await page.$eval('#line', e => {
      const r = e.getBoundingClientRect();
      return { text: e.textContent, left: r.left, right: r.right, overflows: e.scrollWidth > e.clientWidth };
    });
    assert.equal(end.text, 'the intro has ended');
    assert.ok(end.left >= 0 && end.right <= phone.width && !end.overflows, JSON.stringify(end));
  });

  await t.test('after the end, a tap on a key other than Esc runs it again', async () => {
    await page.evaluate(() => { oldintroTest.ended = 'the run before'; });
    await tap('#keys [aria-label="song 1"]');
    // A new run has a hook of its own.
    await page.waitForFunction(() => document.body.dataset.state === 'running' && oldintroTest.ended === null &&
                               oldintroTest.hashes.length > 5, { timeout: 15000 });
  });

  assert.deepEqual(problems, []);
});

// ?seed= as the capture's --seed: decimal digits, 0 to 2^64 - 1, nothing rounded.
const seedCases = [
  { query: '18446744073709551615', seed: '18446744073709551615' },
  { query: '9007199254740993', seed: '9007199254740993' },
  { query: '0', seed: '0' },
  { query: '0042', seed: '42' },
  { query: '18446744073709551616' },
  { query: '' },
  { query: '1e30' },
  { query: 'abc' },
  { query: '-1' },
  { query: '0x5' },
  { query: '%2B5', shown: '+5' },
  { query: '+5', shown: ' 5' },  // a plus in a query is a space
  { query: '5%20', shown: '5 ' },
  { query: '1234567890abcdefghijklmnopqrstuvwxyz', shown: '1234567890abcdefghijklmn…' },  // a long one cut short
  { query: '1234567890abcdefghijklmn', shown: '1234567890abcdefghijklmn' },  // as long as is shown whole
];

test('?seed= takes the capture\'s numbers, whole, and says why it takes no other', { timeout: 180000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  for (const c of seedCases) {
    await t.test(`?seed=${c.query}`, async () => {
      const { page, problems } = await openPage(browser, `${server.url}?test&seed=${c.query}`);
      try {
        const said = await page.$eval('#line', e => e.textContent);
        if (c.seed === undefined) {
          assert.equal(said, `?seed=${c.shown ?? c.query} is not a seed (a whole number from 0 to 18446744073709551615): ` +
                             'the seed comes from the clock');
        } else {
          assert.equal(said, '');
        }
        await page.click('#play');
        await page.waitForFunction(() => window.oldintroTest && oldintroTest.seed !== null, { timeout: 10000 });
        const taken = await page.evaluate(() => oldintroTest.seed);
        if (c.seed !== undefined) assert.equal(taken, c.seed);
        assert.equal(await page.$eval('#line', e => e.textContent), said, 'the reason stays once the run plays');
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    });
  }

  await t.test('the largest seed gives the capture\'s plasma', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-seed-'));
    t.after(() => rmSync(dir, { recursive: true, force: true }));
    const refresh = 175;  // the plasma, made from the seed, copied into its panel
    const dump = path.join(dir, 'seed.dump');
    await run(capture, ['--seed', seedCases[0].seed, '--refreshes', String(refresh + 1), '--dump', dump]);
    const bytes = readFileSync(dump);
    const { page } = await openPage(browser, `${server.url}?test&seed=${seedCases[0].query}`);
    await page.click('#play');
    await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
    await waitForRefresh(page, refresh);
    const hash = await page.evaluate(r => oldintroTest.hashes[r], refresh);
    assert.equal(hash, rawHash(bytes.subarray(refresh * 64768, (refresh + 1) * 64768)));
    await page.close();
  });
});

// The one file, alone in a folder, opened from disk.
test('oldintro-standalone.html plays from file:// with nothing beside it', { timeout: 60000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-standalone-'));
  const file = path.join(dir, 'oldintro-standalone.html');
  copyFileSync(path.join(webDir, 'oldintro-standalone.html'), file);
  const { browser, close } = await launch();
  t.after(async () => { await close(); rmSync(dir, { recursive: true, force: true }); });
  const { page, problems } = await openPage(browser, `file://${file}?test&seed=${seed}`);
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await waitForRefresh(page, 120);
  await page.evaluate(() => { oldintroTest.sent = []; oldintroTest.recording = true; });
  await page.waitForFunction(() => oldintroTest.sent.length > 0, { timeout: 10000, polling: 50 }).catch(() => {});
  const sent = await page.evaluate(() => {
    oldintroTest.recording = false;
    return { node: Boolean(oldintroTest.audio && oldintroTest.audio.node), samples: oldintroTest.sent.length };
  });
  assert.equal(await page.$('#one-file'), null, 'the one file links no copy of itself');
  assert.deepEqual(sent.node, true, 'the worklet runs');
  assert.ok(sent.samples > 0, 'the chip\'s samples go to it');
  assert.deepEqual(problems, []);
});

test('fullscreen: Esc reaches the intro where it can be held, the page says so where not, and a viewport without the API', { timeout: 120000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const cases = [
    { name: 'with the Keyboard Lock API, Esc in fullscreen ends the intro', fullscreen: true,
      then: async page => {
        await page.keyboard.press('Escape');
        await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000 });
        assert.ok(await page.evaluate(() => Boolean(document.fullscreenElement)), 'still in fullscreen');
      } },
    { name: 'without it, the page says that a second Esc ends the intro', fullscreen: true,
      before: () => { delete Navigator.prototype.keyboard; },
      then: async page => {
        // Said once the page knows the lock is not there, after fullscreen has begun.
        const notice = 'in fullscreen the first Esc leaves fullscreen; a second Esc ends the intro';
        await page.waitForFunction(n => document.getElementById('line').textContent === n, { timeout: 5000 }, notice)
          .catch(() => {});
        assert.equal(await lineOf(page), notice);
      } },
    { name: 'a fullscreen the browser refuses is said, with its reason', fullscreen: false,
      before: () => { Element.prototype.requestFullscreen = () => Promise.reject(new TypeError('not allowed here')); },
      then: async page => {
        await page.waitForFunction(() => document.getElementById('line').textContent !== '', { timeout: 5000 }).catch(() => {});
        assert.equal(await lineOf(page), 'fullscreen was refused: not allowed here');
        assert.equal(await page.$eval('#full', e => e.getAttribute('aria-pressed')), 'false');
      } },
    { name: 'without the Fullscreen API, the stage covers the viewport', fullscreen: false,
      before: () => {
        for (const name of ['requestFullscreen', 'webkitRequestFullscreen']) delete Element.prototype[name];
        for (const name of ['fullscreenEnabled', 'webkitFullscreenEnabled']) delete Document.prototype[name];
      },
      then: async page => {
        const covers = () => page.$eval('#stage', e => {
          const r = e.getBoundingClientRect();
          return r.left === 0 && r.top === 0 && r.width === innerWidth && r.height === innerHeight;
        });
        assert.equal(await covers(), true);
        assert.equal(await page.$eval('#full', e => e.getAttribute('aria-pressed')), 'true');
        await page.click('#full');
        assert.equal(await covers(), false, 'the button gives the page back');
      } },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await browser.newPage();
      try {
        if (c.before) await page.evaluateOnNewDocument(c.before);
        await page.goto(`${server.url}?test`, { waitUntil: 'load' });
        await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
        await page.click('#play');
        await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
        await waitForRefresh(page, 700);  // the frame loop, which reads Esc
        await page.click('#full');
        if (c.fullscreen) await page.waitForFunction(() => document.fullscreenElement, { timeout: 10000 }).catch(() => {});
        else await sleep(300);
        assert.equal(await page.evaluate(() => Boolean(document.fullscreenElement)), c.fullscreen);
        await c.then(page);
      } finally {
        await page.close();
      }
    });
  }
});

// What the page's server keeps to itself: a link in its folder, to a file of
// the folder or to one anywhere else, and the body of an answer to HEAD.
test('scripts/web-serve serves no link and answers HEAD with the head alone', { timeout: 30000 }, async t => {
  const folder = mkdtempSync(path.join(os.tmpdir(), 'oldintro-serve-'));
  writeFileSync(path.join(folder, 'index.html'), 'the page');
  symlinkSync(path.join(folder, 'index.html'), path.join(folder, 'link.html'));
  symlinkSync('/etc/passwd', path.join(folder, 'passwd.txt'));
  // A file the server may not read: as root, the server runs as nobody, for whom the file is closed too.
  writeFileSync(path.join(folder, 'locked.html'), 'not for the visitor', { mode: 0o000 });
  chmodSync(folder, 0o755);
  const asNobody = process.getuid && process.getuid() === 0 ? { uid: 65534, gid: 65534 } : {};
  const child = execFile(path.join(root, 'scripts/web-serve'), ['0', folder], asNobody);
  t.after(() => { child.kill(); rmSync(folder, { recursive: true, force: true }); });
  const first = await new Promise((resolve, reject) => {
    child.stdout.once('data', d => resolve(String(d)));
    child.once('exit', code => reject(new Error(`web-serve ended with ${code}`)));
  });
  const port = Number((first.match(/localhost:(\d+)\//) || [])[1]);
  assert.ok(port > 0, first);
  const reply = async request => {
    const socket = net.connect(port, '127.0.0.1');
    socket.write(request);
    let text = '';
    for await (const chunk of socket) text += chunk;
    const end = text.indexOf('\r\n\r\n');
    return [text.split('\r\n')[0], end < 0 ? null : text.slice(end + 4)];
  };
  const cases = [
    ['GET / HTTP/1.0\r\n\r\n', 'HTTP/1.0 200 OK', 'the page'],
    ['GET /link.html HTTP/1.0\r\n\r\n', 'HTTP/1.0 404 Not Found', '404 Not Found\n'],
    ['GET /passwd.txt HTTP/1.0\r\n\r\n', 'HTTP/1.0 404 Not Found', '404 Not Found\n'],
    ['HEAD / HTTP/1.0\r\n\r\n', 'HTTP/1.0 200 OK', ''],
    ['HEAD /link.html HTTP/1.0\r\n\r\n', 'HTTP/1.0 404 Not Found', ''],
    ['HEAD /nothing.html HTTP/1.1\r\nHost: localhost\r\n\r\n', 'HTTP/1.0 404 Not Found', ''],
    ['GET /locked.html HTTP/1.0\r\n\r\n', 'HTTP/1.0 404 Not Found', '404 Not Found\n'],
  ];
  for (const [request, status, body] of cases) {
    assert.deepEqual(await reply(request), [status, body], JSON.stringify(request));
  }
  // A page rebuilt shows at the next load, and nothing served is sniffed for another type.
  const socket = net.connect(port, '127.0.0.1');
  socket.write('HEAD / HTTP/1.0\r\n\r\n');
  let head = '';
  for await (const chunk of socket) head += chunk;
  const fields = head.split('\r\n').slice(1);
  for (const field of ['Content-Type: text/html; charset=utf-8', 'Cache-Control: no-cache', 'X-Content-Type-Options: nosniff']) {
    assert.ok(fields.includes(field), `${field} in ${JSON.stringify(head)}`);
  }
});

// What it says when it cannot serve: a word too many, a folder that is not there, a port taken.
test('scripts/web-serve names why it cannot serve', { timeout: 30000 }, async t => {
  const held = net.createServer().listen(0, '127.0.0.1');
  await new Promise(r => held.once('listening', r));
  t.after(() => held.close());
  const taken = String(held.address().port);
  const cases = [
    { args: ['0', webDir, 'more'], code: 2, says: /^usage: scripts\/web-serve \[PORT\] \[FOLDER\]\n$/ },
    { args: ['0', path.join(webDir, 'no-such-folder')], code: 1, says: /^scripts\/web-serve: no folder .*no-such-folder\n$/ },
    { args: [taken, webDir], code: 1, says: new RegExp(`^scripts/web-serve: cannot serve on 127\\.0\\.0\\.1 port ${taken}: .+\n$`) },
  ];
  for (const c of cases) {
    const error = await run(path.join(root, 'scripts/web-serve'), c.args, { timeout: 10000 }).then(() => null, e => e);
    assert.ok(error, `${c.args}: served`);
    assert.deepEqual([error.code, error.stdout], [c.code, ''], `${c.args}`);
    assert.match(error.stderr, c.says, `${c.args}`);
  }
});

// Ctrl-C in the terminal that started it: it ends at once, with no traceback.
test('scripts/web-serve ends cleanly on Ctrl-C', { timeout: 30000 }, async () => {
  const child = execFile(path.join(root, 'scripts/web-serve'), ['0', webDir]);
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  await new Promise((resolve, reject) => {
    child.stdout.once('data', resolve);
    child.once('exit', code => reject(new Error(`web-serve ended with ${code}: ${stderr}`)));
  });
  const ended = new Promise(resolve => child.once('exit', (code, signal) => resolve({ code, signal })));
  child.kill('SIGINT');
  assert.deepEqual(await ended, { code: 0, signal: null });
  assert.equal(stderr, '');
});

// Its port's whole range: 65535 is a port (taken or served on), 65536 is none.
test('scripts/web-serve takes every port up to 65535 and no other', { timeout: 30000 }, async () => {
  for (const [port, refused] of [['65535', false], ['65536', true]]) {
    const child = execFile(path.join(root, 'scripts/web-serve'), [port, webDir]);
    const said = await new Promise(resolve => {
      let text = '';
      const take = d => { text += d; if (/\n/.test(text)) resolve(text); };
      child.stdout.on('data', take);
      child.stderr.on('data', take);
      child.once('exit', () => resolve(text));
    });
    child.kill();
    assert.equal(/is not a port/.test(said), refused, `${port}: ${said}`);
  }
});

// The page's own server: web/ and nothing else, a status for odd requests.
test('scripts/web-serve tells its port and answers odd requests without a traceback', { timeout: 30000 }, async t => {
  const child = execFile(path.join(root, 'scripts/web-serve'), ['0'], { env: { ...process.env, OLDINTRO_SERVE_HEAD_SECONDS: '1' } });
  let stderr = '';
  child.stderr.on('data', d => { stderr += d; });
  t.after(() => child.kill());
  const first = await new Promise((resolve, reject) => {
    child.stdout.once('data', d => resolve(String(d)));
    child.once('exit', code => reject(new Error(`web-serve ended with ${code}: ${stderr}`)));
  });
  const port = Number((first.match(/^The intro is at http:\/\/localhost:(\d+)\/ /) || [])[1]);
  assert.ok(port > 0, `the first line names the port: ${first}`);
  // The first line of the answer to raw bytes, as a browser or a probe may send
  // them; the client keeps its side open, so an answer that waits for more waits.
  const answer = async request => {
    const socket = net.connect(port, '127.0.0.1');
    socket.write(request);
    let reply = '';
    for await (const chunk of socket) reply += chunk;
    return reply.split('\r\n')[0];
  };
  const status = target => answer(`GET ${target} HTTP/1.0\r\nHost: localhost\r\n\r\n`);
  const cases = [
    ['/', 'HTTP/1.0 200 OK'], ['/oldintro.wasm', 'HTTP/1.0 200 OK'], ['/%00', 'HTTP/1.0 400 Bad Request'],
    ['/%ff', 'HTTP/1.0 400 Bad Request'], ['/%7f', 'HTTP/1.0 400 Bad Request'], ['/../README.md', 'HTTP/1.0 404 Not Found'],
    ['/%2e%2e/README.md', 'HTTP/1.0 404 Not Found'], ['/.gitignore', 'HTTP/1.0 404 Not Found'],
    ['/nothing.html', 'HTTP/1.0 404 Not Found'],
  ];
  for (const [target, expected] of cases) assert.equal(await status(target), expected, target);
  // Requests of another kind: each gets its status line (a 408 only for the head that never ends).
  const odd = [
    ['GET /\r\n', 'HTTP/1.0 505 HTTP Version Not Supported'],  // HTTP/0.9: no version, no headers
    ['GET / HTTP/9.9\r\n', 'HTTP/1.0 505 HTTP Version Not Supported'],
    ['GET / HTTP/10.0\r\n\r\n', 'HTTP/1.0 505 HTTP Version Not Supported'],
    ['GET / HTTP/1.1\r\nHost: localhost\r\n\r\n', 'HTTP/1.0 200 OK'],
    ['HEAD /oldintro.wasm HTTP/1.0\r\n\r\n', 'HTTP/1.0 200 OK'],
    ['POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n', 'HTTP/1.0 501 Not Implemented'],
    ['GET / HTTP/1.0 more\r\n\r\n', 'HTTP/1.0 400 Bad Request'],
    ['GET / HTTP/one\r\n\r\n', 'HTTP/1.0 400 Bad Request'],
    ['GET index.html HTTP/1.0\r\n\r\n', 'HTTP/1.0 400 Bad Request'],  // a target that is no path
    ['\r\n\r\n', 'HTTP/1.0 400 Bad Request'],
    [`GET /${'a'.repeat(9000)} HTTP/1.0\r\n\r\n`, 'HTTP/1.0 414 URI Too Long'],
    [`GET / HTTP/1.0\r\n${'X-Many: headers\r\n'.repeat(5000)}\r\n`, 'HTTP/1.0 431 Request Header Fields Too Large'],
    ['GET / HTTP/1.0\r\nHost: loc', 'HTTP/1.0 408 Request Timeout'],
  ];
  for (const [request, expected] of odd) assert.equal(await answer(request), expected, JSON.stringify(request.slice(0, 40)));
  // Its log shows a request's control bytes escaped, DEL too: a request line steers no terminal.
  assert.equal(await answer('GET /\x1b[2J\x7f HTTP/1.0\r\n\r\n'), 'HTTP/1.0 400 Bad Request');
  // A head broken off by a client that then stops sending is answered at once, not at the timeout,
  // in a header or in the request line itself.
  for (const head of ['GET / HTTP/1.0\r\nHost: loc', 'GET / HTTP/1.0']) {
    const broken = net.connect(port, '127.0.0.1');
    broken.end(head);
    let reply = '';
    for await (const chunk of broken) reply += chunk;
    assert.equal(reply.split('\r\n')[0], 'HTTP/1.0 400 Bad Request', JSON.stringify(head));
  }
  assert.doesNotMatch(stderr, /Traceback/);
  const logged = /"GET \/\\x1b\[2J\\x7f HTTP\/1\.0" 400\n/;
  for (let i = 0; i < 50 && !logged.test(stderr); ++i) await sleep(100);  // the log line comes through a pipe
  assert.match(stderr, logged);
  assert.doesNotMatch(stderr, /[\x00-\x09\x0b-\x1f\x7f]/, 'a raw control byte in the log');
});
