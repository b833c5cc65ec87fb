// The audience page in a real browser against the built presenter: looking
// back by swipe and keys, a step while looking back, "Live", no way past the
// presenter, a late joiner, the caption's address, the handout, the
// renditions a phone picks, and a confidential talk. Judged from rendered
// pixels; screenshots go to the build folder.
//
// Environment: see harness.mjs.
import {execFileSync} from 'node:child_process';
import {mkdtempSync, readFileSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {PNG} from 'pngjs';
import {
  buildDir, centrePixel, check, near, Presenter, programFolder, runScenarios, sleep, slideColours,
  waitForColour, waitFor
} from './harness.mjs';

const phoneView = (ratio) => ({viewport: {width: 390, height: 844}, deviceScaleFactor: ratio, isMobile: true,
  hasTouch: true});
const desktopView = {viewport: {width: 1366, height: 768}};

// A page in a context of its own; every picture address it asks for is
// collected in `pictures`.
async function openPage(browser, port, options, path = '/live') {
  const context = await browser.newContext({...options, acceptDownloads: true});
  const page = await context.newPage();
  page.pictures = [];
  page.on('request', (request) => {
    const path = new URL(request.url()).pathname;
    if (path.startsWith('/live/v/') && path.endsWith('.jpg')) page.pictures.push(path);
  });
  await page.goto(`http://127.0.0.1:${port}${path}`);
  return page;
}

const text = (page, id) => page.evaluate((id) => document.getElementById(id).textContent, id);
const visible = (page, id) => page.evaluate((id) => {
  const element = document.getElementById(id);
  return !!element && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== 'hidden';
}, id);

// The presenter's steps reach the page: the position reads "N of M shown".
const waitForPosition = (page, wanted) => waitFor(async () => (await text(page, 'position')) === wanted);

// A finger moving sideways across the picture, through DevTools' touch input.
async function swipe(page, dx) {
  const cdp = await page.context().newCDPSession(page);
  const x = dx > 0 ? 60 : 330, y = 420;
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [{x, y}]});
  for (let i = 1; i <= 8; i++)
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [{x: x + (dx * i) / 8, y: y + i}]});
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

async function lookingBack(browser) {
  const folder = programFolder('Port=0\n');
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  try {
    const {port} = await presenter.address();
    // The phone came from another page, so a browser back gesture would have
    // somewhere to go.
    const phone = await openPage(browser, port, phoneView(3), '/live/current');
    await phone.goto(`http://127.0.0.1:${port}/live`);
    const desktop = await openPage(browser, port, desktopView);
    for (const page of [phone, desktop]) check(await waitForColour(page, slideColours[0]) >= 0, 'slide 1 shows');
    check(!(await visible(desktop, 'live')), 'on the live slide there is no "Live" button');

    presenter.keys(['Right', 'Right', 'Right'], 150);
    for (const [page, kind] of [[phone, 'phone'], [desktop, 'desktop']]) {
      check(await waitForPosition(page, '4 of 4 shown'), `${kind} reads "4 of 4 shown"`);
      check(await waitForColour(page, slideColours[3]) >= 0, `${kind} follows to slide 4`);
    }

    // Keys on the desktop: back twice, then no way past the presenter.
    await desktop.keyboard.press('ArrowLeft');
    await desktop.keyboard.press('ArrowLeft');
    check(await waitForColour(desktop, slideColours[1]) >= 0, 'two presses of the left arrow show slide 2');
    check(await text(desktop, 'position') === '2 of 4 shown', 'and say "2 of 4 shown"');
    check(await visible(desktop, 'live'), 'looking back shows the "Live" button');
    for (let i = 0; i < 4; i++) await desktop.keyboard.press('ArrowRight');
    check(await waitForColour(desktop, slideColours[3]) >= 0, 'the right arrow ends on the live slide');
    check(await text(desktop, 'position') === '4 of 4 shown', 'never past the presenter\'s slide');
    check(await desktop.evaluate(() => document.getElementById('forward').disabled), 'the forward button is off');
    check(!(await visible(desktop, 'live')), 'back on the live slide the "Live" button goes');

    // Swipes on the phone: a finger moving right goes back.
    for (let i = 0; i < 3; i++) await swipe(phone, 160);
    check(await waitForColour(phone, slideColours[0]) >= 0, 'three swipes to the right show slide 1');
    check(phone.url().endsWith('/live'), `the swipes stayed on the page (${phone.url()})`);
    await swipe(phone, -160);
    check(await waitForColour(phone, slideColours[1]) >= 0, 'a swipe to the left shows slide 2');

    // The presenter steps while the phone looks back: the view stays, "Live" is marked.
    presenter.key('Left');
    check(await waitForPosition(phone, '2 of 5 shown'), 'the step is counted ("2 of 5 shown")');
    await sleep(500);
    check(near(await centrePixel(phone), slideColours[1]), 'the phone still shows slide 2');
    check(await phone.evaluate(() => document.getElementById('live').classList.contains('fresh')),
      '"Live" is marked: something new came');
    await phone.screenshot({path: join(buildDir, 'audience-phone-looking-back.png')});
    await phone.tap('#live');
    check(await waitForColour(phone, slideColours[2]) >= 0, '"Live" returns to the presenter\'s slide 3');
    check(await text(phone, 'position') === '5 of 5 shown', 'at "5 of 5 shown"');
    await phone.screenshot({path: join(buildDir, 'audience-phone-live.png')});
    await desktop.keyboard.press('ArrowLeft');
    await desktop.screenshot({path: join(buildDir, 'audience-desktop-looking-back.png')});

    // A late joiner sees the current slide and can look back through all of it.
    const late = await openPage(browser, port, desktopView);
    check(await waitForColour(late, slideColours[2]) >= 0, 'a late joiner sees the current slide');
    check(await waitForPosition(late, '5 of 5 shown'), 'and everything shown before');
    // Shown: slides 1, 2, 3, 4, then 3 again; back from the fifth showing.
    for (const [position, slide] of [[4, 4], [3, 3], [2, 2], [1, 1]]) {
      await late.keyboard.press('ArrowLeft');
      check(await waitForPosition(late, `${position} of 5 shown`) &&
        await waitForColour(late, slideColours[slide - 1]) >= 0, `the late joiner looks back to slide ${slide}`);
    }

    // The address in the caption opens the same page.
    const root = await openPage(browser, port, desktopView, '/');
    check(await waitForColour(root, slideColours[2]) >= 0, '"/" shows the live page with the current slide');

    // Renditions by screen: a phone at ratio 3 and at 1, a desktop.
    const phone1 = await openPage(browser, port, phoneView(1));
    check(await waitForColour(phone1, slideColours[2]) >= 0, 'a phone at ratio 1 shows the slide');
    const widthOf = (path) => (/-(\d+)\.jpg$/.exec(path) || [0, 'full'])[1];
    const phone3 = await openPage(browser, port, phoneView(3));
    check(await waitForColour(phone3, slideColours[2]) >= 0, 'a phone at ratio 3 shows the slide');
    check(phone1.pictures.length > 0 && phone1.pictures.every((p) => widthOf(p) === '800'),
      `ratio 1 fetches the 800 pixel rendition (${phone1.pictures.join(' ')})`);
    check(phone3.pictures.length > 0 && phone3.pictures.every((p) => widthOf(p) === '1280'),
      `ratio 3 fetches the 1280 pixel rendition (${phone3.pictures.join(' ')})`);
    check(desktop.pictures.length > 0 && desktop.pictures.every((p) => widthOf(p) === 'full'),
      `the 1366 pixel desktop fetches the full picture (${[...new Set(desktop.pictures.map(widthOf))]})`);

    // The handout: the slides shown so far, once each, in the order first shown.
    const [download] = await Promise.all([desktop.waitForEvent('download'), desktop.click('#download')]);
    const out = mkdtempSync(join(tmpdir(), 'kelvane-handout-'));
    try {
      const pdf = join(out, 'slides.pdf');
      await download.saveAs(pdf);
      check(download.suggestedFilename() === 'slides.pdf', `downloaded as ${download.suggestedFilename()}`);
      let checked = true;
      try {
        execFileSync('qpdf', ['--check', pdf], {stdio: 'ignore'});
      } catch {
        checked = false;
      }
      check(checked, 'the handout passes qpdf --check');
      const pages = Number(execFileSync('qpdf', ['--show-npages', pdf]).toString());
      check(pages === 4, `the handout has one page per slide shown (${pages})`);
      for (let n = 1; n <= Math.min(pages, 4); n++) {
        execFileSync('pdftoppm', ['-png', '-singlefile', '-r', '20', '-f', String(n), '-l', String(n), pdf,
          join(out, 'page')]);
        const png = PNG.sync.read(readFileSync(join(out, 'page.png')));
        const i = (png.width * Math.floor(png.height / 2) + Math.floor(png.width / 2)) * 4;
        const colour = [png.data[i], png.data[i + 1], png.data[i + 2]];
        check(near(colour, slideColours[n - 1]), `handout page ${n} is slide ${n} (${colour})`);
      }
    } finally {
      rmSync(out, {recursive: true, force: true});
    }
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

async function confidentialTalk(browser) {
  const folder = programFolder('Port=0\nLookBack=0\nHandout=0\n');
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  try {
    const {port} = await presenter.address();
    const page = await openPage(browser, port, phoneView(2));
    check(await waitForColour(page, slideColours[0]) >= 0, 'a confidential talk still follows');
    presenter.key('Right');
    check(await waitForColour(page, slideColours[1]) >= 0, 'and its steps');
    for (const id of ['controls', 'back', 'forward', 'download'])
      check(!(await visible(page, id)), `no #${id} on the page`);
    await swipe(page, 160);
    await page.keyboard.press('ArrowLeft');
    await sleep(500);
    check(near(await centrePixel(page), slideColours[1]), 'swipes and keys do not look back');
    const status = await page.evaluate(() => fetch('/live/handout.pdf').then((r) => r.status));
    check(status === 404, `the handout is not found (${status})`);
    await page.screenshot({path: join(buildDir, 'audience-confidential.png')});
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

await runScenarios(lookingBack, confidentialTalk);
