// The web page's budgets (scripts/bench-web): its bytes and the one-file
// page's, the time from the click to the first frame of the picture, the CPU
// of the browser's processes against the native window program's over the
// same time, the page's main thread with the project's OPL2 core against the
// reference, a seek across the automatic run, and on a phone's screen the cost at density 3 against density 1
// and the frames presented against the frames the browser offers.
import { execFile, spawn } from 'node:child_process';
import { readFileSync, readdirSync, mkdtempSync, rmSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { gzipSync } from 'node:zlib';

import { launch, openPage, root, serve, waitForRefresh, webDir } from '../tests/web/browser.js';

const run = promisify(execFile);
const seconds = Number(process.env.OLDINTRO_BENCH_SECONDS || 30);
const starts = Number(process.env.OLDINTRO_BENCH_STARTS || 7);
const nativeBuild = process.env.OLDINTRO_BENCH_NATIVE || path.join(root, 'build');
const ticksPerSecond = 100;  // USER_HZ, as /proc counts
let misses = 0;

function verdict(name, value, budget, unit) {
  const ok = budget === undefined || value <= budget;
  if (!ok) ++misses;
  const b = budget === undefined ? '' : `budget ${budget.toLocaleString('en')} ${unit}  ${ok ? 'ok' : 'MISSED'}`;
  const digits = unit === 'x' ? 2 : 1;  // ratios near their budget
  console.log(`  ${name.padEnd(44)} ${value.toLocaleString('en', { maximumFractionDigits: digits }).padStart(10)} ${unit.padEnd(4)} ${b}`);
}

const median = values => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

function sizes() {
  console.log('== page bytes (web/)');
  let total = 0, gzipped = 0;
  for (const file of ['index.html', 'oldintro.js', 'oldintro.wasm']) {
    const bytes = readFileSync(path.join(webDir, file));
    const gz = gzipSync(bytes, { level: 9 }).length;
    total += bytes.length;
    gzipped += gz;
    console.log(`  ${file.padEnd(44)} ${bytes.length.toLocaleString('en').padStart(10)} B    gzip -9 ${gz.toLocaleString('en')} B`);
  }
  verdict('html + js + wasm, uncompressed', total / 1024, 400, 'KiB');
  verdict('the same, gzip -9', gzipped / 1024, undefined, 'KiB');
  // Fetched at the first screenshot only.
  const encoder = ['oldintro-png.js', 'oldintro-png.wasm'].reduce((n, f) => n + statSync(path.join(webDir, f)).size, 0);
  verdict('the screenshot\'s encoder (js + wasm), later', encoder / 1024, undefined, 'KiB');
  const standalone = statSync(path.join(webDir, 'oldintro-standalone.html')).size;
  verdict('oldintro-standalone.html', standalone / 1000, 400, 'KB');
}

// The first refresh whose scan-out shows anything but black (the reveal's first rows).
async function firstPictureRefresh() {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-bench-'));
  try {
    const dump = path.join(dir, 'start.dump');
    await run(path.join(nativeBuild, 'apps/oldintro-capture'), ['--seed', '1', '--refreshes', '60', '--dump', dump]);
    const bytes = readFileSync(dump);
    for (let r = 0; r * 64768 < bytes.length; ++r) {
      const fb = bytes.subarray(r * 64768, r * 64768 + 64000), dac = bytes.subarray(r * 64768 + 64000, (r + 1) * 64768);
      for (let i = 0; i < 64000; ++i) if (dac[3 * fb[i]] | dac[3 * fb[i] + 1] | dac[3 * fb[i] + 2]) return r;
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
  throw new Error('no picture in the first 60 refreshes');
}

async function clickToFrame(browser, url) {
  const picture = await firstPictureRefresh();
  console.log(`== click to the first frame (median of ${starts} starts; the picture first shows at refresh ${picture})`);
  const first = [], shown = [];
  for (let i = 0; i < starts; ++i) {
    const { page } = await openPage(browser, `${url}?test&seed=1`);
    await page.click('#play');
    await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
    await waitForRefresh(page, picture + 5);
    await page.waitForFunction(r => oldintroTest.frames.some(f => f[1] >= r), { timeout: 10000 }, picture);
    const { clicked, frames } = await page.evaluate(() => ({ clicked: oldintroTest.clicked, frames: oldintroTest.frames }));
    first.push(frames.find(f => f[1] >= 0)[0] - clicked);
    shown.push(frames.find(f => f[1] >= picture)[0] - clicked);
    await page.close();
  }
  verdict('click to the first frame (refresh 0)', median(first), undefined, 'ms');
  verdict('click to the first frame of the picture', median(shown), undefined, 'ms');
}

function cpuTicks(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);  // utime + stime
  } catch {
    return 0;
  }
}

// The browser's processes by kind: renderer, audio, gpu, browser and others.
function chromiumProcesses(browserPid) {
  const parents = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      parents.set(Number(entry), Number(readFileSync(`/proc/${entry}/stat`, 'utf8').split(') ')[1].split(' ')[1]));
    } catch { /* gone */ }
  }
  const family = new Set([browserPid]);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, ppid] of parents) if (family.has(ppid) && !family.has(pid)) { family.add(pid); grew = true; }
  }
  const kinds = {};
  for (const pid of family) {
    let cmd = '';
    try { cmd = readFileSync(`/proc/${pid}/cmdline`, 'utf8'); } catch { continue; }
    const kind = pid === browserPid ? 'browser' : cmd.includes('--type=renderer') ? 'renderer'
      : cmd.includes('audio.mojom') ? 'audio' : cmd.includes('--type=gpu-process') ? 'gpu' : 'other';
    (kinds[kind] ||= []).push(pid);
  }
  return kinds;
}

async function cpu(browser, url) {
  console.log(`== CPU over ${seconds} s, percent of one core (the page at ${process.env.OLDINTRO_BENCH_VIEWPORT || '1280x800'}, headless)`);
  const [width, height] = (process.env.OLDINTRO_BENCH_VIEWPORT || '1280x800').split('x').map(Number);
  const viewport = { width, height };
  const { page } = await openPage(browser, `${url}?l`, viewport);
  await page.click('#play');
  await new Promise(r => setTimeout(r, 3000));
  const kinds = chromiumProcesses(browser.process().pid);
  const pids = Object.values(kinds).flat();
  const before = new Map(pids.map(p => [p, cpuTicks(p)]));
  await new Promise(r => setTimeout(r, seconds * 1000));
  const share = list => list.reduce((s, p) => s + cpuTicks(p) - before.get(p), 0) / ticksPerSecond / seconds * 100;
  let web = 0;
  for (const kind of ['renderer', 'audio', 'gpu', 'browser', 'other']) {
    if (!kinds[kind]) continue;
    const v = share(kinds[kind]);
    web += v;
    verdict(`chromium: ${kind}`, v, undefined, '%');
  }
  verdict('chromium: all its processes', web, undefined, '%');
  const rendererAndAudio = share(kinds.renderer || []) + share(kinds.audio || []);
  await page.close();

  // The window program with SDL's dummy drivers, as scripts/bench live runs it.
  const native = spawn(path.join(nativeBuild, 'apps/oldintro'), ['l'], {
    env: { ...process.env, SDL_VIDEODRIVER: 'dummy', SDL_AUDIODRIVER: 'dummy' }, stdio: 'ignore' });
  await new Promise(r => setTimeout(r, 3000));
  const start = cpuTicks(native.pid);
  await new Promise(r => setTimeout(r, seconds * 1000));
  const nativeShare = (cpuTicks(native.pid) - start) / ticksPerSecond / seconds * 100;
  native.kill();
  verdict('oldintro (dummy video and audio)', nativeShare, undefined, '%');
  console.log(`  renderer + audio against the window program: ${(rendererAndAudio / nativeShare).toFixed(1)} x`);
}

// CPU of all of chromium's processes while `page` runs, in percent of a core.
async function browserShare(browser, ms) {
  const pids = Object.values(chromiumProcesses(browser.process().pid)).flat();
  const before = new Map(pids.map(p => [p, cpuTicks(p)]));
  await new Promise(r => setTimeout(r, ms));
  return pids.reduce((s, p) => s + cpuTicks(p) - before.get(p), 0) / ticksPerSecond / (ms / 1000) * 100;
}

// A phone's screen (390 x 844 CSS pixels, touch) at densities 1 and 3, in
// turns so that the machine's other load falls on both alike; then, at
// density 3, the frames drawn against the animation frames the browser offers.
async function density(url, gpu) {
  const phone = { width: 390, height: 844, isMobile: true, hasTouch: true };
  console.log(`== a phone's screen, density 3 against 1, ${gpu ? 'GPU process compositing' : '--disable-gpu'}` +
              ` (${seconds} s each, in ${turns} turns)`);
  const { browser, close } = await launch([], { gpu });
  try {
    // The least of each density's turns: what the page costs when the
    // machine's other work leaves it alone the most.
    const share = { 1: [], 3: [] };
    for (let turn = 0; turn < turns; ++turn) {
      for (const deviceScaleFactor of [1, 3]) {
        const { page } = await openPage(browser, `${url}?l`, { ...phone, deviceScaleFactor });
        await page.click('#play');
        await new Promise(r => setTimeout(r, 3000));
        share[deviceScaleFactor].push(await browserShare(browser, seconds * 1000 / turns));
        await page.close();
      }
    }
    const least = { 1: Math.min(...share[1]), 3: Math.min(...share[3]) };
    const all = list => list.map(v => v.toFixed(1)).join(', ');
    verdict(`chromium at density 1 (least of ${all(share[1])})`, least[1], undefined, '%');
    verdict(`chromium at density 3 (least of ${all(share[3])})`, least[3], undefined, '%');
    verdict('density 3 against density 1', least[3] / least[1], 1.25, 'x');

    const { page } = await openPage(browser, `${url}?l&test`, { ...phone, deviceScaleFactor: 3 });
    await page.click('#play');
    await new Promise(r => setTimeout(r, 3000));
    const { offered, drawn, span } = await page.evaluate(async ms => {
      let offered = 0, counting = true;
      const count = () => { if (counting) { ++offered; requestAnimationFrame(count); } };
      requestAnimationFrame(count);
      const from = oldintroTest.frames.length, start = performance.now();
      await new Promise(r => setTimeout(r, ms));
      counting = false;
      const frames = oldintroTest.frames.slice(from);
      // A frame drawn is one that shows a refresh newer than the one before.
      const drawn = frames.filter((f, i) => i > 0 && f[1] > frames[i - 1][1]).length;
      return { offered, drawn, span: (performance.now() - start) / 1000 };
    }, 5000);
    verdict('animation frames offered, a second', offered / span, undefined, '/s');
    verdict('frames drawn with a new refresh, a second', drawn / span, undefined, '/s');
    verdict('frames drawn against offered', offered - drawn > 0 ? offered / drawn : 1, 1.02, 'x');
    await page.close();
  } finally {
    await close();
  }
}

const turns = 4;

// The page against an earlier build of it (OLDINTRO_BENCH_BASELINE: a folder
// holding a copy of web/ as that build left it), alternating in one browser
// so that the machine's other load falls on both alike: all of chromium's
// processes and the renderer's main thread over `seconds` each, medians.
async function againstBaseline(browser, url, baseline) {
  const rounds = Number(process.env.OLDINTRO_BENCH_BASELINE_ROUNDS || 3);
  const turn = seconds / 2;
  console.log(`== the page against ${baseline} (${rounds} x ${turn} s each, alternating; medians), percent of one core`);
  const other = await serve(baseline);
  try {
    const shares = { baseline: { all: [], main: [] }, page: { all: [], main: [] } };
    for (let round = 0; round < rounds; ++round) {
      for (const [which, at] of [['baseline', other.url], ['page', url]]) {
        const { page } = await openPage(browser, `${at}?l`);
        await page.click('#play');
        await new Promise(r => setTimeout(r, 3000));
        const kinds = chromiumProcesses(browser.process().pid);
        const pids = Object.values(kinds).flat(), renderers = kinds.renderer || [];
        const before = new Map(pids.map(p => [p, cpuTicks(p)]));
        const mainBefore = new Map(renderers.map(p => [p, mainThreadTicks(p)]));
        await new Promise(r => setTimeout(r, turn * 1000));
        // The renderer of the page closed before this one may end meanwhile: what it did is not counted.
        const used = (list, ticks, from) => list.reduce((n, p) => {
          const now = ticks(p);
          return n + (now ? now - from.get(p) : 0);
        }, 0);
        shares[which].all.push(used(pids, cpuTicks, before) / ticksPerSecond / turn * 100);
        shares[which].main.push(used(renderers, mainThreadTicks, mainBefore) / ticksPerSecond / turn * 100);
        await page.close();
      }
    }
    const all = list => list.map(v => v.toFixed(1)).join(', ');
    for (const [what, key] of [['all of chromium\'s processes', 'all'], ['the renderer\'s main thread', 'main']]) {
      const before = median(shares.baseline[key]), after = median(shares.page[key]);
      verdict(`${what}, baseline (${all(shares.baseline[key])})`, before, undefined, '%');
      verdict(`${what}, this page (${all(shares.page[key])})`, after, undefined, '%');
      console.log(`  this page against the baseline: ${(after / before).toFixed(2)} x`);
    }
  } finally {
    other.close();
  }
}

// The renderer's main thread (its thread id is the process id) in ticks.
function mainThreadTicks(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return Number(fields[11]) + Number(fields[12]);
  } catch {
    return 0;
  }
}

// The page's main thread, which runs the intro and its chip, with each core
// in turn (?chip=nuked is the reference), alternating, in the same browser.
async function chipCost(browser, url) {
  // The chip alone in wasm, both cores in one run of node.
  const webBuild = path.join(root, process.env.OLDINTRO_WEB_BUILD_DIR || 'build-web');
  const { stdout } = await run(process.execPath, [path.join(webBuild, 'src/oldintro-web-chip-bench.js')]);
  const [sound, nukedMs, ownMs] = stdout.trim().split(' ').map(Number);
  console.log(`== the chip in wasm (node), song 1's first ${sound.toFixed(0)} s, milliseconds per second of sound (median of 3)`);
  verdict('Nuked', nukedMs, undefined, 'ms');
  verdict('the own core', ownMs, undefined, 'ms');
  console.log(`  the own core ${(nukedMs / ownMs).toFixed(2)} x as fast`);

  const chipSeconds = Number(process.env.OLDINTRO_BENCH_CHIP_SECONDS || 20);
  const rounds = Number(process.env.OLDINTRO_BENCH_CHIP_ROUNDS || 3);
  console.log(`== the page's main thread, percent of one core, by OPL2 core (${rounds} x ${chipSeconds} s each, alternating; medians)`);
  const shares = { nuked: [], own: [] };
  for (let round = 0; round < rounds; ++round) {
    for (const chip of ['nuked', 'own']) {
      const { page } = await openPage(browser, `${url}?l${chip === 'nuked' ? '&chip=nuked' : ''}`);
      await page.mouse.click(640, 400);
      await new Promise(r => setTimeout(r, 3000));
      const renderers = chromiumProcesses(browser.process().pid).renderer || [];
      const before = new Map(renderers.map(p => [p, mainThreadTicks(p)]));
      await new Promise(r => setTimeout(r, chipSeconds * 1000));
      const used = renderers.reduce((s, p) => s + mainThreadTicks(p) - before.get(p), 0);
      shares[chip].push(used / ticksPerSecond / chipSeconds * 100);
      await page.close();
    }
  }
  const nuked = median(shares.nuked), own = median(shares.own);
  verdict('main thread with Nuked (before)', nuked, undefined, '%');
  verdict('main thread with the own core (after)', own, undefined, '%');
  console.log(`  own core against Nuked: ${(own / nuked).toFixed(2)} x the main thread's CPU`);
}

// A seek through the page's slider, from the change to the scan-out of the
// refresh sought (the machine from power-on, unpaced, to it), across the
// automatic run (to its last refresh), paused; each target the least of three.
async function seekCost(browser, url) {
  console.log('== a seek on the page, from the slider\'s change to the refresh sought on the canvas (least of 3)');
  const { page } = await openPage(browser, `${url}?test&seed=1`);
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest && oldintroTest.module, { timeout: 10000 });
  if (!(await page.evaluate(() => typeof oldintroTest.module._oldintroSeek === 'function'))) {
    console.log('  this build of the page has no seek');
    return;
  }
  await waitForRefresh(page, 100);
  // Paused, each seek lands and holds: the run's end does not come between them.
  await page.click('#pause');
  let worst = 0;
  for (const target of [1000, 3000, 5000, 7000, 7692]) {
    const times = [];
    for (let i = 0; i < 3; ++i) {
      await page.evaluate(() => { oldintroTest.hashes = []; oldintroTest.scanTimes = []; });
      await page.$eval('#seek', (e, v) => {
        e.value = String(v);
        e.dispatchEvent(new Event('change', { bubbles: true }));
      }, target);
      await page.waitForFunction(r => oldintroTest.scanTimes[r] !== undefined, { timeout: 30000, polling: 10 }, target);
      times.push(await page.evaluate(r => oldintroTest.scanTimes[r] - oldintroTest.seeks.at(-1).at, target));
      if (process.env.OLDINTRO_BENCH_VERBOSE) console.log(target, times.at(-1));
    }
    const least = Math.min(...times);
    worst = Math.max(worst, least);
    verdict(`seek to refresh ${target} (${(target / 70.086).toFixed(1)} s)`, least, undefined, 'ms');
  }
  verdict('the slowest seek in the automatic run', worst, 1500, 'ms');
  await page.close();
}

const server = await serve();
const { browser, close } = await launch();
// The parts to run, by name (all when none is given).
const parts = process.argv.slice(2);
const wanted = part => parts.length === 0 || parts.includes(part);
try {
  if (wanted('bytes')) sizes();
  if (wanted('start')) await clickToFrame(browser, server.url);
  if (wanted('cpu')) await cpu(browser, server.url);
  if (wanted('baseline') && process.env.OLDINTRO_BENCH_BASELINE) {
    await againstBaseline(browser, server.url, path.resolve(process.env.OLDINTRO_BENCH_BASELINE));
  }
  if (wanted('chip')) await chipCost(browser, server.url);
  if (wanted('seek')) await seekCost(browser, server.url);
} finally {
  await close();
}
try {
  if (wanted('density')) for (const gpu of [false, true]) await density(server.url, gpu);
} finally {
  server.close();
}
console.log(misses ? `${misses} budget(s) missed` : 'every budget met');
process.exit(misses ? 1 : 0);
