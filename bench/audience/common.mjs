// What the audience benchmarks share: Debian's chromium through the
// browser tests' playwright-core, the built presenter in a folder of its
// own stepped by keys on the X display, the audience-server program, memory
// figures from /proc, and picture comparisons.
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, readFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import {join} from 'node:path';
import {createInterface} from 'node:readline';

const require = createRequire(new URL('../../tests/browser/package.json', import.meta.url));
export const {chromium} = require('playwright-core');
export const {PNG} = require('pngjs');

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

export const phone = (width, height, ratio) => ({viewport: {width, height}, deviceScaleFactor: ratio, isMobile: true,
  hasTouch: true});

export async function waitFor(condition, deadline = 30000, what = 'a condition') {
  const start = Date.now();
  while (Date.now() - start < deadline) {
    if (await condition()) return;
    await sleep(50);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// The presenter program, copied into `folder` (it writes its files next to
// itself), started on `args` with the window on the X display.
export class Presenter {
  constructor(program, folder, args, env = {}) {
    copyFileSync(program, join(folder, 'kelvane'));
    execFileSync('chmod', ['+x', join(folder, 'kelvane')]);
    this.process = spawn(join(folder, 'kelvane'), args, {
      cwd: folder,
      env: {...process.env, QT_QPA_PLATFORM: 'xcb', ...env},
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.output = '';
    this.process.stdout.on('data', (data) => { this.output += data; });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }
  async port() {
    for (let i = 0; i < 600 && !/\/live\n/.test(this.output); i++) await sleep(50);
    const match = /^http:\/\/[^:/]+(?::(\d+))?\/live$/m.exec(this.output);
    if (!match) throw new Error(`no viewer address printed: ${JSON.stringify(this.output)}`);
    return Number(match[1] || 80);
  }
  keys(names, delayMs = 12) {
    const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(this.process.pid)])
      .toString().trim().split('\n')[0];
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', '--delay', String(delayMs), ...names]);
  }
  memory() {
    return processMemory(this.process.pid);
  }
  async stop() {
    this.process.kill('SIGTERM');
    await Promise.race([this.exited, sleep(15000)]);
  }
}

// VmRSS, VmHWM and RssAnon of a process, in KB.
export function processMemory(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const field = (name) => Number((new RegExp(`^${name}:\\s+(\\d+)`, 'm').exec(status) || [0, 0])[1]);
  return {rss: field('VmRSS'), hwm: field('VmHWM'), anon: field('RssAnon')};
}

// audience-server: "port N" once it listens, then one line per command.
export class AudienceServer {
  constructor(program, args = [], env = {}) {
    this.process = spawn(program, args, {env: {...process.env, ...env}, stdio: ['pipe', 'pipe', 'inherit']});
    this.lines = [];
    this.waiting = [];
    createInterface({input: this.process.stdout}).on('line', (line) => {
      const next = this.waiting.shift();
      if (next) next(line);
      else this.lines.push(line);
    });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }
  line() {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve) => this.waiting.push(resolve));
  }
  async port() {
    return Number(/^port (\d+)$/.exec(await this.line())[1]);
  }
  async ask(command) {
    this.process.stdin.write(command + '\n');
    return this.line();
  }
  // "held=B spill=DIR ..." as an object of numbers (and the folder).
  async stats() {
    const answer = await this.ask('stats');
    return Object.fromEntries(answer.split(' ').map((pair) => {
      const [key, value] = pair.split('=');
      return [key, key === 'spill' ? value : Number(value)];
    }));
  }
  async stop() {
    this.process.stdin.end();
    await Promise.race([this.exited, sleep(10000)]);
    this.process.kill('SIGTERM');
  }
}

// Mean absolute difference (per channel, 0-255) and PSNR in dB of two
// screenshots of the same size, over their RGB channels.
export function compare(pngA, pngB) {
  const a = PNG.sync.read(pngA), b = PNG.sync.read(pngB);
  if (a.width !== b.width || a.height !== b.height) throw new Error('screenshots differ in size');
  let absolute = 0, squared = 0, n = 0;
  for (let i = 0; i < a.data.length; i += 4) {
    for (let c = 0; c < 3; c++) {
      const d = a.data[i + c] - b.data[i + c];
      absolute += Math.abs(d);
      squared += d * d;
      n++;
    }
  }
  const mse = squared / n;
  return {mad: absolute / n, psnr: mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse)};
}

export const kb = (bytes) => (bytes / 1024).toFixed(1);
