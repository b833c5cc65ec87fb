// Every slide's text in a real browser against the built presenter showing
// a PDF deck: the accessibility tree holds the slide's text, the picture is
// named by its first line and each step is announced politely; the "Text"
// view draws the text over the dimmed slide with the deck's link; the
// handout's text comes back from pdftotext page by page. Screenshots go to
// the build folder.
//
// Environment: see harness.mjs.
import {execFileSync} from 'node:child_process';
import {writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {buildDir, centrePixel, check, Presenter, programFolder, runScenarios, sleep} from './harness.mjs';

// A deck of three wide pages in Helvetica: a title, an address written out
// under it, and on pages 1 and 3 a link annotation over the address.
const slides = [
  {title: 'Welcome to the talk', link: true},
  {title: 'Second slide here', link: false},
  {title: 'Thank you all', link: true},
];
const address = (n) => `https://example.org/slide${n}`;

function deckPdf() {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids [${slides.map((_, i) => `${3 + i * 3} 0 R`).join(' ')}] /Count ${slides.length} >>`];
  slides.forEach((slide, i) => {
    const id = 3 + i * 3;
    const content = `BT /F1 48 Tf 100 400 Td (${slide.title}) Tj ET BT /F1 28 Tf 100 300 Td (${address(i + 1)}) Tj ET`;
    const annots = slide.link
      ? `/Annots [<< /Type /Annot /Subtype /Link /Rect [100 290 600 330] /Border [0 0 0] ` +
        `/A << /S /URI /URI (${address(i + 1)}) >> >>]`
      : '';
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 960 540] /Contents ${id + 1} 0 R ` +
      `/Resources << /Font << /F1 ${id + 2} 0 R >> >> ${annots} >>`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}\nendstream`);
    objects.push('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>');
  });
  let out = '%PDF-1.4\n';
  const offsets = objects.map((object, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${object}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

async function waitFor(condition, deadline = 20000) {
  const start = Date.now();
  while (Date.now() - start < deadline) {
    if (await condition()) return true;
    await sleep(100);
  }
  return false;
}

// The page as assistive technology sees it, through DevTools: every node's
// role and name, and the text of the polite live regions.
async function accessibility(page) {
  const cdp = await page.context().newCDPSession(page);
  const {nodes} = await cdp.send('Accessibility.getFullAXTree');
  await cdp.detach();
  const byId = new Map(nodes.map((node) => [node.nodeId, node]));
  const textBelow = (node) => (node.role?.value === 'StaticText' ? node.name?.value || '' : '') +
    (node.childIds || []).map((id) => (byId.has(id) ? textBelow(byId.get(id)) : '')).join('');
  const live = nodes.filter((node) => (node.properties || []).some((p) => p.name === 'live' && p.value.value === 'polite'))
    .map(textBelow);
  const images = nodes.filter((node) => node.role?.value === 'image').map((node) => node.name?.value || '');
  const texts = nodes.filter((node) => node.role?.value === 'StaticText').map((node) => node.name?.value || '');
  return {live, images, texts};
}

async function followAndRead(browser) {
  const folder = programFolder('Port=0\n');
  writeFileSync(join(folder, 'talk.pdf'), deckPdf());
  const presenter = new Presenter(folder, [join(folder, 'talk.pdf')]);
  try {
    const {port} = await presenter.address();
    const context = await browser.newContext({viewport: {width: 1366, height: 768}});
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${port}/live`);

    for (const [n, keys] of [[1, []], [2, ['Right']]]) {
      if (keys.length) presenter.keys(keys);
      const title = slides[n - 1].title;
      let seen = null;
      const read = await waitFor(async () => {
        seen = await accessibility(page);
        return seen.live.includes(`Slide ${n}: ${title}`) && seen.images.includes(title) &&
          seen.texts.some((t) => t.includes(address(n)));
      });
      check(read, `slide ${n}: announced as "Slide ${n}: ${title}", the picture named "${title}", ` +
        'its text in the accessibility tree');
      if (!read) console.log('  seen:', JSON.stringify(seen));
    }

    // The text view: real text over the dimmed slide, its address a link.
    const before = await centrePixel(page);
    await page.click('#show-text');
    const opened = await waitFor(async () => (await centrePixel(page)).every((v) => v < 90));
    check(before.every((v) => v > 200) && opened, `the slide (centre ${before}) dims under the text view`);
    const shown = await page.evaluate(() => {
      const view = document.getElementById('text');
      const box = view.getBoundingClientRect();
      return {width: box.width, height: box.height, text: view.innerText};
    });
    check(shown.width > 1000 && shown.height > 400 && shown.text.includes('Second slide here'),
      `the text view covers the slide and shows its text (${shown.width}x${shown.height})`);
    await page.screenshot({path: join(buildDir, 'slide-text-view.png')});
    const copied = await page.evaluate(() => {
      const selection = window.getSelection();
      selection.selectAllChildren(document.getElementById('text'));
      return selection.toString();
    });
    check(copied.includes('Second slide here') && copied.includes(address(2)), 'the text can be selected and copied');

    // The last slide, as the text view follows: the deck's link, opened in a new tab.
    presenter.keys(['Right']);
    const link = await waitFor(() => page.evaluate((href) => {
      const a = [...document.querySelectorAll('#text a')].find((e) => e.href === href);
      return !!a && a.target === '_blank' && a.getClientRects().length > 0;
    }, address(3)));
    check(link, `the last slide's link to ${address(3)} is a visible link opening a new tab`);
    await page.screenshot({path: join(buildDir, 'slide-text-link.png')});
    await page.keyboard.press('Escape');
    check(await waitFor(async () => (await centrePixel(page)).every((v) => v > 200)), 'Escape closes the text view');

    // The handout: pdftotext gives each slide's text on its page, in order.
    const handout = await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await fetch('/live/handout.pdf')).arrayBuffer());
      return Array.from(bytes);
    });
    const file = join(folder, 'slides.pdf');
    writeFileSync(file, Buffer.from(handout));
    let ready = false;
    for (let i = 0; i < 40 && !ready; i++) {
      const text = execFileSync('pdftotext', ['-enc', 'UTF-8', file, '-']).toString();
      const pages = text.split('\f');
      ready = slides.every((slide, n) => (pages[n] || '').includes(slide.title));
      if (!ready) {
        await sleep(250);
        writeFileSync(file, Buffer.from(await page.evaluate(async () =>
          Array.from(new Uint8Array(await (await fetch('/live/handout.pdf')).arrayBuffer())))));
      }
    }
    check(ready, 'pdftotext reads each slide\'s text from its page of the handout, in order');
    const found = execFileSync('pdftotext', ['-f', '3', '-l', '3', file, '-']).toString();
    check(found.includes('Thank you all') && !found.includes('Welcome'), 'a word is found on its own page');
    await context.close();
  } finally {
    await presenter.stop();
  }
}

runScenarios(followAndRead);
