// The presenter program's memory over a 500-slide talk: the built kelvane
// in a folder of its own on 500 slides from make-talk-slides, stepped
// through all of them with its arrow key on the X display (no viewer
// connected). Read every 50 versions: VmRSS, VmHWM and RssAnon from
// /proc, and the size of the history's spill folder (the program's
// XDG_RUNTIME_DIR is a folder of this run). At the end the handout of all
// 500 is fetched once.
//
//   node presenter-memory.mjs talk|photo
//
// talk: the talk slides (live versions 140-380 KB); photo: photographs
// whose live versions are about 750 KB, 370 MB in all: beyond the memory
// budget.
//
// Environment: KELVANE_PROGRAM, MAKE_TALK_SLIDES, DISPLAY.
import {execFileSync} from 'node:child_process';
import {mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {Presenter, sleep, waitFor} from './common.mjs';

const program = process.env.KELVANE_PROGRAM;
const maker = process.env.MAKE_TALK_SLIDES;
const kind = process.argv[2] || 'talk';
if (!program || !maker || !process.env.DISPLAY) {
  console.error('KELVANE_PROGRAM, MAKE_TALK_SLIDES and DISPLAY must be set');
  process.exit(2);
}
const SLIDES = 500;
const MB = 1 << 20;

// Bytes and files in the history's spill folders under `runtime`.
function spilled(runtime) {
  let bytes = 0, files = 0;
  for (const folder of readdirSync(runtime).filter((name) => name.startsWith('kelvane-history-')))
    for (const file of readdirSync(join(runtime, folder))) {
      bytes += statSync(join(runtime, folder, file)).size;
      files++;
    }
  return {bytes, files};
}

const folder = mkdtempSync(join(tmpdir(), 'kelvane-presenter-memory-'));
const runtime = join(folder, 'runtime');
mkdirSync(runtime, {mode: 0o700});
execFileSync(maker, [folder, String(SLIDES), ...(kind === 'photo' ? ['--photo'] : [])], {stdio: 'ignore'});
writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\nPort=0\n');
const presenter = new Presenter(program, folder, [join(folder, 'Slide1.jpg')], {XDG_RUNTIME_DIR: runtime});
try {
  const port = await presenter.port();
  const base = `http://127.0.0.1:${port}`;
  const count = async () => (await (await fetch(`${base}/live/history`)).json()).shown.length;
  const row = async (label) => {
    const m = presenter.memory(), s = spilled(runtime);
    console.log(`| ${label} | ${await count()} | ${(m.rss / 1024).toFixed(1)} MB | ${(m.hwm / 1024).toFixed(1)} MB | ` +
      `${(m.anon / 1024).toFixed(1)} MB | ${(s.bytes / MB).toFixed(1)} MB (${s.files} files) |`);
  };
  console.log(`### kelvane, 500 ${kind === 'photo' ? 'photographs' : 'talk slides'}\n`);
  console.log('| after | versions | VmRSS | VmHWM | RssAnon | spill folder |');
  console.log('|---|---|---|---|---|---|');
  await waitFor(async () => (await count()) === 1, 30000, 'the first slide');
  await sleep(1000);
  await row('slide 1');
  const start = Date.now();
  let shown = 1;
  while (shown < SLIDES) {
    const target = Math.min(SLIDES, (Math.floor(shown / 10) + 1) * 10);
    presenter.keys(Array(target - shown).fill('Right'), 40);
    await waitFor(async () => (await count()) >= target, 120000, `slide ${target}`);
    shown = await count();
    if (shown % 50 === 0) await row(`slide ${shown}`);
  }
  const stepping = (Date.now() - start) / 1000;
  const handoutStart = Date.now();
  const response = await fetch(`${base}/live/handout.pdf`);
  const pdf = (await response.arrayBuffer()).byteLength;
  const handoutMs = Date.now() - handoutStart;
  await row('handout fetched');
  console.log(`\n499 steps in ${stepping.toFixed(0)} s; the handout (${response.status}): ` +
    `${(pdf / MB).toFixed(1)} MB in ${handoutMs} ms, request to last byte.`);
} finally {
  await presenter.stop();
  rmSync(folder, {recursive: true, force: true});
}
