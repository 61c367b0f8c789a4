// The page served on a free localhost port and opened in Debian's chromium,
// headless, over the DevTools protocol.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = path.join(root, 'web');
export const chipRate = 49716;
export const refreshHz = 25175000 / (800 * 449);

// web/ (or another folder) through the page's own server, as scripts/web
// serves it, on a free port that it names on its first line.
export async function serve(dir = webDir) {
  for (const file of dir === webDir ? ['index.html', 'oldintro.js', 'oldintro.wasm'] : []) {
    if (!existsSync(path.join(webDir, file))) throw new Error(`web/${file} is missing: build the page with ./scripts/web build`);
  }
  const child = spawn(path.join(root, 'scripts/web-serve'), ['0', dir], { stdio: ['ignore', 'pipe', 'ignore'] });
  const port = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', d => {
      out += d;
      const m = out.match(/localhost:(\d+)\//);
      if (m) resolve(Number(m[1]));
    });
    child.once('exit', code => reject(new Error(`the page's server ended with code ${code}`)));
  });
  return { url: `http://127.0.0.1:${port}/`, port, close: () => child.kill() };
}

export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Chromium with nothing of its own going out on the closed network. With
// `gpu`, its GPU process composites (in software where the machine has no
// graphics card); without, the renderer rasterises and composites alone.
export async function launch(extraArgs = [], { gpu = false } = {}) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'oldintro-chromium-'));
  const args = ['--headless', ...(gpu ? [] : ['--disable-gpu']), '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
                '--window-size=1280,800', ...extraArgs];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: chromiumPath, args, headless: true,
                                           userDataDir: profile, defaultViewport: null });
  const close = async () => {
    await browser.close().catch(() => {});
    rmSync(profile, { recursive: true, force: true });
  };
  return { browser, close };
}

// Opens the page and records its console errors and every request that
// leaves the server it came from.
export async function openPage(browser, url, viewport = { width: 1280, height: 800 }) {
  const page = await browser.newPage();
  await page.setViewport(viewport);
  const problems = [];
  // A page from disk may read itself and the worklet it makes, nothing else.
  const local = url.startsWith('file:') ? [url.split('?')[0], 'blob:null/'] : [new URL(url).origin + '/', 'blob:' + new URL(url).origin + '/'];
  page.on('console', message => { if (message.type() === 'error') problems.push(`console error: ${message.text()}`); });
  page.on('pageerror', error => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', request => problems.push(`request failed: ${request.url()}`));
  page.on('request', request => {
    const u = request.url();
    if (!local.some(prefix => u.startsWith(prefix)) && !u.startsWith('data:')) {
      problems.push(`request leaving localhost: ${u}`);
    }
  });
  await page.goto(url, { waitUntil: 'load' });
  await page.waitForFunction(() => document.body.dataset.state === 'still', { timeout: 20000 });
  return { page, problems };
}

// Waits until the intro has scanned out `refresh` (the test hook's count).
export async function waitForRefresh(page, refresh, timeout = 60000) {
  await page.waitForFunction(r => window.oldintroTest && window.oldintroTest.hashes.length > r, { timeout, polling: 50 },
                             refresh);
}

// FNV-1a over 64,000 framebuffer and 768 DAC bytes, as the page's hook hashes them.
export function rawHash(bytes) {
  let h = 2166136261;
  for (let i = 0; i < bytes.length; ++i) h = Math.imul(h ^ bytes[i], 16777619) >>> 0;
  return h >>> 0;
}

// From here on, what the page posts to its audio worklet, in order, in
// window.oldintroPosted (a run started again keeps the graph, and the list):
// 'reset', or for a block the count of blocks the test hook has recorded with it.
export function notePosts(page) {
  return page.evaluate(() => {
    const port = oldintroTest.audio.node.port, post = port.postMessage;
    const posted = window.oldintroPosted = [];
    port.postMessage = function (message, transfer) {
      posted.push(message === 'reset' ? 'reset' : oldintroTest.sent.length);
      return post.call(this, message, transfer);
    };
  });
}
