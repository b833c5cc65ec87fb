// Pointing and drawing from the phone remote in a real browser against the
// built presenter, on 4:3 slides the phone shows letterboxed in its 16:9
// frame: in pen mode a finger dragged across the picture draws a stroke
// in the talk where the finger went (read back from the live viewer's and
// the remote's ink addresses), shown on the phone as it is drawn and after
// (pixels of the pen's colour in screenshots), and never steps the slide;
// a highlighter stroke whose points pile up while the talk is slow to
// answer goes in bodies under the server's limit; undo and clear; ink
// drawn elsewhere shows on the phone; the pointer follows a held finger
// (read from the live viewer's event stream) and goes when it lifts.
//
// Environment: see harness.mjs.
import {execFileSync} from 'node:child_process';
import http from 'node:http';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {PNG} from 'pngjs';
import {
  buildDir, check, near, Presenter, programFolder, runScenarios, sleep, SHOW_DEADLINE_MS, waitFor,
  keysToWindow, scanRemoteCode, request
} from './harness.mjs';

const phoneView = {viewport: {width: 390, height: 844}, deviceScaleFactor: 2, isMobile: true, hasTouch: true};
const SCALE = 10000;
// Within 1% of the slide's width.
const TOLERANCE = SCALE / 100;
const PEN = [230, 30, 40];
// 4:3 slides, so the phone's 16:9 frame shows bars beside them.
const SLIDES = [[250, 250, 250], [32, 160, 64], [40, 64, 200], [120, 120, 120]];

// The whole ink's text as strokes: {id, tool, points: [[x, y], ...]}.
function strokesOf(text) {
  const rest = text.trim().replace(/^=/, '').trim();
  if (!rest) return [];
  return rest.split('|').map((part) => {
    const [id, tool, ...numbers] = part.trim().split(/\s+/);
    const points = [];
    for (let i = 0; i + 1 < numbers.length; i += 2) points.push([Number(numbers[i]), Number(numbers[i + 1])]);
    return {id: Number(id), tool, points};
  });
}

// The ink on the slide on show, as the audience reads it and as the phone does.
async function talkInk(port, key) {
  const version = JSON.parse((await request(port, '/live/current')).body).version;
  const live = await request(port, `/live/ink/${version}`);
  const remote = await request(port, '/remote/ink', key);
  return {live: live.body, remote: remote.body, strokes: strokesOf(live.body)};
}

// The picture of the current slide as the phone shows it (4:3 inside the
// frame), in CSS pixels of the page.
async function pictureBox(page) {
  const rect = await page.evaluate(() => {
    const r = document.querySelector('#current img').getBoundingClientRect();
    return {x: r.x, y: r.y, width: r.width, height: r.height};
  });
  const scale = Math.min(rect.width / 4, rect.height / 3);
  const width = 4 * scale, height = 3 * scale;
  return {x: rect.x + (rect.width - width) / 2, y: rect.y + (rect.height - height) / 2, width, height};
}

const at = (box, [fx, fy]) => ({x: box.x + fx * box.width, y: box.y + fy * box.height});

// A finger put on the picture at `from`, moved in `steps` to `to`; lifted
// unless `hold`. Returns the DevTools session (to lift the finger later).
async function drag(page, box, from, to, steps, {hold = false} = {}) {
  const cdp = await page.context().newCDPSession(page);
  const start = at(box, from);
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: [start]});
  for (let i = 1; i <= steps; i++) {
    const f = [from[0] + ((to[0] - from[0]) * i) / steps, from[1] + ((to[1] - from[1]) * i) / steps];
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: [at(box, f)]});
  }
  if (!hold) {
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
    await cdp.detach();
  }
  return cdp;
}

async function lift(cdp) {
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

// The colour of the screenshot at a place on the slide (CSS pixels of the
// picture box), and the share of pixels of `colour` in a small square there.
async function colourAt(page, box, place, colour) {
  const png = PNG.sync.read(await page.screenshot());
  const ratio = png.width / phoneView.viewport.width;
  const {x, y} = at(box, place);
  const cx = Math.round(x * ratio), cy = Math.round(y * ratio);
  let matching = 0;
  for (let dy = -3; dy <= 3; dy++) {
    for (let dx = -3; dx <= 3; dx++) {
      const i = (png.width * (cy + dy) + cx + dx) * 4;
      if (near([png.data[i], png.data[i + 1], png.data[i + 2]], colour, 30)) matching++;
    }
  }
  return matching;
}

const pressed = (page) => page.evaluate(() =>
  ['mode-point', 'mode-pen', 'mode-highlighter'].filter((id) => document.getElementById(id).getAttribute('aria-pressed') === 'true'));

// The live viewer's event stream read as bytes: each pointer notice, in order.
function pointerStream(port) {
  const seen = [];
  const req = http.get({host: '127.0.0.1', port, path: '/live/events', headers: {Accept: 'text/event-stream'}}, (res) => {
    let buffer = '';
    res.setEncoding('utf8');
    res.on('data', (part) => {
      buffer += part;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const block = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        if (/^event: pointer$/m.test(block)) seen.push(/^data: (.*)$/m.exec(block)[1]);
      }
    });
  });
  req.on('error', () => {});
  return {seen, close: () => req.destroy()};
}

function closeTo([x, y], [fx, fy]) {
  return Math.abs(x - fx * SCALE) <= TOLERANCE && Math.abs(y - fy * SCALE) <= TOLERANCE;
}

async function drawingPhone(browser) {
  const folder = programFolder('Port=0\n');
  SLIDES.forEach(([r, g, b], i) => {
    execFileSync('convert', ['-size', '1024x768', `xc:rgb(${r},${g},${b})`, '-quality', '92', join(folder, `Slide${i + 1}.jpg`)]);
  });
  const scratch = mkdtempSync(join(tmpdir(), 'kelvane-ink-'));
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  const pointers = {close() {}};
  try {
    const {port} = await presenter.address();
    presenter.key('j');
    await sleep(300);
    keysToWindow(presenter, 'Join Code', ['r']);
    const scanned = await scanRemoteCode(scratch);
    check(/\/remote#key=[0-9a-f]{32}$/.test(scanned), `the remote code reads ${scanned}`);
    if (!scanned) return;
    const parsed = new URL(scanned);
    const key = parsed.hash.replace(/^#key=/, '');

    const context = await browser.newContext(phoneView);
    const phone = await context.newPage();
    // Every command body the phone sends, and how the talk answered it.
    const bodies = [];
    phone.on('request', (r) => {
      if (r.url().endsWith('/remote/command')) bodies.push(r.postData() || '');
    });
    await phone.goto(`http://127.0.0.1:${parsed.port}/remote#key=${key}`);
    check(await waitFor(async () => (await phone.textContent('#position')) === 'Slide 1 of 4'), 'the phone is paired');
    check(await waitFor(() => phone.evaluate(() => {
      const image = document.querySelector('#current img');
      return !!image && image.complete && image.naturalWidth > 0;
    })), 'the phone shows the current slide');

    // Pen mode: the slide takes the width, the button shows it is on.
    await phone.tap('#mode-pen');
    check((await pressed(phone)).join() === 'mode-pen', 'the pen button is pressed, and only it');
    check(await waitFor(() => phone.evaluate(() => getComputedStyle(document.getElementById('next')).display === 'none')),
      'while drawing the next slide gives the current one room');
    await sleep(200);
    let box = await pictureBox(phone);
    const frame = await phone.locator('#current').boundingBox();
    check(box.width < frame.width - 20, `the 4:3 slide is shown with bars beside it (${box.width.toFixed(0)} of ${frame.width.toFixed(0)} px)`);

    // A finger dragged mostly sideways: a stroke, not a swipe. Shown on the
    // phone while the finger is still down.
    const from = [0.15, 0.3], to = [0.75, 0.6];
    const finger = await drag(phone, box, from, to, 24, {hold: true});
    const middle = [(from[0] + to[0]) / 2, (from[1] + to[1]) / 2];
    check(await waitFor(async () => (await colourAt(phone, box, middle, PEN)) > 0, 3000),
      'the stroke shows in the pen\'s colour at once, the finger still down');
    await lift(finger);
    let ink = null;
    check(await waitFor(async () => {
      ink = await talkInk(port, key);
      return ink.strokes.length === 1 && closeTo(ink.strokes[0].points.at(-1), to);
    }), `the talk holds the stroke (${ink && ink.live.slice(0, 80)})`);
    const stroke = ink.strokes[0];
    check(stroke.tool === 'p', 'drawn with the pen');
    check(closeTo(stroke.points[0], from), `it begins where the finger went down (${stroke.points[0]})`);
    check(closeTo(stroke.points.at(-1), to), `it ends where the finger lifted (${stroke.points.at(-1)})`);
    check(stroke.points.every(([x, y]) => {
      const t = (x / SCALE - from[0]) / (to[0] - from[0]);
      return t >= -0.01 && t <= 1.01 && Math.abs(y / SCALE - (from[1] + t * (to[1] - from[1]))) * SCALE <= TOLERANCE;
    }), `every point lies on the finger's path (${stroke.points.length} points)`);
    check(ink.remote === ink.live, 'the phone reads the same ink as the audience');
    const state = JSON.parse((await request(port, '/remote/state', key)).body);
    check(state.slide === 1 && (await phone.textContent('#position')) === 'Slide 1 of 4', 'the drag did not step the slide');
    await sleep(300);
    box = await pictureBox(phone);
    check(await colourAt(phone, box, middle, PEN) >= 9, 'after the lift the stroke stays, in the pen\'s colour');
    check(await colourAt(phone, box, [0.5, 0.85], SLIDES[0]) === 49, 'away from it the slide shows as it is');
    await phone.screenshot({path: join(buildDir, 'phone-ink-pen.png')});

    // The highlighter, while the talk has not yet answered the stroke's
    // beginning: every point of the drag gathers meanwhile, and goes in
    // bodies under 1024 bytes once it has.
    await phone.tap('#mode-highlighter');
    check((await pressed(phone)).join() === 'mode-highlighter', 'the highlighter button is pressed, and only it');
    let release = () => {};
    const answered = new Promise((resolve) => { release = resolve; });
    let gated = false;
    await phone.route('**/remote/command', async (route) => {
      if (!gated && (route.request().postData() || '').includes('"ink-begin"')) {
        gated = true;
        await answered;
      }
      await route.continue();
    });
    bodies.length = 0;
    await drag(phone, box, [0.05, 0.8], [0.95, 0.75], 180);
    check(bodies.length === 1, `while the beginning is unanswered nothing else goes (${bodies.length} sent)`);
    release();
    // Sent in order, one at a time: once the end goes, the talk has every point.
    check(await waitFor(async () => bodies.some((b) => b.includes('"ink-end"'))), 'the lift ends the stroke');
    check(await waitFor(async () => (await talkInk(port, key)).strokes.length === 2), 'a second stroke');
    await phone.unroute('**/remote/command');
    ink = await talkInk(port, key);
    const second = ink.strokes[1];
    check(second.tool === 'h', 'drawn with the highlighter');
    check(closeTo(second.points[0], [0.05, 0.8]) && closeTo(second.points.at(-1), [0.95, 0.75]),
      `from where the finger went down to where it lifted (${second.points[0]} ... ${second.points.at(-1)})`);
    check(second.points.length >= 150, `none of its points lost (${second.points.length})`);
    const sizes = bodies.map((b) => Buffer.byteLength(b));
    check(Math.max(...sizes) < 1024, `the stroke went in ${sizes.length} bodies, the largest ${Math.max(...sizes)} bytes`);
    const more = bodies.filter((b) => b.includes('"ink-more"')).map((b) => JSON.parse(b).points.length / 2);
    check(more.length >= 3 && more.reduce((a, b) => a + b, 0) >= 170,
      `the ${more.reduce((a, b) => a + b, 0)} points gathered meanwhile were split into ${more.length} bodies (${more.join(', ')} points)`);
    check(bodies.at(-1).includes('"ink-end"'), 'the end went last');

    // Undo takes the highlighter's stroke back; clear takes the rest.
    await phone.tap('#ink-undo');
    check(await waitFor(async () => (await talkInk(port, key)).strokes.map((s) => s.tool).join() === 'p'),
      'undo takes the last stroke back');
    check(await waitFor(() => phone.evaluate(() => document.querySelectorAll('#slide-ink polyline').length === 1)),
      'and the phone shows one stroke');
    await phone.tap('#ink-clear');
    check(await waitFor(async () => (await talkInk(port, key)).live === '='), 'clear leaves the slide without ink');
    check(await waitFor(async () => (await phone.evaluate(() =>
      document.querySelectorAll('#slide-ink polyline, #own-ink polyline').length)) === 0 &&
      (await colourAt(phone, box, middle, PEN)) === 0), 'and the phone shows none');

    // Ink drawn elsewhere (the console, another phone's command) shows too.
    await request(port, '/remote/command', key, {do: 'ink-begin', tool: 'pen', points: [2000, 2000, 8000, 2000], from: 1});
    await request(port, '/remote/command', key, {do: 'ink-end', from: 1});
    check(await waitFor(async () => (await colourAt(phone, box, [0.5, 0.2], PEN)) >= 9),
      'a stroke drawn elsewhere shows on the phone where it is on the slide');

    // The pointer: held on the slide it follows the finger; lifted, it goes.
    const stream = pointerStream(port);
    pointers.close = stream.close;
    await phone.tap('#mode-point');
    check((await pressed(phone)).join() === 'mode-point', 'the pointer button is pressed, and only it');
    const held = await drag(phone, box, [0.3, 0.7], [0.6, 0.4], 12, {hold: true});
    check(await waitFor(async () => {
      const last = stream.seen.at(-1);
      return !!last && last !== '-' && closeTo(last.split(' ').map(Number), [0.6, 0.4]);
    }), `the talk's pointer follows the finger (${stream.seen.slice(-3).join(' / ')})`);
    check((await talkInk(port, key)).strokes.length === 1, 'pointing draws nothing');
    await phone.screenshot({path: join(buildDir, 'phone-ink-pointer.png')});
    await lift(held);
    check(await waitFor(() => stream.seen.at(-1) === '-'), 'the pointer goes when the finger lifts');

    // Pressed again, the mode is off and a swipe steps once more.
    await phone.tap('#mode-point');
    check((await pressed(phone)).length === 0, 'a second tap on the pointer button turns it off');
    await drag(phone, box, [0.8, 0.5], [0.3, 0.5], 8);
    check(await waitFor(async () => (await phone.textContent('#position')) === 'Slide 2 of 4'),
      'with no mode on a swipe steps again');
    check(await waitFor(async () => (await request(port, '/remote/ink', key)).body === '='),
      'the next slide has its own (empty) ink');

    // The phone turned on its side: the picture is laid out anew, and a
    // stroke lands where the finger went.
    await phone.setViewportSize({width: 844, height: 390});
    await phone.tap('#mode-pen');
    check(await waitFor(() => phone.evaluate(() => {
      const image = document.querySelector('#current img');
      return !!image && image.complete && image.naturalWidth > 0;
    })), 'on its side the phone shows slide 2');
    await sleep(300);
    box = await pictureBox(phone);
    const steps = await phone.locator('#steps').boundingBox();
    check(box.y >= 0 && box.y + box.height <= steps.y + 1,
      `the whole slide is in view above the step buttons (${(box.y + box.height).toFixed(0)} <= ${steps.y.toFixed(0)})`);
    await drag(phone, box, [0.2, 0.2], [0.8, 0.8], 16);
    check(await waitFor(async () => {
      const strokes = (await talkInk(port, key)).strokes;
      return strokes.length === 1 && closeTo(strokes[0].points[0], [0.2, 0.2]) && closeTo(strokes[0].points.at(-1), [0.8, 0.8]);
    }), 'on its side a stroke lands where the finger went');
    const sideways = PNG.sync.read(await phone.screenshot({path: join(buildDir, 'phone-ink-landscape.png')}));
    const ratio = sideways.width / 844;
    const centre = at(box, [0.5, 0.5]);
    const i = (sideways.width * Math.round(centre.y * ratio) + Math.round(centre.x * ratio)) * 4;
    check(near([sideways.data[i], sideways.data[i + 1], sideways.data[i + 2]], PEN, 30),
      `and shows there in the pen's colour (${[sideways.data[i], sideways.data[i + 1], sideways.data[i + 2]]})`);
    await context.close();
  } finally {
    pointers.close();
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
    rmSync(scratch, {recursive: true, force: true});
  }
}

await runScenarios(drawingPhone);
