// The presenter's pointer and ink on the live page in a real browser,
// against the built presenter: the marks are drawn through the phone
// remote's commands (its key read off the X screen), and a desktop-sized
// and a phone-sized page (pixel ratio 3) must show the dot and the strokes
// where they were made on the picture, judged from rendered pixels: the
// dot at its place and gone after "point-gone" and after it lingered, a
// pen stroke that stays, undo and clear, a slide's ink again after
// stepping away and back, a slide looked back at with its ink, a page
// opened late, the highlighter's translucent yellow, and a resized window.
// Screenshots go to the build folder.
//
// Environment: see harness.mjs.
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {PNG} from 'pngjs';
import {
  buildDir, check, near, Presenter, programFolder, runScenarios, sleep, slideColours, waitForColour,
  SHOW_DEADLINE_MS, waitFor, keysToWindow, scanRemoteCode, keyOf
} from './harness.mjs';

const PEN = [230, 30, 40];
const POINTER = [255, 40, 40];
const HIGHLIGHTER = [255, 214, 0];
const GREEN = slideColours[1];
const BLUE = slideColours[2];
// The highlighter's yellow at 40% over the green slide.
const HIGHLIGHTED = HIGHLIGHTER.map((c, i) => Math.round(0.4 * c + 0.6 * GREEN[i]));

const views = {
  desktop: {viewport: {width: 1366, height: 768}},
  phone: {viewport: {width: 390, height: 844}, deviceScaleFactor: 3, isMobile: true, hasTouch: true},
};

// The remote's key from its pairing code on the X screen, as a phone
// camera reads it (J opens the join window, R its remote tab).
async function remoteKey(presenter, scratch) {
  presenter.key('j');
  await sleep(300);
  keysToWindow(presenter, 'Join Code', ['r']);
  const url = await scanRemoteCode(scratch);
  if (!url) throw new Error('no remote code on the screen');
  return keyOf(url);
}

class Remote {
  constructor(port, key) {
    this.port = port;
    this.key = key;
  }
  async state() {
    const response = await fetch(`http://127.0.0.1:${this.port}/remote/state`,
      {headers: {Authorization: 'Bearer ' + this.key}});
    return response.json();
  }
  // A command given on the slide on show; its reply's status.
  async send(body) {
    const {slide} = await this.state();
    const response = await fetch(`http://127.0.0.1:${this.port}/remote/command`, {
      method: 'POST',
      headers: {Authorization: 'Bearer ' + this.key, 'Content-Type': 'application/json'},
      body: JSON.stringify({...body, from: slide}),
    });
    await response.text();
    return response.status;
  }
  async stroke(tool, points) {
    const statuses = [await this.send({do: 'ink-begin', tool, points: points.slice(0, 2)})];
    statuses.push(await this.send({do: 'ink-more', points: points.slice(2)}));
    statuses.push(await this.send({do: 'ink-end'}));
    return statuses.every((s) => s === 200);
  }
}

async function openPage(browser, port, kind) {
  const context = await browser.newContext(views[kind]);
  const page = await context.newPage();
  page.kind = kind;
  await page.goto(`http://127.0.0.1:${port}/live`);
  return page;
}

// The picture's own area on the screen in device pixels (object-fit:
// contain leaves bars beside or above it; a pinch zooms the page), worked
// out from the picture element, not from the overlay under test.
function pictureBox(page) {
  return page.evaluate(() => {
    const picture = document.querySelector('img.picture');
    if (!picture || !picture.naturalWidth) return null;
    const r = picture.getBoundingClientRect();
    const scale = Math.min(r.width / picture.naturalWidth, r.height / picture.naturalHeight);
    const w = picture.naturalWidth * scale, h = picture.naturalHeight * scale;
    const v = window.visualViewport, d = window.devicePixelRatio * v.scale;
    return {x: (r.left + (r.width - w) / 2 - v.offsetLeft) * d, y: (r.top + (r.height - h) / 2 - v.offsetTop) * d,
      w: w * d, h: h * d};
  });
}

async function capture(page) {
  return {png: PNG.sync.read(await page.screenshot()), box: await pictureBox(page)};
}

function pixel(png, x, y) {
  const i = (png.width * Math.round(y) + Math.round(x)) * 4;
  return [png.data[i], png.data[i + 1], png.data[i + 2]];
}

// The colour nearest `colour` within a few pixels up and down of the
// point (fx, fy) of the slide (ten-thousandths): a thin line's middle may
// fall between two rows.
function colourAt({png, box}, fx, fy, colour) {
  const x = box.x + (fx / 10000) * box.w, y = box.y + (fy / 10000) * box.h;
  let best = pixel(png, x, y);
  const distance = (c) => Math.max(...c.map((v, i) => Math.abs(v - colour[i])));
  for (let dy = -3; dy <= 3; dy++) {
    const candidate = pixel(png, x, Math.min(png.height - 1, Math.max(0, y + dy)));
    if (distance(candidate) < distance(best)) best = candidate;
  }
  return best;
}

// Whether every one of the points shows `colour` (tolerance as given).
function showsAt(shot, points, colour, tolerance = 24) {
  return points.every(([fx, fy]) => near(colourAt(shot, fx, fy, colour), colour, tolerance));
}

// The pointer's dot: the middle of the pixels in its colour inside the
// picture, in ten-thousandths of the slide; null when there are none.
function dotOf({png, box}) {
  let sx = 0, sy = 0, n = 0;
  for (let y = Math.max(0, Math.ceil(box.y)); y < Math.min(png.height, box.y + box.h); y++) {
    for (let x = Math.max(0, Math.ceil(box.x)); x < Math.min(png.width, box.x + box.w); x++) {
      if (near(pixel(png, x, y), POINTER, 14)) {
        sx += x;
        sy += y;
        n++;
      }
    }
  }
  // A few stray pixels are no dot (the dot is hundreds of pixels).
  if (n < 20) return null;
  return {x: ((sx / n - box.x) / box.w) * 10000, y: ((sy / n - box.y) / box.h) * 10000};
}

async function waitForShot(page, condition) {
  let last = null;
  const ok = await waitFor(async () => {
    last = await capture(page);
    return last.box && condition(last);
  });
  return {ok, shot: last};
}

// The dot within 1% of the slide's width of (x, y).
const dotNear = (x, y) => (shot) => {
  const dot = dotOf(shot);
  return !!dot && Math.abs(dot.x - x) <= 100 && Math.abs(dot.y - y) * (shot.box.h / shot.box.w) <= 100;
};

const LINE = [[2500, 5000], [4000, 5000], [5500, 5000], [7500, 5000]];
const DOWN = [[5000, 2500], [5000, 3500], [5000, 7500]];
const BLUE_LINE = [[3000, 7000], [5000, 7000], [7000, 7000]];

async function talk(browser) {
  const folder = programFolder('Port=0\n');
  const scratch = mkdtempSync(join(tmpdir(), 'kelvane-ink-'));
  // The green slide first: the pen's and the pointer's reds stand out on it.
  const presenter = new Presenter(folder, [join(folder, 'Slide2.jpg')]);
  try {
    const {port} = await presenter.address();
    const pages = await Promise.all([openPage(browser, port, 'desktop'), openPage(browser, port, 'phone')]);
    // Each page is looked at at the same time; the checks print as they end.
    const each = (list, look) => Promise.all(list.map(look));
    await each(pages, async (page) =>
      check(await waitForColour(page, GREEN) >= 0, `${page.kind}: the green slide is shown`));
    const remote = new Remote(port, await remoteKey(presenter, scratch));

    // The pointer: at its place, gone when told, and gone after lingering.
    check(await remote.send({do: 'point', x: 3000, y: 2500}) === 200, 'the remote points');
    await each(pages, async (page) => {
      const {ok, shot} = await waitForShot(page, dotNear(3000, 2500));
      check(ok, `${page.kind}: the dot is at (3000, 2500) within 1% of the slide's width ` +
        `(found at ${JSON.stringify(shot && shot.box && dotOf(shot))})`);
      await page.screenshot({path: join(buildDir, `ink-pointer-${page.kind}.png`)});
    });
    await remote.send({do: 'point', x: 7000, y: 6500});
    await each(pages, async (page) =>
      check((await waitForShot(page, dotNear(7000, 6500))).ok, `${page.kind}: the dot moved to (7000, 6500)`));
    check(await remote.send({do: 'point-gone'}) === 200, 'the pointer leaves the slide');
    await each(pages, async (page) =>
      check((await waitForShot(page, (shot) => !dotOf(shot))).ok, `${page.kind}: the dot is gone after point-gone`));
    // Pointed at anew for each page, so the dot is seen before it lingers out.
    for (const [i, page] of pages.entries()) {
      await remote.send({do: 'point', x: 5000 + 500 * i, y: 5000});
      check((await waitForShot(page, dotNear(5000 + 500 * i, 5000))).ok, `${page.kind}: the dot is back`);
      check((await waitForShot(page, (shot) => !dotOf(shot))).ok, `${page.kind}: the dot goes once it lingered unmoved`);
    }

    // A pen stroke appears where drawn and stays; a second one is undone.
    check(await remote.stroke('pen', LINE.flat()), 'the remote draws a line with the pen');
    await each(pages, async (page) => {
      const {ok, shot} = await waitForShot(page, (s) => showsAt(s, LINE, PEN));
      check(ok, `${page.kind}: the line is drawn in the pen's colour along y = 5000`);
      check(showsAt(shot, [[5000, 3000], [1500, 5000], [8500, 5000]], GREEN),
        `${page.kind}: and nowhere else`);
      await page.screenshot({path: join(buildDir, `ink-pen-${page.kind}.png`)});
    });
    const spoken = await pages[0].evaluate(() => new Promise((resolve) => {
      const read = () => document.getElementById('spoken').textContent;
      if (/has drawings/.test(read())) resolve(read());
      // The slide's own announcement waits a few seconds for its text.
      else new MutationObserver(() => /has drawings/.test(read()) && resolve(read()))
        .observe(document.getElementById('spoken'), {childList: true, characterData: true, subtree: true});
      setTimeout(() => resolve(read()), 6000);
    }));
    check(/Slide \d+ has drawings$/.test(spoken), `a screen reader is told "${spoken}"`);
    check(await pages[0].evaluate(() => document.getElementById('marks').getAttribute('aria-hidden')) === 'true',
      'the marks are hidden from screen readers');

    check(await remote.stroke('pen', DOWN.flat()), 'a second, upright line');
    await each(pages, async (page) =>
      check((await waitForShot(page, (shot) => showsAt(shot, DOWN, PEN))).ok, `${page.kind}: the upright line is drawn`));
    check(await remote.send({do: 'ink-undo'}) === 200, 'undo');
    await each(pages, async (page) => {
      const {ok, shot} = await waitForShot(page, (s) => showsAt(s, [[5000, 3000], [5000, 7500]], GREEN));
      check(ok, `${page.kind}: undo took the upright line away`);
      check(showsAt(shot, LINE, PEN), `${page.kind}: the first line stays`);
    });

    // The window resized: the line stays on its place of the picture.
    await pages[0].setViewportSize({width: 700, height: 900});
    check((await waitForShot(pages[0], (shot) => showsAt(shot, LINE, PEN) &&
      showsAt(shot, [[5000, 3000]], GREEN))).ok, 'desktop resized to 700x900: the line is on the picture where drawn');
    await pages[0].screenshot({path: join(buildDir, 'ink-resized.png')});
    await pages[0].setViewportSize(views.desktop.viewport);

    // The next slide has no ink; drawn on, then back: each keeps its own.
    keysToWindow(presenter, 'Kelvane', ['Right']);
    await each(pages, async (page) => {
      check(await waitForColour(page, BLUE) >= 0, `${page.kind}: the next (blue) slide is shown`);
      check(showsAt(await capture(page), LINE, BLUE), `${page.kind}: without the green slide's line`);
    });
    check(await remote.stroke('pen', BLUE_LINE.flat()), 'a line on the blue slide');
    await each(pages, async (page) =>
      check((await waitForShot(page, (shot) => showsAt(shot, BLUE_LINE, PEN))).ok, `${page.kind}: the blue slide's line`));
    keysToWindow(presenter, 'Kelvane', ['Left']);
    await each(pages, async (page) => {
      check(await waitForColour(page, GREEN) >= 0, `${page.kind}: back on the green slide`);
      const {ok, shot} = await waitForShot(page, (s) => showsAt(s, LINE, PEN));
      check(ok, `${page.kind}: its line is there again`);
      check(showsAt(shot, BLUE_LINE, GREEN), `${page.kind}: and not the blue slide's`);
    });

    // Looking back at the blue slide shows its ink; the pointer is not
    // shown there, only on the presenter's slide.
    const desktop = pages[0];
    await desktop.click('#back');
    check(await waitForColour(desktop, BLUE) >= 0, 'desktop looks back at the blue slide');
    check((await waitForShot(desktop, (shot) => showsAt(shot, BLUE_LINE, PEN))).ok,
      'the slide looked back at shows its line');
    await remote.send({do: 'point', x: 5000, y: 2000});
    check((await waitForShot(pages[1], dotNear(5000, 2000))).ok, 'phone (following): the dot is shown');
    check(!dotOf(await capture(desktop)), 'desktop (looking back): no dot');
    await desktop.screenshot({path: join(buildDir, 'ink-look-back.png')});
    await remote.send({do: 'point-gone'});
    await desktop.click('#live');
    check(await waitForColour(desktop, GREEN) >= 0, 'desktop follows the talk again');
    check((await waitForShot(desktop, (shot) => showsAt(shot, LINE, PEN))).ok, 'with the green slide\'s line');

    // A page opened late shows the ink already drawn.
    const late = await openPage(browser, port, 'desktop');
    late.kind = 'late desktop';
    check(await waitForColour(late, GREEN) >= 0, 'a page opened late shows the green slide');
    check((await waitForShot(late, (shot) => showsAt(shot, LINE, PEN))).ok, 'and its line');
    pages.push(late);

    // Clear takes every stroke away.
    check(await remote.send({do: 'ink-clear'}) === 200, 'clear');
    await each(pages, async (page) =>
      check((await waitForShot(page, (shot) => showsAt(shot, LINE, GREEN))).ok, `${page.kind}: clear took the line away`));

    // The highlighter: translucent yellow, the slide's green showing through.
    const band = [[3000, 3000], [5000, 3000], [7000, 3000]];
    check(await remote.stroke('highlighter', band.flat()), 'the remote marks with the highlighter');
    await each(pages, async (page) => {
      const {ok, shot} = await waitForShot(page, (s) => showsAt(s, band, HIGHLIGHTED, 14));
      check(ok, `${page.kind}: the highlighter shows ${HIGHLIGHTED} over the green ` +
        `(found ${shot && shot.box && colourAt(shot, 5000, 3000, HIGHLIGHTED)})`);
      await page.screenshot({path: join(buildDir, `ink-highlighter-${page.kind.replace(' ', '-')}.png`)});
    });

    // A pinch zooms the phone's page: the marks stay on their places of
    // the picture, at the zoomed size.
    const phone = pages[1];
    const cdp = await phone.context().newCDPSession(phone);
    const box = await phone.locator('img.picture').boundingBox();
    await cdp.send('Input.synthesizePinchGesture',
      {x: box.x + box.width / 2, y: box.y + box.height / 2, scaleFactor: 2.5, relativeSpeed: 3000});
    await cdp.detach();
    check(await phone.evaluate(() => window.visualViewport.scale) > 2, 'the phone\'s page is pinched to 2.5 times');
    await remote.send({do: 'point', x: 5500, y: 4000});
    const zoomed = await waitForShot(phone, (shot) => dotNear(5500, 4000)(shot) &&
      showsAt(shot, [[4500, 3000], [5500, 3000]], HIGHLIGHTED, 14));
    check(zoomed.ok, 'zoomed in: the dot and the highlighter are where they were made, at the zoomed size');
    await phone.screenshot({path: join(buildDir, 'ink-pinched-phone.png')});
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
    rmSync(scratch, {recursive: true, force: true});
  }
}

await runScenarios(talk);
