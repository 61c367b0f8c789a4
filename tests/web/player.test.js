// The page as a player: the keyboard and the focus, the text for a screen
// reader, the flash warning and reduced motion.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { promisify } from 'node:util';

import { launch, openPage, root, serve, waitForRefresh, webDir } from './browser.js';

const run = promisify(execFile);
const capture = process.env.OLDINTRO_CAPTURE || path.join(root, 'build/apps/oldintro-capture');
const seed = 5;
const sleep = ms => new Promise(r => setTimeout(r, ms));
const askToPlay = 'press play to start it: its picture flashes in its first seconds';

// The pages as the pager types them: page N's lines, trailing spaces dropped.
function pages() {
  const out = [];
  for (const line of readFileSync(path.join(root, 'src/assets/pages.txt'), 'latin1').split('\n')) {
    if (/^page \d+/.test(line)) out.push([]);
    const m = line.match(/^\|(.*)\|\s*$/);
    if (m) out.at(-1).push(m[1].replace(/ +$/, ''));
  }
  return out;
}

// What has the focus: the element's id, or its accessible name.
const focused = page => page.evaluate(() => {
  const e = document.activeElement;
  return e === document.body ? 'body' : e.id || e.getAttribute('aria-label') || e.textContent.trim();
});
const typedKeys = page => page.evaluate(() => oldintroTest.keys.length);
const lastTyped = page => page.evaluate(() => oldintroTest.keys.at(-1));
const stateOf = page => page.evaluate(() => document.body.dataset.state);

test('by keyboard alone: every control by Tab, the intro\'s keys only from the picture, its text as it is typed', { timeout: 180000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);

  await t.test('on the still, Tab walks the picture and every control, and their keys start nothing', async () => {
    const walk = [];
    for (let i = 0; i < 10; ++i) {
      await page.keyboard.press('Tab');
      walk.push(await focused(page));
    }
    assert.deepEqual(walk, ['screen', 'play', 'mute', 'volume', 'screenshot', 'copy-link', 'full', 'open-run', 'one-file',
                            'The licence']);
    await page.focus('#volume');
    const volume = Number(await page.$eval('#volume', e => e.value));
    await page.keyboard.press('ArrowLeft');
    assert.equal(Number(await page.$eval('#volume', e => e.value)), volume - 1, 'an arrow moves the slider');
    await page.keyboard.press('ArrowRight');
    await page.focus('#mute');
    for (const [key, pressed] of [['Space', 'true'], ['Enter', 'false']]) {
      await page.keyboard.press(key);
      assert.equal(await page.$eval('#mute', e => e.getAttribute('aria-pressed')), pressed, `${key} on the mute button`);
    }
    assert.equal(await stateOf(page), 'still', 'a control\'s keys do not start the intro');
    assert.equal(await page.evaluate(() => window.oldintroTest), undefined);
  });

  await t.test('Enter on play starts the run and gives the picture the focus', async () => {
    await page.focus('#play');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.oldintroTest && document.body.dataset.state === 'running', { timeout: 10000 });
    assert.equal(await focused(page), 'screen');
  });

  // The BIOS's character and scan code for the key, typed while the picture has the focus.
  const keyCases = [
    ['Digit3', [0x33, 0x04]], ['Digit4', [0x34, 0x05]], ['Digit8', [0x38, 0x09]], ['KeyA', [0x61, 0x1E]],
    ['Shift+KeyA', [0x41, 0x1E]], ['Numpad1', [0x00, 0x4F]], ['ArrowUp', [0x00, 0x48]], ['F1', [0x00, 0x3B]],
    ['Enter', [0x0D, 0x1C]], ['Space', [0x20, 0x39]],
  ];
  await t.test('keys on the picture type their codes', async () => {
    for (const [key, code] of keyCases) {
      const before = await typedKeys(page);
      const [modifier, name] = key.includes('+') ? key.split('+') : [null, key];
      if (modifier) await page.keyboard.down(modifier);
      await page.keyboard.press(name);
      if (modifier) await page.keyboard.up(modifier);
      assert.equal(await typedKeys(page), before + 1, `${key}: one key typed`);
      assert.deepEqual(await lastTyped(page), code, key);
    }
    assert.equal(await stateOf(page), 'running');
    // F12 (the developer tools) stays the browser's too: the page does not take its default.
    await page.evaluate(() => window.addEventListener('keydown', e => { window.keptF12 = !e.defaultPrevented; }, { once: true }));
    await page.keyboard.press('F12');
    assert.equal(await page.evaluate(() => window.keptF12), true, 'F12 kept for the browser');
  });

  await t.test('Tab leaves the picture for the controls, which keep their keys while the intro runs', async () => {
    const before = await typedKeys(page);
    const walk = [];
    for (let i = 0; i < 3; ++i) {
      await page.keyboard.press('Tab');
      walk.push(await focused(page));
    }
    assert.deepEqual(walk, ['pause', 'seek', 'mute'], 'Tab from the picture: the play control is gone while it runs');
    await page.keyboard.press('Digit2');
    await page.keyboard.press('Space');
    assert.equal(await page.$eval('#mute', e => e.getAttribute('aria-pressed')), 'true', 'Space on the mute button');
    await page.keyboard.press('Enter');
    assert.equal(await page.$eval('#mute', e => e.getAttribute('aria-pressed')), 'false');
    await page.keyboard.press('Tab');
    const volume = Number(await page.$eval('#volume', e => e.value));
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowLeft');
    assert.equal(Number(await page.$eval('#volume', e => e.value)), volume - 2, 'arrows on the slider');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => oldintroTest.screenshots.length === 1, { timeout: 10000 });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => /^(the link to this run is copied|copy this link: )/.test(document.getElementById('line').textContent),
                               { timeout: 5000 });
    await page.keyboard.press('Tab');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.fullscreenElement, { timeout: 5000 });
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => !document.fullscreenElement, { timeout: 5000 });
    assert.equal(await typedKeys(page), before, 'no key reached the intro from a control');
    for (let i = 0; i < 7; ++i) await page.keyboard.down('Shift'), await page.keyboard.press('Tab'), await page.keyboard.up('Shift');
    assert.equal(await focused(page), 'screen', 'Shift+Tab goes back to the picture');
  });

  await t.test('a click on a control gives the picture the focus back', async () => {
    await page.click('#mute');
    await page.click('#mute');
    await sleep(100);
    assert.equal(await focused(page), 'screen');
  });

  await t.test('the lines of the page being typed reach a live region as each is typed whole', async () => {
    const log = await page.$eval('#text', e => ({ role: e.getAttribute('role'), live: e.getAttribute('aria-live') }));
    assert.deepEqual(log, { role: 'log', live: 'polite' });
    const first = pages()[0].filter(Boolean);
    await page.waitForFunction(() => document.querySelectorAll('#text p').length >= 3, { timeout: 60000, polling: 50 });
    const shown = await page.$$eval('#text p', ps => ps.map(p => p.textContent));
    assert.deepEqual(shown, first.slice(0, shown.length));
  });

  await t.test('Esc on the picture ends the run', async () => {
    await page.keyboard.press('Escape');
    assert.deepEqual(await lastTyped(page), [0x1B, 0x01]);
    await page.waitForFunction(() => document.body.dataset.state === 'ended', { timeout: 30000 });
  });
  assert.deepEqual(problems, []);
});

test('the page\'s text lines follow the pager from page to page', { timeout: 240000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  // A page is typed and wiped in 1,454 refreshes: the second page replaces the first.
  // When the pager turns to it, the log empties; its first line is typed whole
  // 68 refreshes later (its 18th cell, four refreshes a cell).
  const all = pages();
  await page.evaluate(() => {
    window.logChanges = [];
    new MutationObserver(() => logChanges.push([performance.now(), document.querySelectorAll('#text p').length]))
      .observe(document.getElementById('text'), { childList: true });
  });
  await page.waitForFunction(text => document.querySelector('#text p') && document.querySelector('#text p').textContent === text,
                             { timeout: 120000, polling: 100 }, all[1][0]);
  await page.waitForFunction(n => document.querySelectorAll('#text p').length === n, { timeout: 60000, polling: 100 },
                             all[1].filter(Boolean).length);
  assert.deepEqual(await page.$$eval('#text p', ps => ps.map(p => p.textContent)), all[1].filter(Boolean));
  const changes = await page.evaluate(() => logChanges);
  const emptied = changes.findIndex(([, n]) => n === 0);
  assert.ok(emptied > 0 && changes[emptied + 1][1] === 1, JSON.stringify(changes));
  const wait = (changes[emptied + 1][0] - changes[emptied][0]) / 1000;
  assert.ok(Math.abs(wait - 68 / 70.086) < 0.15, `the second page's first line came ${wait.toFixed(2)} s after the turn`);
  // A seek to the last page: its lines, all of them, follow it there.
  await page.evaluate(() => oldintroTest.module._oldintroSeek(6600));
  await page.waitForFunction(text => document.querySelector('#text p') && document.querySelector('#text p').textContent === text,
                             { timeout: 60000, polling: 100 }, all[4][0]);
  await page.waitForFunction(n => document.querySelectorAll('#text p').length === n, { timeout: 60000, polling: 100 },
                             all[4].filter(Boolean).length);
  assert.deepEqual(await page.$$eval('#text p', ps => ps.map(p => p.textContent)), all[4].filter(Boolean));
  assert.deepEqual(problems, []);
});

test('before play a line says the picture flashes; with reduced motion only play starts it', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 800 });
  await page.emulateMediaFeatures([{ name: 'prefers-reduced-motion', value: 'reduce' }]);
  await page.goto(`${server.url}?test&seed=${seed}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  const warning = () => page.$eval('#flashes', e => (e.offsetParent ? e.textContent : ''));
  assert.equal(await warning(), 'Its picture flashes in its first seconds.');
  // Each says why it waits.
  for (const [what, act, said] of [['a click on the picture', () => page.mouse.click(640, 400), askToPlay],
                                   ['a key', () => page.keyboard.press('KeyA'), askToPlay],
                                   ['Esc', () => page.keyboard.press('Escape'), `Esc ends the intro while it runs: ${askToPlay}`]]) {
    await page.$eval('#line', e => { e.textContent = ''; });
    await act();
    await page.waitForFunction(s => document.getElementById('line').textContent === s, { timeout: 5000 }, said)
      .catch(async () => assert.fail(`${what} on the still said "${await page.$eval('#line', e => e.textContent)}"`));
  }
  await sleep(300);
  assert.equal(await stateOf(page), 'still', 'a click on the picture and a key wait');
  // The touch keys (hidden on a desktop, as a tap reaches them): they wait too, and Esc says what it does.
  const tapKey = name => page.$eval(`#keys [aria-label="${name}"]`, e => e.click());
  for (const [name, said] of [['end', 'Esc ends the intro while it runs: press play to start it'], ['song 1', askToPlay]]) {
    await page.$eval('#line', e => { e.textContent = ''; });
    await tapKey(name);
    assert.equal(await page.$eval('#line', e => e.textContent), said, name);
    // A tap lights the key for a moment.
    await page.waitForFunction(n => !document.querySelector(`#keys [aria-label="${n}"]`).classList.contains('hit'),
                               { timeout: 5000 }, name);
  }
  await sleep(300);
  assert.equal(await stateOf(page), 'still', 'a tap waits');
  await page.click('#play');
  await page.waitForFunction(() => document.body.dataset.state === 'running', { timeout: 10000 });
  assert.equal(await warning(), '', 'the warning goes with the still');
});

// A notice goes after its few seconds; a line said after it is not its to take away.
test('a notice on the still stays a few seconds, then goes, and leaves a later line be', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  const line = () => page.$eval('#line', e => e.textContent);
  const notice = 'the screenshot is of a run: press play first';
  const escape = 'Esc ends the intro while it runs: press play or another key to start it';
  await page.click('#screenshot');
  assert.equal(await line(), notice);
  await page.mouse.move(5, 5);  // off the controls, which hold while the pointer is on them
  await sleep(2000);
  assert.equal(await line(), notice, 'gone within 2 s');
  await page.waitForFunction(() => document.activeElement === document.getElementById('screen'), { timeout: 5000 });
  await page.keyboard.press('Escape');
  assert.equal(await line(), escape);
  await sleep(5000);
  assert.equal(await line(), escape, 'the notice before it took it away');
  // The controls fade only while the intro runs: on the still they stay, idle seconds or not.
  assert.equal(await page.evaluate(() => document.body.classList.contains('idle')), false, 'the controls faded on the still');
  await page.click('#screenshot');
  await page.waitForFunction(() => document.getElementById('line').textContent === '', { timeout: 15000, polling: 100 });
  assert.equal(await stateOf(page), 'still');
  // Where the clipboard is refused, the link is shown to copy by hand.
  await page.evaluate(() => { navigator.clipboard.writeText = () => Promise.reject(new Error('refused')); });
  await page.click('#copy-link');
  await page.waitForFunction(() => document.getElementById('line').textContent !== '', { timeout: 5000 });
  assert.ok((await line()).startsWith(`copy this link: ${server.url}?test`), await line());
  assert.deepEqual(problems, []);
});

// The volume slider and the mute button as one control of the sound, kept for the next visit.
test('volume and mute: a slider at 0 is muted, mute from there sounds again, both kept, a kept value held to the slider', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  const shown = () => page.evaluate(() => [document.getElementById('volume').value,
                                           document.getElementById('mute').getAttribute('aria-pressed')]);
  const slide = v => page.$eval('#volume', (e, value) => {
    e.value = value;
    e.dispatchEvent(new Event('input', { bubbles: true }));
  }, String(v));
  await slide(0);
  assert.deepEqual(await shown(), ['0', 'true'], 'the slider at 0 shows as muted');
  await page.click('#mute');
  assert.deepEqual(await shown(), ['80', 'false'], 'mute at 0 gives the sound back at 80');
  await page.click('#mute');
  await slide(50);
  assert.deepEqual(await shown(), ['50', 'false'], 'the slider moved unmutes');
  await page.click('#mute');
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  assert.deepEqual(await shown(), ['50', 'true'], 'kept for the next visit');
  // A value kept past the slider's ends (another version, a hand) plays as the slider shows it.
  await page.evaluate(() => { localStorage.setItem('oldintro.volume', '150'); localStorage.setItem('oldintro.muted', 'false'); });
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest && oldintroTest.audio && oldintroTest.audio.gain, { timeout: 10000 });
  assert.deepEqual(await shown(), ['100', 'false']);
  assert.equal(await page.evaluate(() => oldintroTest.audio.gain.gain.value), 1, 'the gain of the slider\'s top');
  assert.deepEqual(problems, []);
});

test('on a touch screen every key the intro knows types its own code', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const phone = { width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true };
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`, phone);
  await page.touchscreen.tap(195, 150);
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await waitForRefresh(page, 5);
  const cases = [
    ['song 1', '1', [0x31, 0x02]], ['song 2', '2', [0x32, 0x03]], ['music off', '9', [0x39, 0x0A]],
    ['band speed 3', '3', [0x33, 0x04]], ['band speed 4', '4', [0x34, 0x05]], ['band speed 5', '5', [0x35, 0x06]],
    ['band speed 6', '6', [0x36, 0x07]], ['band speed 7', '7', [0x37, 0x08]], ['band speed 8', '8', [0x38, 0x09]],
    ['end', 'Esc', [0x1B, 0x01]],
  ];
  for (const [name, shortcut, code] of cases) {
    const key = await page.$(`#keys [aria-label="${name}"]`);
    assert.ok(key, `a key named "${name}"`);
    assert.equal(await key.evaluate(e => e.getAttribute('aria-keyshortcuts')), shortcut, name);
    const before = await typedKeys(page);
    await key.tap();
    await page.waitForFunction(n => oldintroTest.keys.length > n, { timeout: 10000 }, before);
    assert.deepEqual(await lastTyped(page), code, name);
  }
  assert.deepEqual(problems, []);
});

// A visitor's habits on the still: a tab hidden and shown again, a double click on play.
test('on the still a hidden tab changes nothing, and a double click on play starts one run', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  for (const hidden of [true, false]) {
    await page.evaluate(h => {
      Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
      document.dispatchEvent(new Event('visibilitychange'));
    }, hidden);
  }
  assert.equal(await stateOf(page), 'still');
  await page.evaluate(() => {
    const make = window.OldIntro;
    window.made = 0;
    window.OldIntro = options => { ++window.made; return make(options); };
  });
  // The second click comes while the first is still making the audio graph.
  await page.$eval('#play', e => { e.click(); e.click(); });
  await waitForRefresh(page, 30);
  assert.equal(await page.evaluate(() => window.made), 1, 'runs started');
  assert.deepEqual(problems, []);
});

// A screen that did not say it has touch (some laptops): its first touch brings the keys.
test('a touch on a screen that told of none shows the on-screen keys, off the picture', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  const keysShown = () => page.evaluate(() => {
    const keys = document.getElementById('keys'), picture = document.getElementById('screen').getBoundingClientRect();
    const r = keys.getBoundingClientRect();
    return { shown: r.width > 0 && r.height > 0, apart: r.top >= picture.bottom || r.left >= picture.right,
             controls: keys.contains(document.getElementById('controls')) };
  });
  assert.deepEqual(await keysShown().then(k => [k.shown, k.controls]), [false, false], 'no keys before a touch');
  await page.$eval('#screen', e => e.dispatchEvent(new PointerEvent('pointerdown', { pointerType: 'touch', bubbles: true })));
  await page.waitForFunction(() => document.body.classList.contains('touch'), { timeout: 5000 });
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.deepEqual(await keysShown(), { shown: true, apart: true, controls: true });
  assert.deepEqual(problems, []);
});

test('the seed in use is shown and kept in the address; the copied link replays the run', { timeout: 120000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  await browser.defaultBrowserContext().overridePermissions(new URL(server.url).origin, ['clipboard-read', 'clipboard-write', 'clipboard-sanitized-write']);
  await t.test('on the still, the copied link is the address as it came, its seed and keys too', async () => {
    const query = '?test&seed=0042&key=300:2&end=900';
    const { page, problems } = await openPage(browser, server.url + query);
    await page.click('#copy-link');
    await page.waitForFunction(() => document.getElementById('line').textContent === 'the link to this run is copied',
                               { timeout: 5000 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), server.url + query);
    assert.equal(await stateOf(page), 'still');
    assert.deepEqual(problems, []);
    await page.close();
  });
  // Without a seed the still's link has none to carry, and says so.
  await t.test('on the still without a seed, the copied link says the seed comes with the run', async () => {
    const { page, problems } = await openPage(browser, server.url + '?test');
    await page.click('#copy-link');
    await page.waitForFunction(() => /^the link is copied \(the seed comes with the run/.test(document.getElementById('line').textContent),
                               { timeout: 5000 });
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), server.url + '?test');
    assert.deepEqual(problems, []);
    await page.close();
  });
  // From the clock, and given as ?seed= with a zero in front: the address holds the seed as the capture reads it.
  for (const [query, expect] of [['?test&l', null], ['?test&seed=0042', '42']]) {
    await t.test(query, async () => {
      const { page, problems } = await openPage(browser, server.url + query);
      await page.click('#play');
      await page.waitForFunction(() => window.oldintroTest && oldintroTest.seed !== null, { timeout: 10000 });
      const taken = await page.evaluate(() => oldintroTest.seed);
      if (expect) assert.equal(taken, expect);
      assert.equal(await page.$eval('#seed', e => e.textContent), `seed ${taken}`);
      const kept = query.slice(1).split('&').filter(p => !p.startsWith('seed=') && p !== 'l');
      const introArguments = query.split('&').includes('l') ? ['l'] : [];
      // In either order: the address is written again as the run's text becomes known.
      const terms = search => search.slice(1).split('&').sort();
      assert.deepEqual(terms(await page.evaluate(() => location.search)),
                       terms('?' + [...kept, `seed=${taken}`, ...introArguments].join('&')));
      await page.click('#copy-link');
      await page.waitForFunction(() => document.getElementById('line').textContent === 'the link to this run is copied',
                                 { timeout: 5000 });
      const link = await page.evaluate(() => navigator.clipboard.readText());
      const here = await page.evaluate(() => location.href);
      assert.equal(link.split('?')[0], here.split('?')[0]);
      assert.deepEqual(terms('?' + link.split('?')[1]), terms(await page.evaluate(() => location.search)));
      await waitForRefresh(page, 200);
      const first = await page.evaluate(() => oldintroTest.hashes.slice(0, 200));
      const again = await openPage(browser, link);
      await again.page.click('#play');
      await again.page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
      await waitForRefresh(again.page, 200);
      assert.equal(await again.page.evaluate(() => oldintroTest.seed), taken);
      assert.deepEqual(await again.page.evaluate(() => oldintroTest.hashes.slice(0, 200)), first, 'the same refreshes');
      assert.deepEqual([...problems, ...again.problems], []);
      await page.close();
      await again.page.close();
    });
  }
});

test('the served page is installable and plays offline after its first visit', { timeout: 120000 }, async t => {
  // A copy of web/, so that the page can be rebuilt under the visitor.
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-offline-'));
  for (const name of readdirSync(webDir)) copyFileSync(path.join(webDir, name), path.join(dir, name));
  const server = await serve(dir);
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  const { page } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  await page.evaluate(() => navigator.serviceWorker.ready);
  const cdp = await page.createCDPSession();
  const manifest = await cdp.send('Page.getAppManifest');
  assert.ok(manifest.url.endsWith('/manifest.webmanifest'), manifest.url);
  assert.deepEqual(manifest.errors, []);
  const { installabilityErrors } = await cdp.send('Page.getInstallabilityErrors');
  assert.deepEqual(installabilityErrors, []);
  assert.equal(await page.$eval('#one-file', e => e.getAttribute('href')), 'oldintro-standalone.html');
  // Rebuilt while there is a network: the next load shows it, and it is what is kept.
  const index = path.join(dir, 'index.html');
  writeFileSync(index, readFileSync(index, 'utf8').replace('<title>', '<meta name="rebuilt" content="yes"><title>'));
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  assert.ok(await page.$('meta[name="rebuilt"]'), 'the rebuilt page at the next load');
  await page.waitForFunction(async () => {
    const kept = await caches.match(location.origin + '/');
    return kept && (await kept.text()).includes('name="rebuilt"');
  }, { timeout: 10000, polling: 100 });
  // The server gone: the page, its script and its module come from what the first visit kept.
  server.close();
  await sleep(300);
  await page.reload({ waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  assert.ok(await page.$('meta[name="rebuilt"]'), 'offline, the page last seen');
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await waitForRefresh(page, 30);
  assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
  // The screenshot's encoder, loaded only now, was kept too.
  await page.click('#screenshot');
  await page.waitForFunction(() => oldintroTest.screenshots.length === 1, { timeout: 10000 });
});

// What the browser saved into `dir` (the download done, not its partial file).
async function downloaded(dir, timeout = 10000) {
  for (const end = Date.now() + timeout; Date.now() < end; await sleep(100)) {
    const names = readdirSync(dir).filter(n => !n.endsWith('.crdownload'));
    if (names.length) return names;
  }
  throw new Error(`nothing downloaded into ${dir}`);
}
async function downloadsInto(page, dir) {
  const cdp = await page.createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: dir });
}

test('the screenshot control saves the refresh as oldintro-capture --png draws it, byte for byte', { timeout: 120000 }, async t => {
  const dir = mkdtempSync(path.join(os.tmpdir(), 'oldintro-web-screenshot-'));
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); rmSync(dir, { recursive: true, force: true }); });
  const { page, problems } = await openPage(browser, `${server.url}?test&seed=${seed}`);
  const saved = path.join(dir, 'saved');
  await run('mkdir', [saved]);
  await downloadsInto(page, saved);
  await page.click('#screenshot');
  assert.equal(await page.$eval('#line', e => e.textContent), 'the screenshot is of a run: press play first');
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  // In the opening (the picture revealed, the dots ramping) and in the frame
  // loop; then from the one file, whose encoder is inside it.
  for (const after of [40, 700, 'one file']) {
    if (after === 'one file') {
      assert.deepEqual(problems, [], 'served');
      problems.length = 0;
      await page.goto(`file://${path.join(root, 'web/oldintro-standalone.html')}?test&seed=${seed}`, { waitUntil: 'load' });
      await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
      await downloadsInto(page, saved);
      await page.click('#play');
      await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
    }
    await waitForRefresh(page, after === 'one file' ? 100 : after);
    const before = await page.evaluate(() => oldintroTest.screenshots.length);
    await page.click('#screenshot');
    await page.waitForFunction(n => oldintroTest.screenshots.length > n, { timeout: 10000 }, before);
    const { name, refresh } = await page.evaluate(() => oldintroTest.screenshots.at(-1));
    assert.equal(name, `oldintro-${seed}-${String(refresh).padStart(6, '0')}.png`);
    // Said where the picture is, for a few seconds.
    await page.waitForFunction(said => document.getElementById('line').textContent === said, { timeout: 5000 },
                               `refresh ${refresh} saved as ${name}`);
    const file = path.join(saved, name);
    await downloaded(saved);
    for (let i = 0; i < 50 && !existsSync(file); ++i) await sleep(100);
    const frames = path.join(dir, `frames-${refresh}`);
    await run(capture, ['--seed', String(seed), '--refreshes', String(refresh + 1), '--png', frames]);
    const expected = readFileSync(path.join(frames, `${String(refresh).padStart(6, '0')}.png`));
    assert.ok(readFileSync(file).equals(expected), `${name}: not the capture's bytes`);
  }
  // From disk the page reads only itself (its own address is the one request).
  assert.deepEqual(problems.filter(p => !p.includes('oldintro-standalone.html?test')), []);
});

// The encoder that failed to load is loaded again at the next screenshot, not given up for the visit.
test('a screenshot whose encoder could not be loaded says so, and the next one loads it', { timeout: 60000 }, async t => {
  const server = await serve();
  const { browser, close } = await launch();
  t.after(async () => { await close(); server.close(); });
  const page = await browser.newPage();
  await page.setBypassServiceWorker(true);
  await page.setRequestInterception(true);
  let refusals = 1;
  page.on('request', request => {
    if (request.url().endsWith('/oldintro-png.js') && refusals > 0) {
      --refusals;
      request.abort();
    } else {
      request.continue();
    }
  });
  await page.goto(`${server.url}?test&seed=${seed}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  await page.click('#play');
  await page.waitForFunction(() => window.oldintroTest, { timeout: 10000 });
  await waitForRefresh(page, 40);
  await page.click('#screenshot');
  await page.waitForFunction(() => /^no screenshot/.test(document.getElementById('line').textContent), { timeout: 10000 });
  assert.equal(await page.$eval('#line', e => e.textContent), 'no screenshot: oldintro-png.js could not be loaded');
  await page.click('#screenshot');
  await page.waitForFunction(() => oldintroTest.screenshots.length === 1, { timeout: 10000 });
});

test('the one file, its module inside it packed, says so where the browser cannot unpack it', { timeout: 60000 }, async t => {
  const { browser, close } = await launch();
  t.after(close);
  const page = await browser.newPage();
  await page.evaluateOnNewDocument(() => { delete window.DecompressionStream; });
  await page.goto(`file://${path.join(root, 'web/oldintro-standalone.html')}`, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'failed', { timeout: 20000 });
  assert.equal(await page.$eval('#line', e => e.textContent), 'the intro could not be loaded: this browser cannot unpack ' +
               'the module inside this file (no DecompressionStream): open the served page');
});
