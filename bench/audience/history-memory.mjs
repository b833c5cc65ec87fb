// The presenter's memory over a long talk, at the live hub: audience-server
// (the program's web server and live hub, default memory budget) publishes
// 500 different versions, and its history's bytes in memory, its spill
// folder and the process's VmRSS/VmHWM are read every 50 versions. Then
// written-out versions are asked for again, and the handout of all 500
// (with a viewer's request for the current version made meanwhile).
//
//   talk    500 talk slides (140-380 KB each, painted and encoded as the
//           presenter's live rendition)
//   photo   500 photographs of about 0.9 MB (ten pictures, each version
//           made different bytes by a JPEG comment): beyond the budget
//   nospill the photographs with a spill folder that cannot be made until
//           300 versions were published (the folder appears then)
//
// Environment: AUDIENCE_SERVER (the built audience-server).
import {mkdirSync, mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {AudienceServer} from './common.mjs';

const serverProgram = process.env.AUDIENCE_SERVER;
if (!serverProgram) {
  console.error('AUDIENCE_SERVER must be set');
  process.exit(2);
}
const MB = 1 << 20;
const mb = (bytes) => (bytes / MB).toFixed(1);
const mbKB = (kb) => (kb / 1024).toFixed(1);

function row(label, s) {
  console.log(`| ${label} | ${s.shown} | ${mb(s.held)} MB | ${mb(s.spillBytes)} MB (${s.spillFiles} files) | ` +
    `${mbKB(s.rssKB)} MB | ${mbKB(s.hwmKB)} MB | ${mbKB(s.anonKB)} MB |`);
}

async function timed(what) {
  const start = process.hrtime.bigint();
  const result = await what();
  return {result, ms: Number(process.hrtime.bigint() - start) / 1e6};
}

async function scenario(name, kind, {spillParent = null, appearAt = 0} = {}) {
  const parent = mkdtempSync(join(tmpdir(), 'kelvane-history-bench-'));
  const spill = spillParent ? join(parent, spillParent) : parent;
  const server = new AudienceServer(serverProgram, ['--spill', spill, '--length', '500']);
  const port = await server.port();
  const base = `http://127.0.0.1:${port}`;
  console.log(`\n### ${name}\n`);
  console.log('| after | versions | held in memory | spill folder | VmRSS | VmHWM | RssAnon |');
  console.log('|---|---|---|---|---|---|---|');
  row('start', await server.stats());
  let published = 0, bytes = 0;
  const publishTime = {ms: 0};
  while (published < 500) {
    if (appearAt && published === appearAt) mkdirSync(spill, {recursive: true});
    const {result, ms} = await timed(() => server.ask(`${kind} 50`));
    publishTime.ms += ms;
    bytes += Number(result.split(' ')[2]);
    published += 50;
    row(`${published} published`, await server.stats());
  }
  console.log(`\nPublished ${mb(bytes)} MB in 500 versions (mean ${(bytes / 500 / 1024).toFixed(0)} KB).`);

  // Versions asked for again: the oldest (written out, if any were) and the newest.
  const history = await (await fetch(`${base}/live/history`)).json();
  let readBack = 0, readBytes = 0;
  const {ms: readMs} = await timed(async () => {
    for (const version of history.shown.slice(0, 50)) {
      const response = await fetch(`${base}/live/v/${version}.jpg`);
      if (response.ok) {
        readBytes += (await response.arrayBuffer()).byteLength;
        readBack++;
      }
    }
  });
  const after = await server.stats();
  console.log(`The 50 oldest versions asked for again: ${readBack} served, ${mb(readBytes)} MB in ${readMs.toFixed(0)} ms.`);
  console.log('\n| after | versions | held in memory | spill folder | VmRSS | VmHWM | RssAnon |');
  console.log('|---|---|---|---|---|---|---|');
  row('50 oldest read back', after);

  // While the handout is made, a viewer asks for the current version: the
  // time it waits is the time the server (the presenter's event loop) is
  // busy with the handout.
  const handout = timed(async () => {
    const response = await fetch(`${base}/live/handout.pdf`);
    return response.ok ? (await response.arrayBuffer()).byteLength : -response.status;
  });
  await new Promise((resolve) => setTimeout(resolve, 100));
  const {ms: waitMs} = await timed(() => fetch(`${base}/live/current`).then((r) => r.text()));
  const {result: pdf, ms: pdfMs} = await handout;
  row('handout made', await server.stats());
  console.log(`\nHandout of 500 versions: ${mb(pdf)} MB in ${pdfMs.toFixed(0)} ms (request to last byte); ` +
    `/live/current asked 100 ms after it was answered in ${waitMs.toFixed(0)} ms.`);
  await server.stop();
  rmSync(parent, {recursive: true, force: true});
}

console.log('Memory budget: 256 MB (kHistoryMemoryBudget).');
await scenario('500 talk slides', 'talk');
await scenario('500 photographs of about 0.9 MB', 'photo');
await scenario('500 photographs, the spill folder missing until 300 were published', 'photo',
  {spillParent: 'not-yet/there', appearAt: 300});
