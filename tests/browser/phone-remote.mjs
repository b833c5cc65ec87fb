// The presenter's phone remote in a real browser against the built
// presenter: the pairing code read off the X screen by a real decoder, the
// remote page on a phone stepping the talk by taps and swipes (the live
// page follows), its notes, timer, blanking and grid of slides; pages
// without the key, or with a wrong one, cannot step; a new remote code
// unpairs the phone and a phone with the new code takes over. Screenshots
// go to the build folder.
//
// Environment: see harness.mjs.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {PNG} from 'pngjs';
import {
  buildDir, centrePixel, check, near, openViewer, Presenter, programFolder, runScenarios, sleep, slideColours,
  waitForColour, SHOW_DEADLINE_MS, waitFor, keysToWindow, scanRemoteCode, keyOf, request
} from './harness.mjs';

const NOTES = 'First line of slide 2\n  indented second line\n\nafter a blank line';
const phoneView = {viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true};

// The scanned address with this machine's network address replaced by
// loopback; the fragment (the key) is kept.
function onLoopback(url) {
  const parsed = new URL(url);
  return `http://127.0.0.1:${parsed.port || 80}${parsed.pathname}${parsed.hash}`;
}


async function openPhone(browser, url) {
  const context = await browser.newContext(phoneView);
  // Each buzz the page asks for is counted.
  await context.addInitScript(() => {
    window.buzzes = [];
    navigator.vibrate = (ms) => {
      window.buzzes.push(ms);
      return true;
    };
  });
  const page = await context.newPage();
  await page.goto(url);
  return page;
}

const text = (page, selector) => page.evaluate((s) => document.querySelector(s).textContent, selector);
const shown = (page, selector) => page.evaluate((s) => {
  const element = document.querySelector(s);
  return !!element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}, selector);
const waitForPosition = (page, wanted) => waitFor(async () => (await text(page, '#position')) === wanted);

// The centre pixel of one element as rendered.
async function elementCentre(page, selector) {
  const png = PNG.sync.read(await page.locator(selector).screenshot());
  const i = (png.width * Math.floor(png.height / 2) + Math.floor(png.width / 2)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

const waitForPicture = (page, selector, colour) => waitFor(async () => near(await elementCentre(page, selector), colour));

// A finger moving sideways across the slides, through DevTools' touch input.
async function swipe(page, dx) {
  const box = await page.locator('#slides').boundingBox();
  const x = box.x + box.width / 2 - dx / 2, y = box.y + box.height / 2;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
  for (let i = 1; i <= 8; i++)
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [{x: x + (dx * i) / 8, y: y + i}]});
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

async function liveVersion(port) {
  return JSON.parse((await request(port, '/live/current')).body).version;
}

// A POST from a page, with its own Authorization (or none).
const postFromPage = (page, authorization) => page.evaluate(async (authorization) => {
  const headers = {'Content-Type': 'application/json'};
  if (authorization) headers.Authorization = authorization;
  const response = await fetch('/remote/command', {method: 'POST', headers, body: '{"do":"next","from":1}'});
  return {status: response.status, body: await response.text()};
}, authorization);

async function pairedPhone(browser) {
  const folder = programFolder('Port=0\n');
  writeFileSync(join(folder, 'notes.txt'), `--- 2\n${NOTES}\n`);
  const scratch = mkdtempSync(join(tmpdir(), 'kelvane-remote-'));
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  try {
    const {port} = await presenter.address();
    const live = await openViewer(browser, port, 'desktop');
    check(await waitForColour(live, slideColours[0]) >= 0, 'the live page shows slide 1');

    // The pairing code: J opens the join window, R its remote tab.
    presenter.key('j');
    await sleep(300);
    keysToWindow(presenter, 'Join Code', ['r']);
    const scanned = await scanRemoteCode(scratch);
    check(/^http:\/\/[^/]+\/remote#key=[0-9a-f]{32}$/.test(scanned), `the remote code reads ${scanned}`);
    if (!scanned) return;
    const key = keyOf(scanned);

    const phone = await openPhone(browser, onLoopback(scanned));
    check(await waitForPosition(phone, 'Slide 1 of 4'), 'the phone reads "Slide 1 of 4"');
    check(!phone.url().includes('#') && !phone.url().includes(key), `the key left the address bar (${phone.url()})`);
    check(await phone.evaluate(() => sessionStorage.getItem('kelvane-remote-key')) === key,
      'the key is kept in the tab\'s session storage');
    check(await waitForPicture(phone, '#current', slideColours[0]), 'the phone shows slide 1 as the current slide');
    check(await waitForPicture(phone, '#next', slideColours[1]), 'and slide 2 as the next one');
    check(/^\d\d:\d\d$/.test(await text(phone, '#clock')), `the clock reads HH:MM (${await text(phone, '#clock')})`);
    check(!(await shown(phone, '#offline')) && !(await shown(phone, '#unpaired')), 'neither "Not connected" nor "Not paired"');

    // Two taps on "next": the talk, the live page and the phone all move.
    let version = await liveVersion(port);
    for (const slide of [2, 3]) {
      await phone.tap('#forward');
      check(await waitForPosition(phone, `Slide ${slide} of 4`), `a tap on next: the phone reads "Slide ${slide} of 4"`);
      check(await waitForColour(live, slideColours[slide - 1]) >= 0, `the live page shows slide ${slide}`);
      const now = await liveVersion(port);
      check(now !== version, 'the presenter published a new version');
      version = now;
      check(await waitForPicture(phone, '#current', slideColours[slide - 1]), `the phone's current picture is slide ${slide}`);
    }
    check((await phone.evaluate(() => window.buzzes)).join() === '30,30', 'each accepted step buzzed 30 ms');
    // One live page, which keeps connections for its pictures besides its
    // stream, and the phone, which is no viewer: one viewer.
    check(await waitFor(async () => (await text(phone, '#viewers')) === '1 viewer'),
      `one live page and the phone count as one viewer (${await text(phone, '#viewers')})`);
    await phone.screenshot({path: join(buildDir, 'phone-remote.png')});

    // Swipes: the finger moving left is the next slide, moving right the one before.
    await swipe(phone, -160);
    check(await waitForPosition(phone, 'Slide 4 of 4'), 'a swipe to the left steps to slide 4');
    check(await waitForColour(live, slideColours[3]) >= 0, 'and the live page follows');
    check(await waitFor(async () => (await shown(phone, '#next .placeholder')) && !(await shown(phone, '#next img')) &&
      (await text(phone, '#next .placeholder')) === 'End'), 'on the last slide the next picture says "End"');
    await swipe(phone, 160);
    check(await waitForPosition(phone, 'Slide 3 of 4'), 'a swipe to the right steps back to slide 3');
    check(phone.url().endsWith('/remote'), `the swipes stayed on the page (${phone.url()})`);

    // A tap that the talk has overtaken does nothing.
    const stale = JSON.parse((await request(port, '/remote/command', key, {do: 'next', from: 1})).body);
    check(stale.applied === false && stale.state.slide === 3, 'a step from a slide no longer shown is not applied');

    // A key on the laptop moves the phone too.
    keysToWindow(presenter, 'Kelvane', ['Right']);
    check(await waitForPosition(phone, 'Slide 4 of 4'), 'a key in the main window: the phone reads "Slide 4 of 4"');
    // A phone put away (its page frozen) shows where the talk is when woken.
    const cdp = await phone.context().newCDPSession(phone);
    await cdp.send('Page.setWebLifecycleState', {state: 'frozen'});
    keysToWindow(presenter, 'Kelvane', ['Left']);
    check(await waitForColour(live, slideColours[2]) >= 0, 'meanwhile the talk went back to slide 3');
    await cdp.send('Page.setWebLifecycleState', {state: 'active'});
    await phone.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    check(await waitForPosition(phone, 'Slide 3 of 4'), 'the woken phone reads "Slide 3 of 4"');
    await cdp.detach();

    // The prior button, and the notes with their lines kept.
    await phone.tap('#prior');
    check(await waitForPosition(phone, 'Slide 2 of 4'), 'a tap on previous goes back to slide 2');
    check(await waitForColour(live, slideColours[1]) >= 0, 'the live page shows slide 2');
    check(await waitFor(async () => (await text(phone, '#notes')) === NOTES), `slide 2's notes are shown as written`);
    check(await phone.evaluate(() => getComputedStyle(document.getElementById('notes')).whiteSpace) === 'pre-wrap',
      'the notes keep their lines');

    // Black, then a second tap on it shows the slide again; white likewise.
    for (const colour of ['black', 'white']) {
      await phone.tap('#' + colour);
      const blanked = await waitFor(async () =>
        JSON.parse((await request(port, '/remote/state', key)).body).blank === colour);
      check(blanked, `the ${colour} button blanks the screen ${colour}`);
      check(await waitFor(() => phone.evaluate((c) => document.getElementById(c).getAttribute('aria-pressed') === 'true',
        colour)), `the ${colour} button shows it is on`);
      await phone.tap('#' + colour);
      check(await waitFor(async () => JSON.parse((await request(port, '/remote/state', key)).body).blank === 'none'),
        `a second tap on ${colour} shows the slide again`);
    }

    // The talk's timer: paused, it stands still; resumed, it runs; reset.
    check(/^\d\d:\d\d$/.test(await text(phone, '#timer')), `the timer reads mm:ss (${await text(phone, '#timer')})`);
    const timerState = async () => JSON.parse((await request(port, '/remote/state', key)).body).timer;
    if ((await timerState()).paused || !(await timerState()).started) await phone.tap('#timer-toggle');
    check(await waitFor(async () => (await timerState()).started && !(await timerState()).paused), 'the timer runs');
    check(await waitFor(async () => (await text(phone, '#timer-toggle')) === 'Pause'), 'its button offers "Pause"');
    await phone.tap('#timer-toggle');
    check(await waitFor(async () => (await timerState()).paused), 'a tap on "Pause" pauses the talk\'s timer');
    check(await waitFor(async () => (await text(phone, '#timer-toggle')) === 'Resume'), 'its button offers "Resume"');
    const held = await text(phone, '#timer');
    await sleep(1500);
    check(await text(phone, '#timer') === held, `the paused timer stands at ${held}`);
    await phone.tap('#timer-toggle');
    check(await waitFor(async () => !(await timerState()).paused), 'a tap on "Resume" runs it again');
    check(await waitFor(async () => (await text(phone, '#timer')) !== held, 3000), 'and the phone counts on');
    await sleep(1200);
    const before = (await timerState()).ms;
    await phone.tap('#timer-reset');
    check(await waitFor(async () => (await timerState()).ms < before), 'a tap on "Reset" sets the timer back');
    check(await waitFor(async () => /^00:0[0-2]$/.test(await text(phone, '#timer'))),
      `the phone's timer starts again from 00:00 (${await text(phone, '#timer')})`);

    // The grid: browsing it changes nothing; a tapped thumbnail jumps.
    version = await liveVersion(port);
    await phone.tap('#open-grid');
    check(await waitFor(() => phone.evaluate(() =>
      [...document.querySelectorAll('#thumbs img')].filter((i) => i.src.startsWith('blob:') && i.complete).length === 4)),
    'the grid shows the four thumbnails');
    check(await waitForPicture(phone, '#thumbs li:nth-child(4) button', slideColours[3]), 'the fourth thumbnail is slide 4');
    await phone.screenshot({path: join(buildDir, 'phone-remote-grid.png')});
    await phone.tap('#close-grid');
    await sleep(500);
    check(await liveVersion(port) === version && await text(phone, '#position') === 'Slide 2 of 4',
      'opening and closing the grid changed nothing');
    await phone.tap('#open-grid');
    await phone.tap('#thumbs li:nth-child(4) button');
    check(await waitForPosition(phone, 'Slide 4 of 4'), 'a tapped thumbnail jumps to slide 4');
    check(await waitForColour(live, slideColours[3]) >= 0, 'and the live page follows');
    check(!(await shown(phone, '#grid')), 'the grid closed');
    await phone.tap('#open-grid');
    await phone.tap('#thumbs li:nth-child(1) button');
    check(await waitForPosition(phone, 'Slide 1 of 4') && await waitForColour(live, slideColours[0]) >= 0,
      'a jump back to slide 1');

    // Pages without the key, or with a wrong one, cannot step.
    version = await liveVersion(port);
    const bare = await openPhone(browser, `http://127.0.0.1:${port}/remote`);
    check(await waitFor(async () => (await shown(bare, '#unpaired')) &&
      (await text(bare, '#unpaired')).trim() === 'Not paired. Scan the remote code on the presenter\'s screen.'),
    'without a key the page says it is not paired');
    check(!(await shown(bare, '#remote')) && await bare.locator('button:visible').count() === 0,
      'and offers no controls');
    const bareTry = await postFromPage(bare, '');
    check(bareTry.status === 401 && bareTry.body === '{"error":"not paired"}', `a POST without the key: ${bareTry.status}`);
    await bare.screenshot({path: join(buildDir, 'phone-remote-unpaired.png')});

    const wrongKey = key.replace(/./, (c) => (c === '0' ? '1' : '0'));
    const wrong = await openPhone(browser, `http://127.0.0.1:${port}/remote#key=${wrongKey}`);
    check(await waitFor(() => shown(wrong, '#unpaired')), 'with a wrong key the page says it is not paired');
    check(!(await shown(wrong, '#remote')), 'and offers no controls');
    check(await wrong.evaluate(() => sessionStorage.getItem('kelvane-remote-key')) === null, 'the wrong key is forgotten');
    const wrongTry = await postFromPage(wrong, 'Bearer ' + wrongKey);
    check(wrongTry.status === 401, `a POST with a wrong key: ${wrongTry.status}`);
    await sleep(500);
    check(await liveVersion(port) === version && near(await centrePixel(live), slideColours[0]),
      'the live slide did not move');

    // "New remote code": the phone is unpaired, its taps step no more.
    const forward = await phone.locator('#forward').boundingBox();
    keysToWindow(presenter, 'Join Code', ['n']);
    const renewed = await scanRemoteCode(scratch, scanned);
    check(renewed !== '' && keyOf(renewed) !== key, 'the join window shows a new remote code');
    check(await waitFor(async () => (await shown(phone, '#unpaired')) || (await shown(phone, '#offline'))),
      'the first phone shows "Not paired" or "Not connected"');
    check(await waitFor(() => shown(phone, '#unpaired')), 'and ends on "Not paired"');
    await phone.screenshot({path: join(buildDir, 'phone-remote-renewed.png')});
    await phone.touchscreen.tap(forward.x + forward.width / 2, forward.y + forward.height / 2);
    const oldKeyTry = await request(port, '/remote/command', key, {do: 'next', from: 1});
    check(oldKeyTry.status === 401, `the old key is refused (${oldKeyTry.status})`);
    await sleep(500);
    check(await liveVersion(port) === version, 'the first phone\'s taps no longer step');
    check(await phone.evaluate(() => sessionStorage.getItem('kelvane-remote-key')) === null, 'it forgot the old key');

    if (renewed) {
      const second = await openPhone(browser, onLoopback(renewed));
      check(await waitForPosition(second, 'Slide 1 of 4'), 'a phone with the new code is paired');
      await second.tap('#forward');
      check(await waitForPosition(second, 'Slide 2 of 4') && await waitForColour(live, slideColours[1]) >= 0,
        'and steps the talk');
      // The presenter quits: the phone says at once that it is not connected.
      await presenter.stop();
      check(await waitFor(() => shown(second, '#offline')) && (await text(second, '#offline')) === 'Not connected',
        'with the presenter gone the phone shows "Not connected"');
      await second.screenshot({path: join(buildDir, 'phone-remote-not-connected.png')});
    }
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
    rmSync(scratch, {recursive: true, force: true});
  }
}

await runScenarios(pairedPhone);
