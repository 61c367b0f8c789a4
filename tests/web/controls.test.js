// The page's player controls as a visitor uses them: the pause button, the
// Pause key, a hidden tab, the seek slider and its keys, a link that carries
// the run's keys, run files downloaded, opened and dropped, against
// oldintro-capture's frames.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { launch, openPage, rawHash, root, serve, waitForRefresh } from './browser.js';
import { recordInWindow, windowMissing } from './window.js';

const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const sleep = ms => new Promise(r => setTimeout(r, ms));
const frameBytes = 64768;

// The capture's hash of each refresh asked for, its dump read as it streams.
function captured(args, refreshes) {
  return new Promise((resolve, reject) => {
    const last = Math.max(...refreshes);
    const child = spawn(capture, [...args, '--refreshes', String(last + 1), '--dump', '-'], { stdio: ['ignore', 'pipe', 'pipe'] });
    const wanted = new Set(refreshes), hashes = {};
    let held = Buffer.alloc(0), refresh = 0, stderr = '';
    child.stdout.on('data', chunk => {
      held = Buffer.concat([held, chunk]);
      while (held.length >= frameBytes) {
        if (wanted.has(refresh)) hashes[refresh] = rawHash(held.subarray(0, frameBytes));
        held = held.subarray(frameBytes);
        ++refresh;
      }
    });
    child.stderr.on('data', d => { stderr += d; });
    child.on('close', code => (code === 0 ? resolve(hashes) : reject(new Error(`oldintro-capture ${args}: ${code} ${stderr}`))));
  });
}

const position = page => page.evaluate(() => oldintroTest.module._oldintroRefresh());
// A seek's landing: the refresh scanned out again (the hashes are cleared before it).
const forget = page => page.evaluate(() => { oldintroTest.hashes = []; });
// A seek's way to its refresh is a run of the machine as fast as it goes: on a loaded machine, seconds.
const landedOn = (page, refresh, timeout = 60000) =>
  page.waitForFunction(r => oldintroTest.hashes[r] !== undefined, { timeout, polling: 20 }, refresh);
const hashOf = (page, refresh) => page.evaluate(r => oldintroTest.hashes[r], refresh);
const pressed = page => page.$eval('#pause', e => e.getAttribute('aria-pressed'));
// Each seek from here on with where the run stood as it was asked for (its position, and the
// refresh on the canvas): a step is taken from there, however far the run went on meanwhile.
const noteSeeks = page => page.evaluate(() => {
  const m = oldintroTest.module, seek = m._oldintroSeek;
  oldintroTest.sought = [];
  m._oldintroSeek = to => {
    oldintroTest.sought.push({ from: m._oldintroPosition(), shown: m._oldintroRefresh(), to });
    return seek(to);
  };
});

async function startPage(browser, url) {
  const opened = await openPage(browser, url);
  await opened.page.click('#play');
  await opened.page.waitForFunction(() => window.oldintroTest && oldintroTest.module && oldintroTest.seed !== null,
                                    { timeout: 10000 });
  return opened;
}

test('pause, the Pause key and a hidden tab hold picture and sound; the run goes on as if never paused', { timeout: 180000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const reference = captured(['--seed', '5'], [700, 1000, 1100]);
  reference.catch(() => {});
  const { page, problems } = await startPage(browser, `${server.url}?test&seed=5`);
  await waitForRefresh(page, 300);
  assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'playing', 'the system\'s media controls');

  // Held: no refresh scanned out, no sample sent, the audio graph suspended.
  const holds = async () => {
    await sleep(150);
    const before = await page.evaluate(() => {
      oldintroTest.sent = [];
      oldintroTest.recording = true;
      return { scanned: oldintroTest.hashes.length, at: oldintroTest.module._oldintroRefresh() };
    });
    await sleep(1000);
    const after = await page.evaluate(() => {
      oldintroTest.recording = false;
      return { scanned: oldintroTest.hashes.length, at: oldintroTest.module._oldintroRefresh(),
               sent: oldintroTest.sent.reduce((n, [, s]) => n + s.filter(v => v !== 0).length, 0),
               context: oldintroTest.audio.context.state };
    });
    assert.deepEqual([after.scanned, after.at], [before.scanned, before.at], 'the picture moved in the pause');
    assert.equal(after.sent, 0, 'sound was sent in the pause');
    assert.equal(after.context, 'suspended');
  };
  const goesOn = async () => {
    const at = await position(page);
    await page.waitForFunction(r => oldintroTest.module._oldintroRefresh() > r + 20, { timeout: 5000, polling: 20 }, at);
    assert.equal(await page.evaluate(() => oldintroTest.audio.context.state), 'running');
  };

  const onPicture = () => page.$eval('#screen', e => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; });

  await t.test('the pause button', async () => {
    await page.click('#pause');
    assert.equal(await pressed(page), 'true');
    assert.equal(await page.$eval('#pause', e => e.getAttribute('aria-label')), 'go on');
    // A click on the picture in the pause wakes no sound.
    await page.mouse.click(...await onPicture());
    await holds();
    await page.click('#pause');
    assert.equal(await pressed(page), 'false');
    await goesOn();
  });

  await t.test('the Pause key on the picture, which never reaches the intro', async () => {
    const typed = await page.evaluate(() => oldintroTest.keys.length);
    await page.focus('#screen');
    await page.keyboard.press('Pause');
    assert.equal(await pressed(page), 'true');
    await holds();
    await page.keyboard.press('Pause');
    await goesOn();
    assert.equal(await page.evaluate(() => oldintroTest.keys.length), typed);
  });

  await t.test('Media Session play and pause', async () => {
    await page.evaluate(() => oldintroTest.mediaActions.pause());
    assert.equal(await pressed(page), 'true');
    assert.equal(await page.evaluate(() => navigator.mediaSession.playbackState), 'paused');
    await page.evaluate(() => oldintroTest.mediaActions.play());
    assert.equal(await pressed(page), 'false');
    await goesOn();
  });

  await t.test('an audio graph the browser suspended starts again at the next key or click', async () => {
    for (const [what, act] of [['a key', () => page.keyboard.press('ShiftLeft')],
                               ['a click', async () => page.mouse.click(...await onPicture())]]) {
      await page.evaluate(() => oldintroTest.audio.context.suspend());
      await page.waitForFunction(() => oldintroTest.audio.context.state === 'suspended', { timeout: 5000 });
      await act();
      await page.waitForFunction(() => oldintroTest.audio.context.state === 'running', { timeout: 5000 })
        .catch(() => assert.fail(`${what} left the audio graph suspended`));
    }
    assert.equal(await pressed(page), 'false');
  });

  await t.test('a hidden tab pauses; on return the page says so', async () => {
    const setHidden = hidden => page.evaluate(h => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
    await setHidden(true);
    assert.equal(await pressed(page), 'true');
    await holds();
    await setHidden(false);
    assert.match(await page.$eval('#line', e => e.textContent), /^paused while the page was hidden/);
    await page.click('#pause');
    await goesOn();
    // Paused by its control, then hidden and back: that pause was not the page's.
    await page.click('#pause');
    await holds();
    await page.$eval('#line', e => { e.textContent = ''; });
    await setHidden(true);
    await setHidden(false);
    assert.equal(await page.$eval('#line', e => e.textContent), '');
    await page.click('#pause');
    await goesOn();
  });

  await t.test('after the pauses the refreshes are a straight run\'s', async () => {
    await waitForRefresh(page, 1100, 40000);
    const straight = await reference;
    for (const r of [700, 1000, 1100]) assert.equal(await hashOf(page, r), straight[r], `refresh ${r}`);
  });
  assert.deepEqual(problems, []);
});

test('the seek slider lands on the capture\'s frame, by pointer and by its keys', { timeout: 360000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const reference = captured(['--seed', '5'], [...Array.from({ length: 200 }, (_, i) => 350 + i), 3000, 7000,
                                               0, 1753, 2100, 2103, 2453, 2803, 4200, 7692]);
  reference.catch(() => {});
  const { page, problems } = await startPage(browser, `${server.url}?test&seed=5`);
  await waitForRefresh(page, 100);
  assert.equal(await page.$eval('#seek', e => e.max), '7692', 'the automatic run: 7,693 refreshes');

  await t.test('set with the pointer: the frame at the refresh chosen, the time shown', async () => {
    // While dragged, the slider stays where the pointer holds it, its time with it, as the run goes on.
    await page.$eval('#seek', e => { e.value = '5000'; e.dispatchEvent(new Event('input', { bubbles: true })); });
    await sleep(300);
    assert.deepEqual(await page.$eval('#seek', e => [e.value, e.getAttribute('aria-valuetext')]), ['5000', '71.3 s of 109.8 s']);
    for (const target of [3000, 7000]) {
      await forget(page);
      await page.$eval('#seek', (e, v) => {
        e.value = String(v);
        e.dispatchEvent(new Event('input', { bubbles: true }));
        e.dispatchEvent(new Event('change', { bubbles: true }));
      }, target);
      await landedOn(page, target);
      assert.equal(await hashOf(page, target), (await reference)[target], `refresh ${target}`);
    }
    assert.match(await page.$eval('#seek', e => e.getAttribute('aria-valuetext')), /^\d+\.\d s of 109\.8 s$/);
  });

  await t.test('Home, then Right on the slider: 5 s steps once the keys rest', async () => {
    await page.focus('#seek');
    await forget(page);
    await page.keyboard.press('Home');
    await landedOn(page, 0);
    await page.click('#pause');
    await page.focus('#seek');
    // The pause holds at the refresh on its way when it came.
    await sleep(200);
    const from = await position(page);
    await forget(page);
    await page.keyboard.press('ArrowRight');
    await page.waitForFunction(() => oldintroTest.seeks.length > 0 && oldintroTest.seeks.at(-1).refresh !== 0, { timeout: 5000 });
    const target = await page.evaluate(() => oldintroTest.seeks.at(-1).refresh);
    assert.equal(target, from + 350, `Right from ${from}`);
    await landedOn(page, target);
    assert.equal(await hashOf(page, target), (await reference)[target]);
    await sleep(300);
    assert.equal(await pressed(page), 'true', 'a seek while paused stays paused');
    assert.equal(await position(page), target, 'and holds its frame');
    await page.click('#pause');
  });

  await t.test('Left and Home on the picture seek too, and never reach the intro', async () => {
    if (await pressed(page) === 'true') await page.click('#pause');
    const typed = await page.evaluate(() => oldintroTest.keys.length);
    await page.waitForFunction(() => oldintroTest.module._oldintroRefresh() > 1000, { timeout: 30000, polling: 20 });
    await page.focus('#screen');
    const at = await position(page);
    await noteSeeks(page);
    await forget(page);
    await page.keyboard.press('ArrowLeft');
    // The run goes on between the reading and the press, as far as a loaded machine lets it.
    const [left] = await page.evaluate(() => oldintroTest.sought);
    assert.ok(left.from >= at && left.to === left.from - 350, `Left from ${JSON.stringify(left)}, ${at} before the press`);
    await landedOn(page, left.to);
    await forget(page);
    await page.keyboard.press('Home');
    await landedOn(page, 0);
    // Held down, Right seeks again at each repeat (Pause alone takes none).
    // The run goes on from 0 as the keys come, so each step is 5 s on from where it is then, or
    // from where the seek before it is going.
    const seeks = await page.evaluate(() => oldintroTest.sought.length);
    await page.keyboard.down('ArrowRight');
    await page.keyboard.down('ArrowRight');
    await page.keyboard.up('ArrowRight');
    const held = await page.evaluate(n => oldintroTest.sought.slice(n), seeks);
    const said = JSON.stringify(held);
    assert.equal(held.length, 2, `two seeks: ${said}`);
    assert.ok(held[0].from === held[0].shown && held[0].to === held[0].from + 350, `the first from the frame shown: ${said}`);
    assert.ok(held[1].from >= held[0].to && held[1].to === held[1].from + 350, `the repeat from the first: ${said}`);
    await landedOn(page, held[1].to);
    assert.equal(await page.evaluate(() => oldintroTest.keys.length), typed);
    // With Ctrl or Alt, Left is no seek: it is left to the intro.
    for (const modifier of ['Control', 'Alt']) {
      const before = await page.evaluate(() => oldintroTest.seeks.length);
      await page.keyboard.down(modifier);
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.up(modifier);
      assert.equal(await page.evaluate(() => oldintroTest.seeks.length), before, `${modifier}+Left sought`);
    }
  });

  await t.test('on another control, Left and Home are that control\'s: no seek', async () => {
    await page.focus('#volume');
    const volume = Number(await page.$eval('#volume', e => e.value));
    const seeks = await page.evaluate(() => oldintroTest.seeks.length);
    await page.keyboard.press('ArrowLeft');
    assert.equal(Number(await page.$eval('#volume', e => e.value)), volume - 1);
    await page.keyboard.press('Home');
    assert.equal(await page.$eval('#volume', e => e.value), await page.$eval('#volume', e => e.min));
    await sleep(200);
    assert.equal(await page.evaluate(() => oldintroTest.seeks.length), seeks, 'no seek');
  });

  await t.test('Page Up, Page Down and End on the slider, and Media Session\'s seek actions, land where they should', async () => {
    // Paused, each lands and holds, so that the next step is taken from it. (By the keyboard:
    // the controls may have faded, and a click then goes through them to the picture.)
    await page.focus('#pause');
    if (await pressed(page) !== 'true') await page.keyboard.press('Enter');
    assert.equal(await pressed(page), 'true');
    const onSlider = key => async () => {
      await page.focus('#seek');
      await page.keyboard.press(key);
    };
    const media = (action, details) => () => page.evaluate((a, d) => oldintroTest.mediaActions[a](d), action, details);
    const steps = [
      { what: 'Home on the slider', act: onSlider('Home'), lands: 0 },
      { what: 'Page Up: 30 s on', act: onSlider('PageUp'), lands: 2100 },
      { what: 'Page Up again', act: onSlider('PageUp'), lands: 4200 },
      { what: 'Page Down: 30 s back', act: onSlider('PageDown'), lands: 2100 },
      { what: 'End: the automatic run\'s last refresh', act: onSlider('End'), lands: 7692 },
      { what: 'Page Up at the end stays there', act: onSlider('PageUp'), lands: 7692 },
      { what: 'Media Session seekto 30 s', act: media('seekto', { seekTime: 30 }), lands: 2103 },
      { what: 'Media Session seekbackward: 5 s back', act: media('seekbackward'), lands: 1753 },
      { what: 'Media Session seekforward: 5 s on', act: media('seekforward'), lands: 2103 },
      // As the window's keys: the second step from where the first seek goes, not from the frame still shown.
      { what: 'seekforward twice at once: 10 s on',
        act: () => page.evaluate(() => { oldintroTest.mediaActions.seekforward(); oldintroTest.mediaActions.seekforward(); }),
        lands: 2803 },
      { what: 'Down on the slider: 5 s back', act: onSlider('ArrowDown'), lands: 2453 },
      { what: 'Left on the slider: 5 s back', act: onSlider('ArrowLeft'), lands: 2103 },
      { what: 'Up on the slider: 5 s on', act: onSlider('ArrowUp'), lands: 2453 },
    ];
    for (const { what, act, lands } of steps) {
      const seeks = await page.evaluate(() => oldintroTest.seeks.length);
      await forget(page);
      await act();
      await page.waitForFunction(n => oldintroTest.seeks.length > n, { timeout: 5000 }, seeks);
      assert.equal(await page.evaluate(() => oldintroTest.seeks.at(-1).refresh), lands, what);
      await landedOn(page, lands);
      assert.equal(await hashOf(page, lands), (await reference)[lands], `${what}: the frame at ${lands}`);
      assert.equal(await position(page), lands, `${what}: held there, paused`);
    }
    // A step by the keys and then the pointer, before the keys rest: the pointer's seek alone, once.
    const seeks = await page.evaluate(() => oldintroTest.seeks.length);
    await forget(page);
    await page.$eval('#seek', e => {
      e.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true, cancelable: true }));
      e.value = '3000';
      e.dispatchEvent(new Event('input', { bubbles: true }));
      e.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await landedOn(page, 3000);
    await sleep(600);  // past the keys' rest
    assert.deepEqual(await page.evaluate(n => oldintroTest.seeks.slice(n).map(s => s.refresh), seeks), [3000]);
    await page.focus('#pause');
    await page.keyboard.press('Enter');
  });
  assert.deepEqual(problems, []);
});

// With l or L the pages repeat until Esc: the run's end is where it stands, not the automatic run's.
test('an endless run\'s slider ends where the run stands', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  for (const argument of ['l', 'L']) {
    const { page, problems } = await startPage(browser, `${server.url}?test&${argument}&seed=5`);
    await waitForRefresh(page, 100);
    const [max, at] = await page.evaluate(() => [Number(document.getElementById('seek').max), oldintroTest.module._oldintroRefresh()]);
    assert.ok(max <= at + 70, `?${argument}: the slider ends at ${max}, the run at ${at}`);
    assert.deepEqual(problems, []);
    await page.close();
  }
});

// A run's keys in the address and in files: each replays exactly, on the page and in the capture.
test('a run to keep: the link with its keys, its run file, a window\'s run file, a file dropped', { timeout: 240000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-runs-'));
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  await browser.defaultBrowserContext().overridePermissions(new URL(server.url).origin,
                                                           ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  const { page, problems } = await startPage(browser, `${server.url}?test&seed=77`);
  await waitForRefresh(page, 700);
  await page.focus('#screen');
  await page.keyboard.press('Digit2');
  await page.keyboard.press('Digit5');
  await waitForRefresh(page, 900);
  // Each key is in the run once it has been handed over, at the line 0 after it came.
  const runTextNow = () => {
    const m = oldintroTest.module, p = m._oldintroRunText(), text = m.UTF8ToString(p);
    m._free(p);
    return text;
  };
  await page.waitForFunction(`/^key \\d+ 5$/m.test((${runTextNow})())`, { timeout: 10000, polling: 50 }).catch(() => {});
  const runText = await page.evaluate(runTextNow);
  const keys = [...runText.matchAll(/^key (\d+) (\S+)$/gm)].map(m => [Number(m[1]), m[2]]);
  assert.deepEqual(keys.map(k => k[1]), ['2', '5'], runText);
  const after = keys[1][0] + 150;
  await waitForRefresh(page, after);
  const pageHashes = await page.evaluate((a, b) => oldintroTest.hashes.slice(a, b + 1), keys[0][0], after);

  await t.test('the address carries the keys; the copied link replays the run', async () => {
    await page.waitForFunction(() => /key=\d+:5/.test(location.search), { timeout: 5000 });
    const search = await page.evaluate(() => location.search);
    for (const [refresh, name] of keys) assert.ok(search.includes(`key=${refresh}:${name}`), search);
    await page.click('#copy-link');
    await page.waitForFunction(() => document.getElementById('line').textContent === 'the link to this run is copied',
                               { timeout: 5000 });
    const link = await page.evaluate(() => navigator.clipboard.readText());
    const again = await startPage(browser, link);
    await waitForRefresh(again.page, after);
    assert.deepEqual(await again.page.evaluate((a, b) => oldintroTest.hashes.slice(a, b + 1), keys[0][0], after), pageHashes);
    assert.deepEqual(again.problems, []);
    await again.page.close();
  });

  await t.test('the run file downloaded from the page renders in oldintro-capture --replay to the same frames', async () => {
    const saved = path.join(dir, 'saved');
    mkdirSync(saved);
    const cdp = await page.createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: saved });
    await page.click('#save-run');
    let names = [];
    for (let i = 0; i < 100 && !names.length; ++i, await sleep(100)) names = readdirSync(saved).filter(n => !n.endsWith('.crdownload'));
    assert.deepEqual(names, ['oldintro-77.txt']);
    const file = path.join(saved, names[0]);
    assert.equal(readFileSync(file, 'utf8'), await page.evaluate(() => oldintroTest.runFiles.at(-1)));
    const refreshes = Array.from({ length: after - keys[0][0] + 1 }, (_, i) => keys[0][0] + i);
    const replayed = await captured(['--replay', file], refreshes);
    assert.deepEqual(refreshes.map(r => replayed[r]), pageHashes);
  });

  await t.test('a file dropped on the picture is played, or refused with its line', async () => {
    const drop = (name, text) => page.evaluate((n, body) => {
      const data = new DataTransfer();
      data.items.add(new File([body], n, { type: 'text/plain' }));
      document.getElementById('screen').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
    }, name, text);
    await drop('bad\x1b[31m\x05\x7f.txt', 'oldintro-run 1\nseed 5\nkey 300 nokey\n');
    await page.waitForFunction(() => /is not played/.test(document.getElementById('line').textContent), { timeout: 5000 });
    const said = await page.$eval('#line', e => e.textContent);
    assert.match(said, /^bad\\x1b\[31m\\x05\\x7f\.txt is not played: .*line 3/, said);
    await drop('good.txt', 'oldintro-run 1\nseed 6\n');
    await page.waitForFunction(() => document.getElementById('line').textContent === 'playing good.txt', { timeout: 5000 });
    assert.equal(await page.$eval('#seed', e => e.textContent), 'seed 6');
    // The picture takes a file dragged over it (else the browser opens the file in the tab).
    assert.equal(await page.evaluate(() => {
      const over = new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
      document.getElementById('screen').dispatchEvent(over);
      return over.defaultPrevented;
    }), true, 'dragover taken');
    // Up to a megabyte of run file (comments and all) is played; more is refused by its size.
    await drop('long.txt', 'oldintro-run 1\n' + '# a comment line of a run file kept long\n'.repeat(1000) + 'seed 7\n');
    await page.waitForFunction(() => document.getElementById('line').textContent === 'playing long.txt', { timeout: 5000 });
    await drop('huge.txt', 'oldintro-run 1\nseed 8\n' + '#'.repeat(2 << 20));
    await page.waitForFunction(() => /^huge\.txt is not played/.test(document.getElementById('line').textContent), { timeout: 5000 });
    assert.equal(await page.$eval('#line', e => e.textContent), 'huge.txt is not played: a run file is not 2048 KB');
    assert.equal(await page.$eval('#seed', e => e.textContent), 'seed 7');
    // A file the browser cannot read (gone from the disk since) is said so, its name quoted; the run goes on.
    await page.evaluate(() => {
      const text = File.prototype.text;
      File.prototype.text = () => Promise.reject(new DOMException('the file is gone', 'NotReadableError'));
      try {
        const data = new DataTransfer();
        data.items.add(new File(['oldintro-run 1\nseed 9\n'], 'gone\x07.txt', { type: 'text/plain' }));
        document.getElementById('screen').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      } finally {
        File.prototype.text = text;
      }
    });
    await page.waitForFunction(() => /cannot be read/.test(document.getElementById('line').textContent), { timeout: 5000 });
    assert.equal(await page.$eval('#line', e => e.textContent), 'gone\\x07.txt cannot be read: the file is gone');
    assert.equal(await page.$eval('#seed', e => e.textContent), 'seed 7');
  });

  await t.test('a run recorded in the window plays on the page, from the picker, to its replay\'s frames', async t2 => {
    const missing = windowMissing();
    if (missing) {
      t2.skip(`the window cannot run here: ${missing}`);
      return;
    }
    // Song 2, then band speed 5, then a kill: the run file has both keys and the refresh it was cut short at.
    const file = path.join(dir, 'window-run.txt');
    await recordInWindow(file, ['--seed', '31'], [{ key: '2', after: 2500 }, { key: '5', after: 800 }], 1200);
    const recorded = readFileSync(file, 'utf8');
    const m = recorded.match(/^oldintro-run 1\nseed 31\nkey (\d+) 2\nkey (\d+) 5\nend (\d+)\n$/);
    assert.ok(m, `the window's run file:\n${recorded}`);
    const [song, speed, end] = m.slice(1).map(Number);
    const refreshes = [song, song + 1, speed, speed + 1, end - 1];
    const reference = await captured(['--replay', file], refreshes);
    const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open-run')]);
    await chooser.accept([file]);
    await page.waitForFunction(() => document.getElementById('line').textContent === 'playing window-run.txt', { timeout: 5000 });
    // The run before it may stand past these refreshes: they are read once the loaded one has started from power-on.
    // (Forgotten in the same step, so that none of them goes by unread in between.)
    await page.waitForFunction(r => {
      if (oldintroTest.module._oldintroRefresh() >= r) return false;
      oldintroTest.hashes = [];
      return true;
    }, { timeout: 30000, polling: 20 }, song);
    // Its last refresh, and then it ends where the window's run was cut short.
    await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000, polling: 20 });
    for (const r of refreshes) assert.equal(await hashOf(page, r), reference[r], `refresh ${r} of ${recorded}`);
    assert.equal(await page.$eval('#seed', e => e.textContent), 'seed 31');
    assert.match(await page.evaluate(() => location.search), new RegExp(`seed=31&key=${song}:2&key=${speed}:5&end=${end}$`));
  });

  assert.deepEqual(problems, []);
});

// The run an address carries, as the page reads it before the start: what it
// takes into the run played, and what it refuses with the reason, which stays
// on the page once the run has started.
const addressCases = [
  { query: 'seed=5&end=300', line: '', run: 'oldintro-run 1\nseed 5\nend 300\n' },
  { query: 'l&seed=5&key=300:2', line: '', run: 'oldintro-run 1\nseed 5\nargument l\nkey 300 2\n' },
  { query: 'key=300:2', line: 'the keys in the address need its seed (?seed=N): the run takes none of them', run: null },
  { query: 'seed=5&key=300', line: '?key=300 is not REFRESH:KEY: the run takes none of its keys', run: 'oldintro-run 1\nseed 5\n' },
  { query: `seed=5&key=${'1'.repeat(24)}`, line: `?key=${'1'.repeat(24)} is not REFRESH:KEY: the run takes none of its keys`,
    run: 'oldintro-run 1\nseed 5\n' },
  { query: `seed=5&key=${'1'.repeat(25)}`, line: `?key=${'1'.repeat(24)}… is not REFRESH:KEY: the run takes none of its keys`,
    run: 'oldintro-run 1\nseed 5\n' },
];

test('an address\'s run: its seed, arguments, keys and end played, or refused with the reason', { timeout: 120000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  for (const c of addressCases) {
    await t.test(`?${c.query}`, async () => {
      const { page, problems } = await openPage(browser, `${server.url}?test&${c.query}#here`);
      try {
        assert.equal(await page.$eval('#line', e => e.textContent), c.line, 'before the start');
        await page.click('#play');
        await page.waitForFunction(() => window.oldintroTest && oldintroTest.module && oldintroTest.seed !== null &&
                                         document.body.dataset.state === 'running', { timeout: 10000 });
        // The address's run is loaded once the module is there: its text is the loaded run's once it says so.
        if (!c.line) {
          await page.waitForFunction(() => document.getElementById('line').textContent === 'playing the address\'s run',
                                     { timeout: 10000 });
        }
        const text = await page.evaluate(() => {
          const m = oldintroTest.module, p = m._oldintroRunText(), s = m.UTF8ToString(p);
          m._free(p);
          return s;
        });
        assert.equal(text, c.run ?? `oldintro-run 1\nseed ${await page.evaluate(() => oldintroTest.seed)}\n`);
        if (c.line) assert.equal(await page.$eval('#line', e => e.textContent), c.line, 'the reason stays once the run plays');
        assert.equal(await page.evaluate(() => location.hash), '#here', 'the address written again keeps its fragment');
        assert.deepEqual(problems, []);
      } finally {
        await page.close();
      }
    });
  }

  await t.test('a run file dropped on the still starts the intro with it', async () => {
    const { page, problems } = await openPage(browser, `${server.url}?test&seed=5`);
    try {
      await page.evaluate(() => {
        const data = new DataTransfer();
        data.items.add(new File(['oldintro-run 1\nseed 12\nkey 300 2\n'], 'kept.txt', { type: 'text/plain' }));
        document.getElementById('screen').dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      });
      await page.waitForFunction(() => document.getElementById('line').textContent === 'playing kept.txt', { timeout: 10000 });
      assert.equal(await page.$eval('#seed', e => e.textContent), 'seed 12');
      assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
      // From the picker, twice the same file: the picker is emptied after each, so that the second is a change too.
      const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-picked-'));
      t.after(() => rmSync(dir, { recursive: true, force: true }));
      const file = path.join(dir, 'picked.txt');
      writeFileSync(file, 'oldintro-run 1\nseed 13\n');
      for (let i = 0; i < 2; ++i) {
        await page.$eval('#line', e => { e.textContent = ''; });
        const [chooser] = await Promise.all([page.waitForFileChooser(), page.click('#open-run')]);
        await chooser.accept([file]);
        await page.waitForFunction(() => document.getElementById('line').textContent === 'playing picked.txt', { timeout: 10000 });
        assert.equal(await page.$eval('#run-file', e => e.value), '', 'the picker emptied');
      }
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });
});
