// The live viewer in a real browser: Debian's chromium, headless, follows
// the built presenter on the test run's X display. A phone-sized and a
// desktop-sized page must show each new slide, a page opened late the
// current one, and both must recover when the presenter restarts; in
// capture mode they must show the screen. Judged from rendered pixels.
//
// Environment: see harness.mjs.
import {execFileSync} from 'node:child_process';
import {rmSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {
  buildDir, centrePixel, check, near, openViewer, Presenter, programFolder, runScenarios, sleep, slideColours,
  waitForColour,
} from './harness.mjs';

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
    const pollingRequests = [];
    const polling = await openViewer(browser, port, 'desktop', {noEventSource: true, requests: pollingRequests});
    for (const [page, kind] of [[phone, 'phone'], [desktop, 'desktop'], [polling, 'polling']])
      check(await waitForColour(page, slideColours[0]) >= 0, `${kind} shows slide 1`);

    for (const [key, slide] of [['Right', 1], ['Right', 2], ['Left', 1], ['space', 2]]) {
      presenter.key(key);
      const times = await Promise.all([phone, desktop].map((page) => waitForColour(page, slideColours[slide])));
      check(times.every((t) => t >= 0), `after ${key} both pages show slide ${slide + 1} (${times.join(' ms, ')} ms)`);
    }
    check(await waitForColour(polling, slideColours[2]) >= 0, 'the polling page follows too');
    check(pollingRequests.includes('/live/current') && !pollingRequests.includes('/live/events'),
      'the polling page asked for the current version and opened no event stream');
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

await runScenarios(slideMode, captureMode);
