// Bytes a phone downloads per slide change, and what it shows.
//
// The built presenter runs on ten talk slides (make-talk-slides) in a
// folder of its own. Phones open the audience page in chromium, each view
// four times, the pages differing only in the picture they are given for
// each address they ask for:
//   served    the page as it is: it picks a rendition by srcset;
//   full      every rendition asked for is answered with the version's own
//             picture, as the page fetched before it offered renditions;
//   source    every picture is the presenter's slide file the version was
//             made from: the reference for what the phone could show;
//   filtered  every rendition is made here from the version by a centred
//             tent filter (ImageMagick -filter Triangle) and encoded like
//             the presenter's (cjpeg quality 85, full colour): what another
//             reduction would show at the same size.
// The presenter is stepped through the slides with its arrow key; after
// each step every page must show the new version. Counted: the /live/v/
// responses the served and full pages received (body and header bytes, as
// the browser accounts them). Compared: screenshots of the picture area,
// and on the last slide after a pinch to 4x over its smallest text.
//
// Environment: KELVANE_PROGRAM (the built kelvane), MAKE_TALK_SLIDES,
// AUDIENCE_OUT (screenshots and results go to AUDIENCE_OUT/phone), DISPLAY.
import {execFileSync} from 'node:child_process';
import {mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {compare, kb, launchBrowser, phone, PNG, Presenter, sleep, waitFor} from './common.mjs';

const program = process.env.KELVANE_PROGRAM;
const maker = process.env.MAKE_TALK_SLIDES;
const out = join(process.env.AUDIENCE_OUT || '.', 'phone');
if (!program || !maker || !process.env.DISPLAY) {
  console.error('KELVANE_PROGRAM, MAKE_TALK_SLIDES and DISPLAY must be set');
  process.exit(2);
}
mkdirSync(out, {recursive: true});

const SLIDES = 10;
const views = [
  {name: 'portrait 390x844, ratio 3', key: 'p3', options: phone(390, 844, 3)},
  {name: 'portrait 390x844, ratio 1', key: 'p1', options: phone(390, 844, 1)},
  {name: 'landscape 844x390, ratio 3', key: 'l3', options: phone(844, 390, 3)},
  {name: 'landscape 844x390, ratio 1', key: 'l1', options: phone(844, 390, 1)},
];
const GIVENS = ['served', 'full', 'source', 'filtered'];
// Areas of the slides (1920x1080 coordinates) with their smallest text,
// cropped from the screenshots for looking at.
const crops = [
  {slide: 10, name: 'references-16px', x: 130, y: 615, width: 1040, height: 160},
  {slide: 7, name: 'chart-ticks-16px', x: 130, y: 820, width: 900, height: 110},
  {slide: 3, name: 'code-28px', x: 140, y: 265, width: 1000, height: 250},
  {slide: 4, name: 'bars-legend-16px', x: 1420, y: 300, width: 380, height: 430},
];
const references = crops[0];

const picturePath = /^\/live\/v\/([0-9a-f]+)(?:-(\d+))?\.jpg$/;

// A page in a context of its own, given pictures by `answer(version,
// width)` (width 0: the version itself) unless it is null: the bytes, or
// an address to fetch instead.
async function openPage(browser, port, options, answer) {
  const context = await browser.newContext(options);
  if (answer)
    await context.route(/\/live\/v\/[0-9a-f]+(-\d+)?\.jpg$/, async (route) => {
      const match = picturePath.exec(new URL(route.request().url()).pathname);
      const body = await answer(match[1], match[2] ? Number(match[2]) : 0);
      if (typeof body === 'string') await route.continue({url: body});
      else await route.fulfill({status: 200, contentType: 'image/jpeg', body});
    });
  const page = await context.newPage();
  page.fetched = [];
  page.failed = 0;
  page.on('requestfinished', async (request) => {
    const match = picturePath.exec(new URL(request.url()).pathname);
    if (!match) return;
    const sizes = await request.sizes();
    page.fetched.push({version: match[1], asked: match[2] ? Number(match[2]) : 'full',
      body: sizes.responseBodySize, headers: sizes.responseHeadersSize});
  });
  page.on('requestfailed', (request) => {
    if (picturePath.test(new URL(request.url()).pathname)) page.failed++;
  });
  await page.goto(`http://127.0.0.1:${port}/live`);
  return page;
}

const shownPicture = (page) => page.evaluate(() => {
  const img = document.querySelector('img.picture');
  return img && img.complete && img.naturalWidth > 0 ? img.currentSrc : null;
});

// The picture's area on screen (object-fit: contain), inside whole CSS pixels.
const pictureClip = (page) => page.evaluate(() => {
  const img = document.querySelector('img.picture');
  const r = img.getBoundingClientRect();
  const scale = Math.min(r.width / img.naturalWidth, r.height / img.naturalHeight);
  const w = img.naturalWidth * scale, h = img.naturalHeight * scale;
  const x = r.x + (r.width - w) / 2, y = r.y + (r.height - h) / 2;
  const x0 = Math.ceil(x), y0 = Math.ceil(y);
  return {x: x0, y: y0, width: Math.floor(x + w) - x0, height: Math.floor(y + h) - y0};
});

function cropPng(png, x, y, width, height) {
  const crop = new PNG({width, height});
  PNG.bitblt(png, crop, x, y, width, height, 0, 0);
  return PNG.sync.write(crop);
}

// A slide area (1920x1080 coordinates) cut from a screenshot of the clip.
function cropSlideArea(buffer, box) {
  const png = PNG.sync.read(buffer);
  const sx = png.width / 1920, sy = png.height / 1080;
  const x = Math.round(box.x * sx), y = Math.round(box.y * sy);
  return cropPng(png, x, y, Math.min(png.width - x, Math.round(box.width * sx)),
    Math.min(png.height - y, Math.round(box.height * sy)));
}

// The pictures in GIVENS order, each alone and stacked (red lines between),
// enlarged `enlarge` times without smoothing.
function writeCrops(base, pngs, enlarge = 4) {
  const names = GIVENS.map((given) => `${base}-${given}.png`);
  pngs.forEach((png, i) => writeFileSync(names[i], png));
  execFileSync('convert', [...names, '-background', 'red', '-splice', '0x2', '-append', '+repage', '-filter', 'point',
    '-resize', `${enlarge * 100}%`, '+repage', `${base}-compare.png`]);
}

const mean = (list) => list.reduce((a, b) => a + b, 0) / list.length;

async function main() {
  const folder = mkdtempSync(join(tmpdir(), 'kelvane-audience-'));
  execFileSync(maker, [folder, String(SLIDES)], {stdio: ['ignore', 'ignore', 'ignore']});
  writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\nPort=0\n');
  const presenter = new Presenter(program, folder, [join(folder, 'Slide1.jpg')], {XDG_RUNTIME_DIR: folder});
  const browser = await launchBrowser();
  try {
    const port = await presenter.port();
    const base = `http://127.0.0.1:${port}`;
    const history = () => fetch(`${base}/live/history`).then((r) => r.json());
    const bytesOf = (path) => fetch(base + path).then((r) => r.arrayBuffer()).then((b) => Buffer.from(b));
    const filteredSizes = new Map();
    const answers = {
      served: null,
      full: (version) => `${base}/live/v/${version}.jpg`,
      source: async (version) => {
        let index = -1;
        await waitFor(async () => (index = (await history()).shown.indexOf(version)) >= 0, 30000, 'the version');
        return readFileSync(join(folder, `Slide${index + 1}.jpg`));
      },
      filtered: async (version, width) => {
        if (!width) return `${base}/live/v/${version}.jpg`;
        const full = await bytesOf(`/live/v/${version}.jpg`);
        const ppm = execFileSync('convert', ['jpeg:-', '-filter', 'Triangle', '-resize', `${width}x${width * 9 / 16}!`,
          'ppm:-'], {input: full, maxBuffer: 1 << 26});
        const jpeg = execFileSync('cjpeg', ['-quality', '85', '-sample', '1x1'], {input: ppm, maxBuffer: 1 << 26});
        filteredSizes.set(`${version}-${width}`, jpeg.length);
        return jpeg;
      },
    };
    for (const view of views) {
      view.pages = {};
      for (const given of GIVENS) view.pages[given] = await openPage(browser, port, view.options, answers[given]);
      view.slides = [];
    }
    const pages = views.flatMap((view) => Object.values(view.pages));

    const versions = [];
    for (let k = 0; k < SLIDES; k++) {
      if (k > 0) presenter.keys(['Right']);
      await waitFor(async () => (await history()).shown.length === k + 1, 30000, `slide ${k + 1} published`);
      const version = (await history()).shown[k];
      versions.push(version);
      for (const page of pages)
        await waitFor(async () => ((await shownPicture(page)) || '').includes(version), 30000, `slide ${k + 1} shown`);
      await sleep(300);  // the last response's accounting arrives
      for (const view of views) {
        const clip = await pictureClip(view.pages.served);
        const shots = [];
        for (const given of GIVENS) {
          shots.push(await view.pages[given].screenshot({clip}));
          writeFileSync(join(out, `${view.key}-slide${k + 1}-${given}.png`), shots.at(-1));
        }
        for (const crop of crops.filter((c) => c.slide === k + 1))
          writeCrops(join(out, `${view.key}-${crop.name}`), shots.map((shot) => cropSlideArea(shot, crop)));
        view.slides.push({clip, servedFull: compare(shots[0], shots[1]), fullSource: compare(shots[1], shots[2]),
          servedSource: compare(shots[0], shots[2]), filteredSource: compare(shots[3], shots[2])});
      }
    }

    // Pinched to 4x over the last slide's references, as a viewer reads
    // small print. Each page's pinch ends at its own offset; the crops are
    // taken at the same slide area of each.
    for (const view of views) {
      const clip = view.slides[SLIDES - 1].clip;
      const ratio = view.options.deviceScaleFactor;
      const toCss = (sx, sy) => ({x: clip.x + (sx / 1920) * clip.width, y: clip.y + (sy / 1080) * clip.height});
      const point = toCss(references.x + 250, references.y + references.height / 2);
      const zoomed = [];
      for (const given of GIVENS) {
        const page = view.pages[given];
        const fetched = page.fetched.length;
        const cdp = await page.context().newCDPSession(page);
        await cdp.send('Input.synthesizePinchGesture', {...point, scaleFactor: 4, relativeSpeed: 300,
          gestureSourceType: 'mouse'});
        await cdp.detach();
        await sleep(500);
        const viewport = await page.evaluate(() => ({scale: visualViewport.scale, left: visualViewport.offsetLeft,
          top: visualViewport.offsetTop}));
        zoomed.push({png: PNG.sync.read(await page.screenshot()), viewport});
        if (page.fetched.length !== fetched) view.zoomFetched = true;
      }
      // The references' area in each screenshot, cut to what all of them show.
      const areas = zoomed.map(({png, viewport}) => {
        const topLeft = toCss(references.x, references.y);
        const f = viewport.scale * ratio;
        const x = Math.round((topLeft.x - viewport.left) * f), y = Math.round((topLeft.y - viewport.top) * f);
        return {x, y, png};
      });
      const width = Math.round((references.width / 1920) * clip.width * zoomed[0].viewport.scale * ratio);
      const height = Math.round((references.height / 1080) * clip.height * zoomed[0].viewport.scale * ratio);
      const left = Math.max(...areas.map((a) => -a.x), 0), top = Math.max(...areas.map((a) => -a.y), 0);
      const w = Math.min(...areas.map((a) => Math.min(width, a.png.width - a.x))) - left;
      const h = Math.min(...areas.map((a) => Math.min(height, a.png.height - a.y))) - top;
      const cut = areas.map((a) => cropPng(a.png, a.x + left, a.y + top, w, h));
      writeCrops(join(out, `${view.key}-pinched-4x-references`), cut, 1);
      view.zoom = {scales: [...new Set(zoomed.map((z) => z.viewport.scale.toFixed(2)))], servedFull: compare(cut[0], cut[1]),
        fullSource: compare(cut[1], cut[2]), servedSource: compare(cut[0], cut[2]), filteredSource: compare(cut[3], cut[2])};
    }

    // The sizes of every picture offered, as the server sends them.
    const sizes = [];
    for (const version of versions) {
      const size = async (suffix) => (await bytesOf(`/live/v/${version}${suffix}.jpg`)).length;
      sizes.push({full: await size(''), w1280: await size('-1280'), w800: await size('-800')});
    }
    report(versions, sizes, filteredSizes);
  } finally {
    await browser.close();
    await presenter.stop();
    rmSync(folder, {recursive: true, force: true});
  }
}

function report(versions, sizes, filteredSizes) {
  console.log('| slide | full (1920x1080) | 1280 | 800 | 1280 filtered | 800 filtered |');
  console.log('|---|---|---|---|---|---|');
  const filtered = (version, width) => filteredSizes.get(`${version}-${width}`) || 0;
  sizes.forEach((s, i) => console.log(`| ${i + 1} | ${kb(s.full)} KB | ${kb(s.w1280)} KB | ${kb(s.w800)} KB | ` +
    `${kb(filtered(versions[i], 1280))} KB | ${kb(filtered(versions[i], 800))} KB |`));
  console.log(`| mean | ${kb(mean(sizes.map((s) => s.full)))} KB | ${kb(mean(sizes.map((s) => s.w1280)))} KB | ` +
    `${kb(mean(sizes.map((s) => s.w800)))} KB | ${kb(mean(versions.map((v) => filtered(v, 1280))))} KB | ` +
    `${kb(mean(versions.map((v) => filtered(v, 800))))} KB |`);
  console.log();
  console.log('| phone | asked for | per slide change, served | before (full picture) | served / before | ' +
    'MAD served vs full | PSNR served vs full, mean (min) |');
  console.log('|---|---|---|---|---|---|---|');
  const results = {versions, sizes, filtered: Object.fromEntries(filteredSizes), views: []};
  for (const view of views) {
    const {served, full} = view.pages;
    // Bytes per slide, by the version each response belonged to.
    const perSlide = (page) => versions.map((version) => page.fetched.filter((f) => f.version === version)
      .reduce((sum, f) => ({body: sum.body + f.body, headers: sum.headers + f.headers, count: sum.count + 1}),
        {body: 0, headers: 0, count: 0}));
    const withRenditions = perSlide(served), before = perSlide(full);
    // The slide changes: slides 2 to 10 (slide 1 came with the page).
    const changes = (list) => mean(list.slice(1).map((s) => s.body + s.headers));
    const ratio = changes(withRenditions) / changes(before);
    const asked = [...new Set(served.fetched.map((f) => f.asked))].join('/');
    const psnrs = view.slides.map((s) => s.servedFull.psnr);
    console.log(`| ${view.name} | ${asked} | ${kb(changes(withRenditions))} KB | ${kb(changes(before))} KB | ` +
      `${(100 * ratio).toFixed(0)}% | ${mean(view.slides.map((s) => s.servedFull.mad)).toFixed(2)} | ` +
      `${mean(psnrs).toFixed(1)} (${Math.min(...psnrs).toFixed(1)}) dB |`);
    const counts = (list) => list.map((s) => s.count).join(',');
    console.log(`|   responses per slide ${counts(withRenditions)}, before ${counts(before)}; ` +
      `failed ${served.failed + full.failed} ||||||`);
    results.views.push({name: view.name, key: view.key, asked, withRenditions, before, ratio, slides: view.slides,
      zoom: view.zoom, zoomFetched: !!view.zoomFetched});
  }
  console.log();
  console.log('PSNR (dB) of the picture area against the presenter\'s slide file shown the same way ' +
    '(served / full / filtered):');
  console.log('| slide | ' + views.map((v) => v.key).join(' | ') + ' |');
  console.log('|---|' + views.map(() => '---').join('|') + '|');
  const triple = (c) => [c.servedSource, c.fullSource, c.filteredSource].map((x) => x.psnr.toFixed(1)).join(' / ');
  for (let k = 0; k < SLIDES; k++) console.log(`| ${k + 1} | ` + views.map((v) => triple(v.slides[k])).join(' | ') + ' |');
  const meanTriple = (v) => ['servedSource', 'fullSource', 'filteredSource']
    .map((key) => mean(v.slides.map((s) => s[key].psnr)).toFixed(1)).join(' / ');
  console.log('| mean | ' + views.map(meanTriple).join(' | ') + ' |');
  console.log('| pinched 4x, references | ' + views.map((v) => triple(v.zoom)).join(' | ') + ' |');
  for (const view of views)
    console.log(`${view.key}: pinch scales ${view.zoom.scales.join(', ')}; ` +
      `another picture fetched for the zoom: ${view.zoomFetched ? 'yes' : 'no'}`);
  writeFileSync(join(out, 'results.json'), JSON.stringify(results, null, 1));
  console.log(`\nScreenshots and crops: ${out}`);
}

await main();
