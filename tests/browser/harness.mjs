// What the browser tests share: the built presenter started in a temporary
// folder on a series of plain-coloured slides and stepped by keys on the
// test run's X display, viewer pages in Debian's chromium, pixel checks and
// the pass/fail tally.
//
// Environment: KELVANE_PROGRAM (the built program), KELVANE_BUILD_DIR
// (screenshots go there), DISPLAY (an X server for the presenter).
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, mkdtempSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {PNG} from 'pngjs';

export const program = process.env.KELVANE_PROGRAM;
export const buildDir = process.env.KELVANE_BUILD_DIR;
if (!program || !buildDir || !process.env.DISPLAY) {
  console.error('KELVANE_PROGRAM, KELVANE_BUILD_DIR and DISPLAY must be set');
  process.exit(2);
}

// Deadlines for things that normally take well under a second; generous
// because the suite shares two cores with the sanitizer build.
export const SHOW_DEADLINE_MS = 15000;
export const slideColours = [[208, 32, 32], [32, 160, 64], [40, 64, 200], [230, 200, 40]];

let failures = 0;
let checks = 0;
export function check(ok, what) {
  checks++;
  if (ok) console.log(`ok: ${what}`);
  else {
    failures++;
    console.log(`FAILED: ${what}`);
  }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
export const near = (a, b, tolerance = 24) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

export async function centrePixel(page) {
  const png = PNG.sync.read(await page.screenshot());
  const x = Math.floor(png.width / 2), y = Math.floor(png.height / 2);
  const i = (png.width * y + x) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

// Waits until the page's centre shows `colour`; returns the time taken, or -1.
export async function waitForColour(page, colour, deadline = SHOW_DEADLINE_MS) {
  const start = Date.now();
  while (Date.now() - start < deadline) {
    if (near(await centrePixel(page), colour)) return Date.now() - start;
    await sleep(25);
  }
  console.log(`  centre is ${await centrePixel(page)}, wanted ${colour}`);
  return -1;
}

// Waits until `condition` (maybe async) holds; false after `deadline`.
export async function waitFor(condition, deadline = SHOW_DEADLINE_MS) {
  const start = Date.now();
  while (Date.now() - start < deadline) {
    if (await condition()) return true;
    await sleep(50);
  }
  return false;
}

// Keys pressed in the presenter's window whose title starts with `title`.
export function keysToWindow(presenter, title, names) {
  const id = execFileSync('xdotool', ['search', '--sync', '--all', '--onlyvisible', '--pid', String(presenter.process.pid),
    '--name', '^' + title]).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  execFileSync('xdotool', ['key', '--delay', '40', ...names]);
}

// The remote's pairing address read off the X screen, as a phone camera
// would read its code; `unlike` skips a code still on show from before.
// Empty when none comes.
export async function scanRemoteCode(folder, unlike = '') {
  const shot = join(folder, 'screen.png');
  for (let i = 0; i < 75; i++) {
    execFileSync('import', ['-window', 'root', shot]);
    let out = '';
    try {
      out = execFileSync('zbarimg', ['-q', '--raw', shot], {stdio: ['ignore', 'pipe', 'ignore']}).toString();
    } catch {
      // no code on the screen yet
    }
    const found = out.split('\n').map((l) => l.trim()).find((l) => /\/remote#key=/.test(l) && l !== unlike);
    if (found) return found;
    await sleep(200);
  }
  return '';
}

// The key in a pairing address.
export const keyOf = (url) => new URL(url).hash.replace(/^#key=/, '');

// A request from the test itself to the program at `port`: a GET, or a POST
// of `body` as JSON; with the remote's key when one is given.
export async function request(port, path, key, body) {
  const headers = {};
  if (key) headers.Authorization = 'Bearer ' + key;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(`http://127.0.0.1:${port}${path}`, {
    method: body === undefined ? 'GET' : 'POST', headers, body: body === undefined ? undefined : JSON.stringify(body),
  });
  return {status: response.status, body: await response.text()};
}

export class Presenter {
  constructor(folder, args) {
    this.folder = folder;
    this.process = spawn(join(folder, 'kelvane'), args, {
      env: {...process.env, QT_QPA_PLATFORM: 'xcb'},
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.output = '';
    this.process.stdout.on('data', (data) => { this.output += data; });
    this.exited = new Promise((resolve) => this.process.on('exit', resolve));
  }
  // The viewer address the program prints once its server listens.
  async address() {
    for (let i = 0; i < 300 && !/\/live\n/.test(this.output); i++) await sleep(50);
    const match = /^http:\/\/[^:/]+(?::(\d+))?\/live$/m.exec(this.output);
    if (!match) throw new Error(`no viewer address printed: ${JSON.stringify(this.output)}`);
    return {port: Number(match[1] || 80), line: match[0]};
  }
  // A key pressed in the presenter's window, as a clicker would send it.
  key(name) {
    this.keys([name]);
  }
  // Keys pressed one after the other, `delayMs` apart (xdotool's own
  // pacing, so a quick sequence stays quick).
  keys(names, delayMs = 12) {
    const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(this.process.pid)])
      .toString().trim().split('\n')[0];
    // No window manager runs here: give the window the focus, then type.
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', '--delay', String(delayMs), ...names]);
  }
  async stop() {
    this.process.kill('SIGTERM');
    await Promise.race([this.exited, sleep(15000)]);
  }
}

// A folder with a copy of the program, its settings and the slides, one
// plain colour each.
export function programFolder(settings) {
  const folder = mkdtempSync(join(tmpdir(), 'kelvane-live-'));
  copyFileSync(program, join(folder, 'kelvane'));
  execFileSync('chmod', ['+x', join(folder, 'kelvane')]);
  writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\n' + settings);
  slideColours.forEach(([r, g, b], i) => {
    execFileSync('convert', ['-size', '1280x720', `xc:rgb(${r},${g},${b})`, '-quality', '92',
      join(folder, `Slide${i + 1}.jpg`)]);
  });
  return folder;
}

// A viewer page in a context of its own (its own cache). Without event
// streams, the page is a browser that has none. `requests`, when given,
// collects the path of every request the page makes.
export async function openViewer(browser, port, kind, {noEventSource = false, requests = null} = {}) {
  const options = kind === 'phone'
    ? {viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true}
    : {viewport: {width: 1366, height: 768}};
  const context = await browser.newContext(options);
  if (noEventSource) await context.addInitScript(() => { delete window.EventSource; });
  const page = await context.newPage();
  if (requests) page.on('request', (request) => requests.push(new URL(request.url()).pathname));
  await page.goto(`http://127.0.0.1:${port}/live`);
  return page;
}

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Runs the scenarios in one browser, prints the tally and exits with it.
export async function runScenarios(...scenarios) {
  const browser = await launchBrowser();
  try {
    for (const scenario of scenarios) await scenario(browser);
  } catch (error) {
    check(false, error.stack || error);
  } finally {
    await browser.close();
  }
  console.log(`${checks - failures} passed, ${failures} failed`);
  process.exit(failures ? 1 : 0);
}
