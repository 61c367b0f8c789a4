// The window program (oldintro) on a private Xvfb, its keys typed by
// xdotool, as the window's own tests run it (tests/e2e/e2elib.py): here, to
// have it record a run for the page to play.
import { execFile, spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { promisify } from 'node:util';

import { root } from './browser.js';

const run = promisify(execFile);
const sleep = ms => new Promise(r => setTimeout(r, ms));

// The window program beside the capture the tests are given, else the build's.
export const windowProgram = process.env.OLDINTRO_WINDOW ||
  (process.env.OLDINTRO_CAPTURE ? path.join(path.dirname(process.env.OLDINTRO_CAPTURE), 'oldintro')
                                : path.join(root, 'build/apps/oldintro'));

// Why the window cannot run here, or null when it can.
export function windowMissing() {
  if (!existsSync(windowProgram)) return `${windowProgram} is missing: build the native programs (./scripts/setup)`;
  for (const tool of ['Xvfb', 'xdotool']) {
    if (spawnSync('/bin/sh', ['-c', `command -v ${tool}`]).status !== 0) {
      return `${tool} is not installed: the window runs under it here (./scripts/setup installs it)`;
    }
  }
  return null;
}

// A display of its own, on a free number that the server names itself.
async function startXvfb() {
  const server = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
                       { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  let said = '';
  server.stderr.on('data', d => { said += d; });
  const display = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start in 20 s: ${said}`)), 20000);
    server.stdio[3].on('data', d => {
      out += d;
      if (out.endsWith('\n')) {
        clearTimeout(timer);
        resolve(':' + out.trim());
      }
    });
    server.once('exit', code => { clearTimeout(timer); reject(new Error(`Xvfb ended with ${code}: ${said}`)); });
  });
  return { display, stop: () => server.kill() };
}

// Runs `oldintro --record file` with `args`, types `keys` (xdotool key names,
// each after waiting its `after` milliseconds from the one before, the first
// from the window's appearing), then ends it with SIGTERM, as a user's kill
// would: the run file ends with the refresh it was cut short at.
export async function recordInWindow(file, args, keys, endAfter) {
  const x = await startXvfb();
  const env = { ...process.env, DISPLAY: x.display, SDL_AUDIODRIVER: 'dummy' };
  delete env.WAYLAND_DISPLAY;
  delete env.SDL_VIDEODRIVER;
  const window = spawn(windowProgram, ['--record', file, '--scale', '1', ...args], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let stderr = '';
  window.stderr.on('data', d => { stderr += d; });
  const ended = new Promise(resolve => window.once('exit', (code, signal) => resolve({ code, signal })));
  try {
    const xdotool = (...a) => run('xdotool', a, { env, timeout: 30000 });
    const { stdout } = await xdotool('search', '--sync', '--onlyvisible', '--pid', String(window.pid), '--name', '^oldintro$');
    const id = stdout.split('\n')[0];
    for (const { key, after } of keys) {
      await sleep(after);
      await xdotool('windowfocus', '--sync', id);
      await xdotool('key', key);
    }
    await sleep(endAfter);
    window.kill('SIGTERM');
    const { code, signal } = await ended;
    // The window ends on SIGTERM by the signal itself.
    if (signal !== 'SIGTERM' && code !== 143) throw new Error(`oldintro ended with ${code ?? signal}: ${stderr}`);
  } finally {
    window.kill('SIGKILL');
    x.stop();
  }
}
