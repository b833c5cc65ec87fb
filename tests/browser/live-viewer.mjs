// The live viewer in a real browser: Debian's chromium, headless, follows
// the built presenter on the test run's X display. A phone-sized and a
// desktop-sized page must show each new slide, a page opened late the
// current one, and both must recover when the presenter restarts; in
// capture mode they must show the screen. Judged from rendered pixels.
//
// Environment: KELVANE_PROGRAM (the built program), KELVANE_BUILD_DIR
// (screenshots go there), DISPLAY (an X server for the presenter).
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {chromium} from 'playwright-core';
import {PNG} from 'pngjs';

const program = process.env.KELVANE_PROGRAM;
const buildDir = process.env.KELVANE_BUILD_DIR;
if (!program || !buildDir || !process.env.DISPLAY) {
  console.error('KELVANE_PROGRAM, KELVANE_BUILD_DIR and DISPLAY must be set');
  process.exit(2);
}

// Deadlines for things that normally take well under a second; generous
// because the suite shares two cores with the sanitizer build.
const SHOW_DEADLINE_MS = 15000;
const slideColours = [[208, 32, 32], [32, 160, 64], [40, 64, 200], [230, 200, 40]];

let failures = 0;
let checks = 0;
function check(ok, what) {
  checks++;
  if (ok) console.log(`ok: ${what}`);
  else {
    failures++;
    console.log(`FAILED: ${what}`);
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const near = (a, b, tolerance = 24) => a.every((v, i) => Math.abs(v - b[i]) <= tolerance);

async function centrePixel(page) {
  const png = PNG.sync.read(await page.screenshot());
  const x = Math.floor(png.width / 2), y = Math.floor(png.height / 2);
  const i = (png.width * y + x) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

// Waits until the page's centre shows `colour`; returns the time taken, or -1.
async function waitForColour(page, colour, deadline = SHOW_DEADLINE_MS) {
  const start = Date.now();
  while (Date.now() - start < deadline) {
    if (near(await centrePixel(page), colour)) return Date.now() - start;
    await sleep(25);
  }
  console.log(`  centre is ${await centrePixel(page)}, wanted ${colour}`);
  return -1;
}

class Presenter {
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
    const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(this.process.pid)])
      .toString().trim().split('\n')[0];
    // No window manager runs here: give the window the focus, then type.
    execFileSync('xdotool', ['windowfocus', '--sync', id]);
    execFileSync('xdotool', ['key', name]);
  }
  async stop() {
    this.process.kill('SIGTERM');
    await Promise.race([this.exited, sleep(15000)]);
  }
}

function programFolder(settings) {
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

async function openViewer(browser, port, kind, {noEventSource = false} = {}) {
  const options = kind === 'phone'
    ? {viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true}
    : {viewport: {width: 1366, height: 768}};
  const context = await browser.newContext(options);
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}/live`);
  return page;
}

// The QR code on the X screen, read by a real decoder (zbarimg).
async function scanJoinCode() {
  const shot = join(buildDir, 'live-join-screen.png');
  for (let i = 0; i < 50; i++) {
    execFileSync('import', ['-window', 'root', shot]);
    let out = '';
    try {
      out = execFileSync('zbarimg', ['-q', '--raw', shot], {stdio: ['ignore', 'pipe', 'ignore']}).toString();
    } catch {
      // no code on the screen yet
    }
    const found = out.split('\n').find((l) => l.startsWith('http://'));
    if (found) return found.trim();
    await sleep(200);
  }
  return '';
}

// Opens a scanned address. Its host is this machine's own network address;
// tests send traffic to loopback addresses only, so the page is opened on
// 127.0.0.1 with the scanned port and path.
async function openScanned(browser, url) {
  const parsed = new URL(url);
  const context = await browser.newContext({viewport: {width: 390, height: 844}, isMobile: true});
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${parsed.port || 80}${parsed.pathname}`);
  return page;
}

async function slideMode(browser) {
  const folder = programFolder('Port=0\nRefresh=3\n');
  let presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  try {
    const {port, line} = await presenter.address();
    console.log(`presenter printed ${line}`);
    const phone = await openViewer(browser, port, 'phone');
    const desktop = await openViewer(browser, port, 'desktop');
    // A browser without event streams falls back to polling at the
    // presenter's refresh interval (3 s here).
    const polling = await openViewer(browser, port, 'desktop', {noEventSource: true});
    for (const [page, kind] of [[phone, 'phone'], [desktop, 'desktop'], [polling, 'polling']])
      check(await waitForColour(page, slideColours[0]) >= 0, `${kind} shows slide 1`);

    for (const [key, slide] of [['Right', 1], ['Right', 2], ['Left', 1], ['space', 2]]) {
      presenter.key(key);
      const times = await Promise.all([phone, desktop].map((page) => waitForColour(page, slideColours[slide])));
      check(times.every((t) => t >= 0), `after ${key} both pages show slide ${slide + 1} (${times.join(' ms, ')} ms)`);
    }
    check(await waitForColour(polling, slideColours[2]) >= 0, 'the polling page follows too');
    await phone.screenshot({path: join(buildDir, 'live-phone.png')});
    await desktop.screenshot({path: join(buildDir, 'live-desktop.png')});

    const late = await openViewer(browser, port, 'desktop');
    check(await waitForColour(late, slideColours[2]) >= 0, 'a page opened late shows the current slide');

    // Joining by the code: J opens the join window; what a phone camera
    // would read from the screen is opened in the browser.
    presenter.key('j');
    const url = await scanJoinCode();
    check(url === line, `the join window's code reads ${url}, the address the presenter printed`);
    const scanned = await openScanned(browser, url);
    check(await waitForColour(scanned, slideColours[2]) >= 0, 'the scanned address shows the current slide');

    // The presenter stops; the pages keep the last picture and say so.
    await presenter.stop();
    let marked = false;
    for (let i = 0; i < 100 && !marked; i++) {
      marked = await phone.evaluate(() => !document.getElementById('reconnecting').hidden);
      if (!marked) await sleep(100);
    }
    check(marked, 'the phone page marks the lost connection');
    check(near(await centrePixel(phone), slideColours[2]), 'the last picture stays while reconnecting');
    await phone.screenshot({path: join(buildDir, 'live-reconnecting.png')});

    // Back on the same port with another slide: the pages catch up alone.
    writeFileSync(join(folder, 'kelvane.ini'), `[Settings]\nPort=${port}\nRefresh=3\n`);
    presenter = new Presenter(folder, [join(folder, 'Slide4.jpg')]);
    await presenter.address();
    for (const [page, kind] of [[phone, 'phone'], [desktop, 'desktop']])
      check(await waitForColour(page, slideColours[3]) >= 0, `${kind} recovers and shows slide 4`);
    check(await phone.evaluate(() => document.getElementById('reconnecting').hidden), 'the mark is gone again');
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

async function captureMode(browser) {
  const folder = programFolder('Port=0\nSendScreen=1\nRefresh=1\n');
  // The presenter's window lies away from the screen's centre, which the
  // page's centre shows.
  execFileSync('xsetroot', ['-solid', '#c03090']);
  const presenter = new Presenter(folder, []);
  try {
    const {port} = await presenter.address();
    const phone = await openViewer(browser, port, 'phone');
    check(await waitForColour(phone, [192, 48, 144]) >= 0, 'capture mode: the phone shows the screen');
    execFileSync('xsetroot', ['-solid', '#30c0b0']);
    check(await waitForColour(phone, [48, 192, 176]) >= 0, 'capture mode: a change of the screen follows');
    await phone.screenshot({path: join(buildDir, 'live-capture.png')});
  } finally {
    await presenter.stop();
    execFileSync('xsetroot', ['-solid', '#000000']);
    rmSync(folder, {recursive: true, force: true});
  }
}

const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'],
});
try {
  await slideMode(browser);
  await captureMode(browser);
} catch (error) {
  failures++;
  console.log(`FAILED: ${error.stack || error}`);
} finally {
  await browser.close();
}
console.log(`${checks - failures + (failures && checks === 0 ? 0 : 0)} passed, ${failures} failed`);
process.exit(failures ? 1 : 0);
