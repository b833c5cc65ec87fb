// tap-latency: the time from a tap on the phone remote (its POST of "next")
// to the new slide's picture fully received by every live viewer, against
// the real program on an X display, on loopback.
//
//   node tap-latency.mjs --program PATH --slides DIR --viewers N --taps T [--pause MS] [--phone-pictures 0]
//
// The program is started in a folder of its own on DIR's Slide1.jpg...; its
// remote key is read the way a phone gets it: the join window's remote code
// on the X screen (J in the main window, R in the join window), decoded by
// zbarimg. N raw viewers hold /live/events and fetch each announced
// /live/v/<version>.jpg over a kept connection, as the live page does. Each
// tap waits until the talk has settled (every viewer holds the current
// picture), then POSTs "next" from the slide on show; the tap is done when
// every viewer has fully received the picture of a version announced after
// it. A paired phone's event stream is held as well, and the phone fetches
// its slide pictures as the remote page does (unless --phone-pictures 0). Prints, in
// milliseconds, the median / p95 (and the largest) of that time, and the
// median / p95 of the POST's reply, of the phone's stream telling the new
// slide, and of the new version's notice at every viewer; then the picture
// size, taps lost, versions announced per tap and the phone's state events
// per tap.
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import net from 'node:net';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {performance} from 'node:perf_hooks';
import {keysToWindow, quantile, scanRemoteKey, sleep, waitUntil} from '../common/measure.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));
const viewerCount = Number(args.viewers || 1);
const taps = Number(args.taps || 60);
const pauseMs = Number(args.pause || 500);
const phonePictures = args['phone-pictures'] !== '0';
if (!args.program || !args.slides || !process.env.DISPLAY) {
  console.error('usage: node tap-latency.mjs --program PATH --slides DIR --viewers N --taps T (DISPLAY set)');
  process.exit(2);
}

// The presenter allows a host 64 connections; each viewer holds two.
const VIEWERS_PER_ADDRESS = 25;
const TAP_DEADLINE_MS = 10000;

// The program in a folder of its own, with the slides beside it.
function startProgram() {
  const folder = mkdtempSync(join(tmpdir(), 'kelvane-remote-bench-'));
  copyFileSync(args.program, join(folder, 'kelvane'));
  execFileSync('chmod', ['+x', join(folder, 'kelvane')]);
  writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\nPort=0\n');
  const slides = readdirSync(args.slides).filter((name) => /^Slide\d+\.jpg$/.test(name));
  for (const name of slides) copyFileSync(join(args.slides, name), join(folder, name));
  const child = spawn(join(folder, 'kelvane'), [join(folder, 'Slide1.jpg')], {
    env: {...process.env, QT_QPA_PLATFORM: 'xcb'},
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  let output = '';
  child.stdout.on('data', (data) => { output += data; });
  return {folder, child, slideCount: slides.length, output: () => output};
}

async function portOf(program) {
  for (let i = 0; i < 300; i++) {
    const match = /^http:\/\/[^:/]+(?::(\d+))?\/live$/m.exec(program.output());
    if (match) return Number(match[1] || 80);
    await sleep(50);
  }
  throw new Error('the program printed no address');
}

// One HTTP/1.1 connection kept for a viewer's pictures; a request at a time.
class PictureLink {
  constructor(port, address) {
    this.port = port;
    this.address = address;
    this.socket = null;
  }

  get(path) {
    return new Promise((resolve, reject) => {
      if (!this.socket || this.socket.destroyed) this.connect();
      this.pending = {resolve, reject, head: Buffer.alloc(0), length: -1, got: 0, keep: true};
      this.socket.write(`GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`);
    });
  }

  connect() {
    this.socket = net.connect({port: this.port, host: '127.0.0.1', localAddress: this.address});
    this.socket.setNoDelay(true);
    this.socket.on('data', (chunk) => this.read(chunk));
    this.socket.on('error', () => {});
    this.socket.on('close', () => {
      const pending = this.pending;
      this.pending = null;
      if (pending) pending.reject(new Error('picture connection closed'));
    });
  }

  read(chunk) {
    const p = this.pending;
    if (!p) return;
    if (p.length < 0) {
      p.head = Buffer.concat([p.head, chunk]);
      const end = p.head.indexOf('\r\n\r\n');
      if (end < 0) return;
      const head = p.head.subarray(0, end).toString('latin1');
      if (!/^HTTP\/1\.[01] 200/.test(head)) {
        this.pending = null;
        this.socket.destroy();
        p.reject(new Error(head.split('\r\n')[0]));
        return;
      }
      p.length = Number((/\r\ncontent-length:\s*(\d+)/i.exec(head) || [0, -1])[1]);
      p.keep = head.startsWith('HTTP/1.1') && !/\r\nconnection:\s*close/i.test(head);
      chunk = p.head.subarray(end + 4);
    }
    p.got += chunk.length;
    if (p.got >= p.length) {
      this.pending = null;
      if (!p.keep) this.socket.destroy();
      p.resolve(p.got);
    }
  }
}

// A raw live viewer: its event stream, and every announced picture fetched.
class Viewer {
  constructor(port, address) {
    this.link = new PictureLink(port, address);
    this.version = '';     // the latest version announced
    this.holding = '';     // the version whose picture was last received
    this.fetching = false;
    this.onPicture = null;
    const stream = net.connect({port, host: '127.0.0.1', localAddress: address});
    stream.setNoDelay(true);
    let buffer = '';
    stream.on('data', (chunk) => {
      buffer += chunk.toString('latin1');
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end).replace(/\r$/, '');
        buffer = buffer.slice(end + 1);
        if (line.startsWith('data: ') && /^[0-9a-f]{16}$/.test(line.slice(6))) this.announced(line.slice(6));
      }
    });
    stream.on('error', () => {});
    stream.on('close', () => { this.closed = true; });
    stream.write('GET /live/events HTTP/1.0\r\n\r\n');
    this.stream = stream;
  }

  announced(version) {
    if (version === this.version) return;
    this.version = version;
    if (this.onNotice) this.onNotice(version, performance.now());
    this.fetch();
  }

  fetch() {
    if (this.fetching || this.holding === this.version) return;
    const version = this.version;
    this.fetching = true;
    this.link.get(`/live/v/${version}.jpg`).then((bytes) => {
      const at = performance.now();
      this.fetching = false;
      this.holding = version;
      this.bytes = bytes;
      if (this.onPicture) this.onPicture(version, at);
      this.fetch();
    }, () => {
      this.fetching = false;
      setTimeout(() => this.fetch(), 50);
    });
  }

  settled() {
    return this.version !== '' && !this.fetching && this.holding === this.version;
  }

  close() {
    this.stream.destroy();
    if (this.link.socket) this.link.socket.destroy();
  }
}

// The phone's own event stream: the slide each state tells, as it comes.
// Like the remote page, it fetches the pictures of the slide on show and
// the next at once, and those of the slides before and after them a moment
// later, each once.
const PHONE_AHEAD_DELAY_MS = 400;
class PhoneStream {
  constructor(port, key, pictures) {
    this.port = port;
    this.key = key;
    this.pictures = pictures;
    this.fetched = new Set();
    this.aheadTimer = null;
    this.slide = 0;
    this.onSlide = null;
    this.events = 0;
    const socket = net.connect({port, host: '127.0.0.1'});
    socket.setNoDelay(true);
    let buffer = '';
    socket.on('data', (chunk) => {
      buffer += chunk.toString('utf8');
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end).replace(/\r$/, '');
        buffer = buffer.slice(end + 1);
        if (!line.startsWith('data:')) continue;
        this.events++;
        const slide = JSON.parse(line.slice(5)).slide;
        if (slide !== this.slide) {
          this.slide = slide;
          if (this.onSlide) this.onSlide(slide, performance.now());
          if (this.pictures) this.fetchAround(slide);
        }
      }
    });
    socket.on('error', () => {});
    socket.write(`GET /remote/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ${key}\r\n\r\n`);
    this.socket = socket;
  }

  fetchAround(slide) {
    const get = (n) => {
      if (n < 1 || this.fetched.has(n)) return;
      this.fetched.add(n);
      fetch(`http://127.0.0.1:${this.port}/remote/slide/${n}/960.jpg`, {headers: {Authorization: 'Bearer ' + this.key}})
        .then((response) => response.arrayBuffer()).catch(() => {});
    };
    get(slide);
    get(slide + 1);
    clearTimeout(this.aheadTimer);
    this.aheadTimer = setTimeout(() => {
      get(slide - 1);
      get(slide + 2);
    }, PHONE_AHEAD_DELAY_MS);
  }
}

async function post(port, key, body) {
  const response = await fetch(`http://127.0.0.1:${port}/remote/command`, {
    method: 'POST',
    headers: {'Authorization': 'Bearer ' + key, 'Content-Type': 'application/json'},
    body: JSON.stringify(body),
  });
  if (response.status !== 200) throw new Error('command refused: ' + response.status);
  return response.json();
}

async function state(port, key) {
  const response = await fetch(`http://127.0.0.1:${port}/remote/state`, {headers: {Authorization: 'Bearer ' + key}});
  return response.json();
}

const program = startProgram();
try {
  if (program.slideCount < taps + 1) throw new Error(`${taps} taps need ${taps + 1} slides`);
  const port = await portOf(program);
  const key = await scanRemoteKey(program.child.pid, program.folder);
  const viewers = [];
  for (let i = 0; i < viewerCount; i++) {
    const address = `127.0.${1 + Math.floor(i / VIEWERS_PER_ADDRESS)}.${1 + (i % VIEWERS_PER_ADDRESS)}`;
    viewers.push(new Viewer(port, address));
  }
  if (!(await waitUntil(() => viewers.every((v) => v.settled()), 20000))) throw new Error('viewers did not start');

  const phone = new PhoneStream(port, key, phonePictures);
  if (!(await waitUntil(() => phone.slide > 0, 10000))) throw new Error('the remote stream told nothing');

  const total = [];
  const replies = [];
  const notices = [];
  const told = [];
  let versionsPerTap = 0;
  let lost = 0;
  let slide = (await state(port, key)).slide;
  for (let tap = 0; tap < taps; tap++) {
    await waitUntil(() => viewers.every((v) => v.settled()), TAP_DEADLINE_MS);
    await sleep(pauseMs);
    const before = viewers.map((v) => v.holding);
    let done = 0;
    const versions = new Set();
    let noticed = 0;
    let phoneAt = 0;
    phone.onSlide = (n, at) => {
      if (n === slide + 1 && !phoneAt) phoneAt = at;
    };
    for (const [i, viewer] of viewers.entries()) {
      viewer.doneAt = 0;
      viewer.noticeAt = 0;
      viewer.onNotice = (version, at) => {
        if (version === before[i] || viewer.noticeAt) return;
        viewer.noticeAt = at;
        noticed++;
      };
      viewer.onPicture = (version, at) => {
        if (version === before[i]) return;
        versions.add(version);
        if (!viewer.doneAt) {
          viewer.doneAt = at;
          done++;
        }
      };
    }
    const start = performance.now();
    const reply = await post(port, key, {do: 'next', from: slide});
    replies.push(performance.now() - start);
    if (!reply.applied) throw new Error(`tap ${tap + 1} from slide ${slide} was not applied`);
    slide = reply.state.slide;
    if (!(await waitUntil(() => done === viewers.length, TAP_DEADLINE_MS))) {
      lost++;
      continue;
    }
    total.push(Math.max(...viewers.map((v) => v.doneAt)) - start);
    if (noticed === viewers.length) notices.push(Math.max(...viewers.map((v) => v.noticeAt)) - start);
    if (phoneAt) told.push(phoneAt - start);
    versionsPerTap += versions.size;
  }
  for (const viewer of viewers) viewer.close();
  phone.socket.destroy();
  for (const list of [total, replies, notices, told]) list.sort((a, b) => a - b);
  const f = (ms) => ms.toFixed(1);
  const bytes = viewers.reduce((sum, v) => sum + (v.bytes || 0), 0) / viewers.length;
  const pair = (list) => `${f(quantile(list, 0.5))} / ${f(quantile(list, 0.95))}`;
  console.log(`| ${viewerCount} | ${taps} | **${pair(total)}** | ${f(total[total.length - 1])} | ${pair(replies)} | ` +
    `${pair(told)} | ${pair(notices)} | ${Math.round(bytes / 1024)} KB | ${lost} | ` +
    `${(versionsPerTap / Math.max(1, total.length)).toFixed(2)} | ${(phone.events / taps).toFixed(1)} |`);
} finally {
  program.child.kill('SIGTERM');
  await Promise.race([new Promise((resolve) => program.child.on('exit', resolve)), sleep(10000)]);
  rmSync(program.folder, {recursive: true, force: true});
}
