// The page served on a free localhost port and opened in Debian's chromium,
// headless, over the DevTools protocol.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import puppeteer from 'puppeteer-core';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const webDir = path.join(root, 'web');
export const chipRate = 49716;
export const refreshHz = 25175000 / (800 * 449);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function waitForPort(port, child) {
  for (let i = 0; i < 100; ++i) {
    if (child.exitCode !== null) throw new Error(`the static server ended with code ${child.exitCode}`);
    const open = await new Promise(resolve => {
      const socket = net.connect(port, '127.0.0.1', () => { socket.end(); resolve(true); });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise(r => setTimeout(r, 50));
  }
  throw new Error(`nothing answers on port ${port}`);
}

// web/ (or another folder) through python3's static server, as scripts/web serves it.
export async function serve(dir = webDir) {
  for (const file of dir === webDir ? ['index.html', 'oldintro.js', 'oldintro.wasm'] : []) {
    if (!existsSync(path.join(webDir, file))) throw new Error(`web/${file} is missing: build the page with ./scripts/web build`);
  }
  const port = await freePort();
  const child = spawn('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1', '--directory', dir],
                      { stdio: 'ignore' });
  await waitForPort(port, child);
  return { url: `http://127.0.0.1:${port}/`, port, close: () => child.kill() };
}

export const chromiumPath = process.env.CHROMIUM || '/usr/bin/chromium';

// Chromium with nothing of its own going out on the closed network.
export async function launch(extraArgs = []) {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'oldintro-chromium-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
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
  const origin = new URL(url).origin;
  page.on('console', message => { if (message.type() === 'error') problems.push(`console error: ${message.text()}`); });
  page.on('pageerror', error => problems.push(`page error: ${error.message}`));
  page.on('requestfailed', request => problems.push(`request failed: ${request.url()}`));
  page.on('request', request => {
    const u = request.url();
    if (!u.startsWith(origin + '/') && !u.startsWith('blob:' + origin + '/') && !u.startsWith('data:')) {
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
