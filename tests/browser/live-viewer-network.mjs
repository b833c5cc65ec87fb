// The live viewer on a poor network, in Debian's chromium against the built
// presenter. On a slowed connection, a step forward and straight back (a
// clicker's overshoot) must leave the page on the slide the presenter is
// on. While pictures cannot be fetched the page keeps the last one and
// asks again at a slowing pace, then shows the presenter's newest slide
// once they can. Judged from rendered pixels.
//
// Environment: see harness.mjs.
import {rmSync} from 'node:fs';
import {join} from 'node:path';
import {
  buildDir, centrePixel, check, near, openViewer, Presenter, programFolder, runScenarios, sleep, slideColours,
  waitForColour,
} from './harness.mjs';

const PICTURE = /\/live\/v\/[^/]+\.jpg$/;

// Picture requests the page makes, from now on.
function watchPictures(page) {
  const seen = {started: [], finished: 0, failed: 0, open: 0};
  page.on('request', (request) => {
    if (!PICTURE.test(request.url())) return;
    seen.started.push(request.url());
    seen.open++;
  });
  page.on('requestfinished', (request) => {
    if (!PICTURE.test(request.url())) return;
    seen.finished++;
    seen.open--;
  });
  page.on('requestfailed', (request) => {
    if (!PICTURE.test(request.url())) return;
    seen.failed++;
    seen.open--;
  });
  return seen;
}

// Waits until no picture request has been open for `quietMs`.
async function settle(seen, quietMs = 1500, deadline = 30000) {
  const start = Date.now();
  let quietSince = Date.now();
  while (Date.now() - start < deadline) {
    if (seen.open > 0) quietSince = Date.now();
    else if (Date.now() - quietSince >= quietMs) return true;
    await sleep(50);
  }
  return false;
}

async function backStepOnSlowNetwork(presenter, browser, port) {
  const page = await openViewer(browser, port, 'desktop');
  check(await waitForColour(page, slideColours[0]) >= 0, 'slow network: the page shows slide 1');
  const seen = watchPictures(page);
  // Each picture now takes over a second to arrive; the page's event stream
  // is slowed alike.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Network.enable');
  await cdp.send('Network.emulateNetworkConditions',
    {offline: false, latency: 600, downloadThroughput: 16 * 1024, uploadThroughput: 16 * 1024});

  presenter.keys(['Right', 'Left'], 40);
  check(await settle(seen), 'slow network: the picture loads come to an end');
  check(seen.started.length >= 1 && seen.finished >= 1,
    `slow network: the page fetched slide 2's picture meanwhile (${seen.started.length} requests)`);
  const shot = join(buildDir, 'live-back-step.png');
  await page.screenshot({path: shot});
  const centre = await centrePixel(page);
  check(near(centre, slideColours[0]),
    `slow network: after Right and Left the page shows slide 1 (centre ${centre}, see ${shot})`);
  // Nothing left to arrive later that could change it.
  await sleep(2000);
  check(near(await centrePixel(page), slideColours[0]), 'slow network: slide 1 stays');
  await page.context().close();
}

async function failingPictures(presenter, browser, port) {
  const page = await openViewer(browser, port, 'desktop');
  check(await waitForColour(page, slideColours[0]) >= 0, 'failing pictures: the page shows slide 1');
  let refused = 0;
  await page.route(PICTURE, (route) => {
    refused++;
    return route.abort('connectionfailed');
  });

  // Two steps while no picture can be fetched; asked for over a few
  // seconds, a page that tried again at once would ask hundreds of times.
  presenter.key('Right');
  await sleep(2500);
  presenter.key('Right');
  await sleep(3500);
  const during = refused;
  check(during >= 3, `failing pictures: the page tried again (${during} times in 6 s)`);
  check(during <= 20, `failing pictures: at a slowing pace, not at once (${during} times in 6 s)`);
  check(near(await centrePixel(page), slideColours[0]), 'failing pictures: the last picture stays');

  // Pictures come through again: the page ends on the newest slide.
  await page.unroute(PICTURE);
  check(await waitForColour(page, slideColours[2]) >= 0, 'failing pictures: the page recovers and shows slide 3');
  await page.screenshot({path: join(buildDir, 'live-recovered.png')});
  await page.context().close();
}

async function poorNetwork(browser) {
  const folder = programFolder('Port=0\nRefresh=3\n');
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  try {
    const {port} = await presenter.address();
    await backStepOnSlowNetwork(presenter, browser, port);
    await failingPictures(presenter, browser, port);
  } finally {
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

await runScenarios(poorNetwork);
