// The audience page's memory in chromium over a long talk. audience-server
// (the program's web server and live hub) publishes talk slides; phone
// pages (390x844, ratio 3) follow or look back. Measured after a garbage
// collection: the JS heap in use (Performance.getMetrics JSHeapUsedSize),
// the DOM nodes alive (Performance.getMetrics Nodes, detached ones
// included), the pictures in the document, and the VmRSS of the page's
// renderer process; at the end of each scenario also after a simulated
// critical memory pressure (which has chromium drop its caches, decoded
// pictures among them).
//
//   paced     joined at 10 versions; 490 more published, each once the
//             page shows the one before (a presenter's usual pace)
//   burst     joined at 10; 490 more published as fast as they are made
//             (a presenter clicking through, or screen capture), so the
//             page is often still loading when the next comes
//   back      joined at 500; stepped back through all of them with the
//             left arrow key, each picture shown before the next press
//   held key  joined at 500; the left arrow key pressed 499 times without
//             waiting (a key held down), then the first picture awaited
//
// And chromium alone, without the audience page, for comparison: a plain
// document (/live/current) shows 300 of the versions' 1280 renditions one
// after another, each a new picture element that replaces the one before,
// given by src, or by srcset and sizes as the page gives it; and the same
// elements never put into the document.
//
// Environment: AUDIENCE_SERVER (the built audience-server).
import {AudienceServer, launchBrowser, phone, processMemory, sleep, waitFor} from './common.mjs';

const serverProgram = process.env.AUDIENCE_SERVER;
if (!serverProgram) {
  console.error('AUDIENCE_SERVER must be set');
  process.exit(2);
}
const MB = 1 << 20;

const shownSource = (page) => page.evaluate(() => {
  const img = document.querySelector('img.picture');
  return img && img.complete && img.naturalWidth > 0 ? img.currentSrc : '';
});
const showing = (page, version) =>
  waitFor(async () => (await shownSource(page)).includes(version), 60000, 'the picture');
const position = (page) => page.evaluate(() => {
  const element = document.getElementById('position');
  return element ? element.textContent : '-';
});

async function rendererMemory(browser) {
  const cdp = await browser.newBrowserCDPSession();
  const {processInfo} = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  const memory = {};
  for (const p of processInfo.filter((info) => info.type === 'renderer')) {
    try {
      memory[p.id] = processMemory(p.id).rss / 1024;
    } catch {
      // gone meanwhile
    }
  }
  return memory;
}

// A phone page; its renderer is found by the memory a marker array adds.
async function openPage(browser, port, path = '/live') {
  const context = await browser.newContext(phone(390, 844, 3));
  const page = await context.newPage();
  await page.goto(`http://127.0.0.1:${port}${path}`);
  const before = await rendererMemory(browser);
  await page.evaluate(() => { window.marker = new Uint8Array(200 << 20).fill(1); });
  const after = await rendererMemory(browser);
  await page.evaluate(() => { delete window.marker; });
  const grown = Object.keys(after).filter((pid) => after[pid] - (before[pid] || 0) > 150);
  page.rendererPid = grown.length === 1 ? Number(grown[0]) : 0;
  if (!page.rendererPid) console.log('(the page\'s renderer could not be told apart: its VmRSS is not shown)');
  page.cdp = await context.newCDPSession(page);
  await page.cdp.send('HeapProfiler.enable');
  await page.cdp.send('Performance.enable');
  return page;
}

// `pressure`: after reading, a critical memory pressure notice, and the
// renderer's VmRSS again (only at a scenario's end: chromium keeps decoded
// pictures until it is short of memory, and a notice on the way would hide
// that).
async function measure(page, label, pressure = false) {
  await page.cdp.send('HeapProfiler.collectGarbage');
  const {metrics} = await page.cdp.send('Performance.getMetrics');
  const metric = (name) => (metrics.find((m) => m.name === name) || {value: NaN}).value;
  const images = await page.evaluate(() => document.images.length);
  const rss = () => (page.rendererPid ? processMemory(page.rendererPid).rss / 1024 : NaN);
  const before = rss();
  let after = '';
  if (pressure) {
    await page.cdp.send('Memory.simulatePressureNotification', {level: 'critical'});
    await sleep(1000);
    after = `${rss().toFixed(0)} MB`;
  }
  console.log(`| ${label} | ${await position(page)} | ${(metric('JSHeapUsedSize') / MB).toFixed(2)} MB | ` +
    `${metric('Nodes')} | ${images} | ${before.toFixed(0)} MB | ${after} |`);
}

// Each scenario in a browser of its own: a memory pressure notice changes
// how much chromium keeps afterwards, in other pages too.
async function inBrowser(scenario) {
  const browser = await launchBrowser();
  try {
    return await scenario(browser);
  } finally {
    await browser.close();
  }
}

// A page that joined at 10 versions while 490 more are published: `paced`
// waits for each picture before the next publish, a burst publishes 70 at
// a time.
async function following(browser, talk, paced) {
  const name = paced ? 'paced' : 'burst';
  const page = await openPage(browser, talk.port);
  await showing(page, await talk.newest());
  await measure(page, `${name}: joined at 10`);
  const step = paced ? 1 : 70;
  for (let n = 10; n < 500; n += step) {
    const next = Math.min(n + step, 500);
    await talk.server.ask(`talk ${next - n}`);
    await showing(page, await talk.newest());
    await waitFor(async () => (await position(page)) === `${next} of ${next} shown`, 30000, 'the count');
    if (next % 100 === 0 || !paced) await measure(page, `${name}: ${next} published`, next === 500);
  }
}

// A page that joined at 500 steps back to the first: each picture shown
// before the next press, or all presses at once. Returns the seconds the
// steps took (less the final measurement's pause).
async function steppingBack(browser, talk, shown, waiting) {
  const name = waiting ? 'back' : 'held key';
  const page = await openPage(browser, talk.port);
  await showing(page, shown.at(-1));
  await measure(page, `${name}: joined at 500`);
  const start = Date.now();
  for (let i = shown.length - 2; i >= 0; i--) {
    await page.keyboard.press('ArrowLeft');
    if (!waiting) continue;
    await showing(page, shown[i]);
    if (i % 100 === 0 && i > 0) await measure(page, `${name}: stepped to ${i + 1}`);
  }
  await showing(page, shown[0]);
  const seconds = (Date.now() - start) / 1000;
  await measure(page, `${name}: at 1`, true);
  return seconds;
}

// Chromium alone: a plain document shows 300 of the versions' 1280
// renditions, each a new picture element replacing the last, or never put
// into the document.
async function plainDocument(browser, talk, shown, way) {
  const page = await openPage(browser, talk.port, '/live/current');
  await measure(page, `chromium alone, ${way}: before`);
  await page.evaluate(async ([way, versions]) => {
    for (const version of versions) {
      const img = new Image();
      img.style.width = '100%';
      const address = `/live/v/${version}-1280.jpg`;
      if (way.startsWith('srcset')) {
        img.sizes = '100vw';
        img.srcset = `/live/v/${version}-800.jpg 800w, ${address} 1280w, /live/v/${version}.jpg 1920w`;
      }
      img.src = address;
      await img.decode();
      if (way.includes('never')) continue;
      const old = document.querySelector('img');
      if (old) old.replaceWith(img);
      else document.body.appendChild(img);
    }
  }, [way, shown.slice(0, 300)]);
  await measure(page, `chromium alone, ${way}: 300 shown`, true);
}

const servers = [];
async function startServer() {
  const server = new AudienceServer(serverProgram, ['--length', '500']);
  servers.push(server);
  const port = await server.port();
  await server.ask('talk 10');
  const history = () => fetch(`http://127.0.0.1:${port}/live/history`).then((r) => r.json());
  return {server, port, history, newest: async () => (await history()).shown.at(-1)};
}

try {
  console.log('| page | position | JS heap used | DOM nodes | pictures in document | renderer VmRSS | ' +
    'after memory pressure |');
  console.log('|---|---|---|---|---|---|---|');
  // Paced, then back and held key on the same 500 versions.
  const talk = await startServer();
  await inBrowser((browser) => following(browser, talk, true));
  const burstTalk = await startServer();
  await inBrowser((browser) => following(browser, burstTalk, false));
  const shown = (await talk.history()).shown;
  const seconds = await inBrowser((browser) => steppingBack(browser, talk, shown, true));
  await inBrowser((browser) => steppingBack(browser, talk, shown, false));
  for (const way of ['src', 'srcset', 'srcset, never inserted'])
    await inBrowser((browser) => plainDocument(browser, talk, shown, way));
  console.log(`\n499 steps back, each shown before the next: ${(1000 * seconds / 499).toFixed(0)} ms a step ` +
    '(each 1280 rendition made by the server on first request).');
} finally {
  for (const server of servers) await server.stop();
}
