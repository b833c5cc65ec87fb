// key-notice: from a real key press through the X server to the live
// viewer's notice read by every viewer, with the presenter's CPU per slide
// change; and the same viewers on Node's event stream and WebSocket
// servers (node-push-server.mjs), from the moment the harness tells them.
//
//   node key-notice.mjs --program PATH --slides DIR --keys SCREEN_STEPS --viewers N --presses P [--pause MS]
//   node key-notice.mjs --program PATH --deck PDF --keys SCREEN_STEPS --viewers N --presses P
//   node key-notice.mjs --server sse|ws --viewers N --presses P [--pause MS]
//
// The program runs in a folder of its own on DIR's Slide1.jpg.. with its
// main window focused; SCREEN_STEPS (bench/show's screen-steps, "keys")
// presses Right and Left in turn through XTEST and prints the steady clock
// just before each press, which is Node's process.hrtime clock. N raw
// viewers hold /live/events (spread over loopback addresses, as the room's
// phones are over hosts); a press is done when every one of them has read
// the notice of a new version. With --deck the program opens a PDF deck
// and the presses begin while its pages are still being rendered. Prints p50 / p95 / max in ms, then the
// server's CPU per press (all its threads, from /proc) and, for the
// program, the share of the live streams' own thread per viewer.
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import readline from 'node:readline';
import {cpuMs, now, quantile, sleep, taskNamed, waitUntil} from '../common/measure.mjs';
import {startViewers} from '../common/viewer.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));
const viewerCount = Number(args.viewers || 10);
const presses = Number(args.presses || 40);
const pauseMs = Number(args.pause || 300);

// What is measured: the program through X, or a Node server told on stdin.
async function startTarget() {
  if (args.server) {
    const child = spawn('node', [new URL('node-push-server.mjs', import.meta.url).pathname, args.server],
                        {stdio: ['pipe', 'pipe', 'inherit']});
    const port = await new Promise((resolve) => {
      readline.createInterface({input: child.stdout}).on('line', (line) => {
        const match = /^listening (\d+)$/.exec(line);
        if (match) resolve(Number(match[1]));
      });
    });
    let counter = 0;
    return {
      port, pid: child.pid, ws: args.server === 'ws',
      press: async () => {
        const at = now();
        child.stdin.write((++counter).toString(16).padStart(16, '0') + '\n');
        return at;
      },
      stop: () => child.kill(),
    };
  }
  const folder = mkdtempSync(join(tmpdir(), 'kelvane-key-notice-'));
  copyFileSync(args.program, join(folder, 'kelvane'));
  writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\nPort=0\n');
  let opened = join(folder, 'Slide1.jpg');
  if (args.deck) {
    opened = join(folder, 'deck.pdf');
    copyFileSync(args.deck, opened);
  } else {
    for (const name of readdirSync(args.slides).filter((n) => /^Slide\d+\.jpg$/.test(n)))
      copyFileSync(join(args.slides, name), join(folder, name));
  }
  const program = spawn(join(folder, 'kelvane'), [opened],
                        {env: {...process.env, QT_QPA_PLATFORM: 'xcb'}, stdio: ['ignore', 'pipe', 'ignore']});
  program.on('error', (e) => { throw e; });
  const port = await new Promise((resolve) => {
    readline.createInterface({input: program.stdout}).on('line', (line) => {
      const match = /^http:\/\/[^:/]+(?::(\d+))?\/live$/.exec(line);
      if (match) resolve(Number(match[1] || 80));
    });
  });
  await sleep(1000);  // the window mapped
  const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--pid', String(program.pid)])
    .toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  const keys = spawn(args.keys, ['keys'], {stdio: ['pipe', 'pipe', 'inherit']});
  const stamps = [];
  readline.createInterface({input: keys.stdout}).on('line', (line) => stamps.push(Number(BigInt(line)) / 1e6));
  let right = true;
  return {
    port, pid: program.pid, ws: false, streamsThread: 'live-streams',
    press: async () => {
      const count = stamps.length;
      keys.stdin.write((right ? 'Right' : 'Left') + '\n');
      right = !right;
      await waitUntil(() => stamps.length > count, 5000);
      return stamps[count];
    },
    stop: async () => {
      keys.kill();
      const exited = new Promise((resolve) => program.once('exit', resolve));
      program.kill();
      await exited;
      rmSync(folder, {recursive: true, force: true});
    },
  };
}

const target = await startTarget();
try {
  const viewers = await startViewers(viewerCount, target.port, target.ws);

  const streamsTask = target.streamsThread ? taskNamed(target.pid, target.streamsThread) : null;
  const cpuBefore = cpuMs(target.pid);
  const streamsBefore = streamsTask ? cpuMs(target.pid, streamsTask) : 0;
  const times = [];
  let lost = 0;
  for (let press = 0; press < presses; press++) {
    await sleep(pauseMs);
    const before = viewers.map((v) => v.version);
    const at = await target.press();
    const ok = await waitUntil(() => viewers.every((v, i) => v.version !== before[i]), 5000);
    if (!ok) { lost++; continue; }
    times.push(Math.max(...viewers.map((v) => v.at)) - at);
  }
  await sleep(pauseMs);
  const cpu = (cpuMs(target.pid) - cpuBefore) / presses;
  const streamsCpu = streamsTask ? (cpuMs(target.pid, streamsTask) - streamsBefore) / presses : NaN;
  times.sort((a, b) => a - b);
  const label = args.server ? `node-${args.server}` : 'kelvane';
  console.log(`${label} viewers ${viewerCount} presses ${times.length} lost ${lost} ` +
              `p50 ${quantile(times, 0.5).toFixed(2)} ms p95 ${quantile(times, 0.95).toFixed(2)} ms ` +
              `max ${times[times.length - 1]?.toFixed(2)} ms cpu/press ${cpu.toFixed(1)} ms` +
              (streamsTask ? ` streams-thread/press ${streamsCpu.toFixed(3)} ms` +
                             ` = ${(streamsCpu * 1000 / viewerCount).toFixed(2)} us/viewer` : ''));
  for (const v of viewers) v.socket.destroy();
} finally {
  await target.stop();
}
process.exit(0);
