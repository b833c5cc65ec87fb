// pointer-ink: the presenter's pointer and ink as every live viewer gets
// them, against the real program on an X display, on loopback.
//
//   node pointer-ink.mjs --program PATH --slides DIR --viewers N --moves M [--pause MS]
//   node pointer-ink.mjs --server sse|ws --viewers N --moves M [--pause MS]
//   node pointer-ink.mjs --program PATH --slides DIR --viewers N --draw SECONDS [--hz 60]
//
// The program runs in a folder of its own on DIR's Slide1.jpg...; its remote
// key is read the way a phone gets it (the join window's remote code on the
// X screen, decoded by zbarimg), and the marks are sent as the phone does:
// POST /remote/command. N raw viewers hold /live/events, spread over
// loopback addresses as the room's phones are over hosts, in this one Node
// process.
//
// Moves: M pointer moves, MS apart (default 100 ms, longer than the 33 ms
// the program joins marks over, so each goes out at once); a move is done
// when every viewer has read a pointer event at its place. Timed from just
// before the POST is written. With --server the same viewers hold the
// stream of bench/live/node-push-server.mjs, which is told each move on
// stdin ("event pointer X Y") and pushes the same event; timed from the
// moment the line is written. Prints p50 / p95 / max in ms and the POST's
// reply time.
//
// Draw: for SECONDS, a pen moving as in handwriting (strokes of 0.7 s along
// a wavy line, 0.15 s lifted between them), one point per frame at --hz:
// ink-begin, ink-more for each frame, ink-end. Prints the bytes each
// viewer's stream received per second, the ink events per second, and the
// program's CPU time (all threads from /proc/PID/stat; the streams' own
// thread from its schedstat) per POST and per viewer per update (one ink
// event read by one viewer).
import {execFileSync, spawn} from 'node:child_process';
import {copyFileSync, mkdtempSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import http from 'node:http';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import readline from 'node:readline';
import {cpuMs, now, quantile, scanRemoteKey, sleep, taskNamed, waitUntil} from '../common/measure.mjs';
import {startViewers} from '../common/viewer.mjs';

const args = Object.fromEntries(process.argv.slice(2).reduce((pairs, word, i, all) => {
  if (word.startsWith('--')) pairs.push([word.slice(2), all[i + 1]]);
  return pairs;
}, []));
const viewerCount = Number(args.viewers || 10);
const moves = Number(args.moves || 100);
const pauseMs = Number(args.pause || 100);
const drawSeconds = Number(args.draw || 0);
const hz = Number(args.hz || 60);
if (!args.server && (!args.program || !args.slides || !process.env.DISPLAY)) {
  console.error('usage: see the head of pointer-ink.mjs (DISPLAY must be set for --program)');
  process.exit(2);
}

// POSTs over one kept connection, as a phone's page does.
function remoteSender(port, key, from) {
  const agent = new http.Agent({keepAlive: true, maxSockets: 1});
  return (body) => new Promise((resolve, reject) => {
    const text = JSON.stringify({...body, from});
    const request = http.request({
      host: '127.0.0.1', port, path: '/remote/command', method: 'POST', agent,
      headers: {'Authorization': 'Bearer ' + key, 'Content-Type': 'application/json',
                'Content-Length': Buffer.byteLength(text)},
    }, (response) => {
      response.resume();
      response.on('end', () => (response.statusCode === 200 ? resolve() : reject(new Error(response.statusCode))));
    });
    request.on('error', reject);
    request.end(text);
  });
}

async function startProgram() {
  const folder = mkdtempSync(join(tmpdir(), 'kelvane-ink-bench-'));
  copyFileSync(args.program, join(folder, 'kelvane'));
  execFileSync('chmod', ['+x', join(folder, 'kelvane')]);
  writeFileSync(join(folder, 'kelvane.ini'), '[Settings]\nPort=0\n');
  for (const name of readdirSync(args.slides).filter((n) => /^Slide\d+\.jpg$/.test(n)))
    copyFileSync(join(args.slides, name), join(folder, name));
  const program = spawn(join(folder, 'kelvane'), [join(folder, 'Slide1.jpg')],
                        {env: {...process.env, QT_QPA_PLATFORM: 'xcb'}, stdio: ['ignore', 'pipe', 'ignore']});
  const port = await new Promise((resolve) => {
    readline.createInterface({input: program.stdout}).on('line', (line) => {
      const match = /^http:\/\/[^:/]+(?::(\d+))?\/live$/.exec(line);
      if (match) resolve(Number(match[1] || 80));
    });
  });
  await sleep(1000);  // the window mapped
  const key = await scanRemoteKey(program.pid, folder);
  const state = await (await fetch(`http://127.0.0.1:${port}/remote/state`,
                                   {headers: {Authorization: 'Bearer ' + key}})).json();
  const send = remoteSender(port, key, state.slide);
  return {
    port, pid: program.pid, ws: false, send,
    point: async (x, y) => {
      const at = now();
      await send({do: 'point', x, y});
      return {at, reply: now() - at};
    },
    stop: async () => {
      const exited = new Promise((resolve) => program.once('exit', resolve));
      program.kill();
      await exited;
      rmSync(folder, {recursive: true, force: true});
    },
  };
}

async function startNode() {
  const child = spawn('node', [new URL('../live/node-push-server.mjs', import.meta.url).pathname, args.server],
                      {stdio: ['pipe', 'pipe', 'inherit']});
  const port = await new Promise((resolve) => {
    readline.createInterface({input: child.stdout}).on('line', (line) => {
      const match = /^listening (\d+)$/.exec(line);
      if (match) resolve(Number(match[1]));
    });
  });
  return {
    port, pid: child.pid, ws: args.server === 'ws',
    point: async (x, y) => {
      const at = now();
      child.stdin.write(`event pointer ${x} ${y}\n`);
      return {at, reply: 0};
    },
    stop: () => child.kill(),
  };
}

async function measureMoves(target, viewers) {
  const times = [];
  const replies = [];
  let lost = 0;
  for (let i = 0; i < moves; i++) {
    await sleep(pauseMs);
    // A new place each time, wandering over the slide.
    const x = 1000 + ((i * 137) % 8000), y = 1000 + ((i * 311) % 8000);
    const place = `${x} ${y}`;
    const {at, reply} = await target.point(x, y);
    replies.push(reply);
    if (!(await waitUntil(() => viewers.every((v) => v.pointer === place), 5000))) {
      lost++;
      continue;
    }
    times.push(Math.max(...viewers.map((v) => v.pointerAt)) - at);
  }
  times.sort((a, b) => a - b);
  replies.sort((a, b) => a - b);
  const label = args.server ? `node-${args.server}` : 'kelvane';
  console.log(`${label} viewers ${viewerCount} moves ${times.length} lost ${lost} ` +
              `p50 ${quantile(times, 0.5).toFixed(2)} ms p95 ${quantile(times, 0.95).toFixed(2)} ms ` +
              `max ${times[times.length - 1]?.toFixed(2)} ms` +
              (args.server ? '' : ` reply p50 ${quantile(replies, 0.5).toFixed(2)} ms ` +
                                  `p95 ${quantile(replies, 0.95).toFixed(2)} ms`));
}

// A pen writing: strokes of 0.7 s moving right along a wavy line, lifted
// for 0.15 s between them, line after line down the slide.
async function measureDrawing(target, viewers) {
  const frameMs = 1000 / hz;
  const strokeFrames = Math.round(0.7 * hz), liftFrames = Math.round(0.15 * hz);
  const streamsTask = taskNamed(target.pid, 'live-streams');
  const bytesBefore = viewers.map((v) => v.bytes);
  const inkBefore = viewers.map((v) => v.inkEvents);
  const cpuBefore = cpuMs(target.pid);
  const streamsBefore = streamsTask ? cpuMs(target.pid, streamsTask) : 0;
  const start = now();
  let posts = 0, frame = 0, x = 500, line = 0;
  while (now() - start < drawSeconds * 1000) {
    const inStroke = frame % (strokeFrames + liftFrames);
    const t = frame / hz;
    const y = 1500 + line * 900 + Math.round(250 * Math.sin(2 * Math.PI * 3 * t));
    if (inStroke < strokeFrames) {
      const point = [Math.min(x, 10000), Math.max(0, Math.min(10000, y))];
      await target.send(inStroke === 0 ? {do: 'ink-begin', tool: 'pen', points: point}
                                       : {do: 'ink-more', points: point});
      posts++;
      x += 45;  // about a quarter of the slide's width a second
      if (inStroke === strokeFrames - 1) {
        await target.send({do: 'ink-end'});
        posts++;
      }
    }
    if (x > 9500) {
      x = 500;
      line = (line + 1) % 9;
    }
    frame++;
    const next = start + frame * frameMs;
    if (next > now()) await sleep(next - now());
  }
  const seconds = (now() - start) / 1000;
  await sleep(300);  // the last marks out
  const cpu = cpuMs(target.pid) - cpuBefore;
  const streamsCpu = streamsTask ? cpuMs(target.pid, streamsTask) - streamsBefore : NaN;
  const perViewer = viewers.map((v, i) => (v.bytes - bytesBefore[i]) / seconds).sort((a, b) => a - b);
  const events = viewers.map((v, i) => v.inkEvents - inkBefore[i]);
  const meanEvents = events.reduce((a, b) => a + b, 0) / events.length;
  const updates = events.reduce((a, b) => a + b, 0);
  console.log(`kelvane viewers ${viewerCount} drawing ${seconds.toFixed(1)} s frames ${frame} posts ${posts} ` +
              `(${(posts / seconds).toFixed(1)}/s) bytes/viewer/s min ${perViewer[0].toFixed(0)} ` +
              `median ${quantile(perViewer, 0.5).toFixed(0)} max ${perViewer[perViewer.length - 1].toFixed(0)} ` +
              `ink events/viewer/s ${(meanEvents / seconds).toFixed(1)} ` +
              `cpu ${cpu.toFixed(0)} ms = ${(cpu / posts).toFixed(3)} ms/post, ` +
              `${(cpu * 1000 / updates).toFixed(2)} us/viewer/update; ` +
              `streams thread ${streamsCpu.toFixed(1)} ms = ${(streamsCpu * 1000 / updates).toFixed(2)} us/viewer/update`);
}

const target = args.server ? await startNode() : await startProgram();
try {
  const viewers = await startViewers(viewerCount, target.port, target.ws);
  await sleep(500);
  if (drawSeconds > 0) await measureDrawing(target, viewers);
  else await measureMoves(target, viewers);
  for (const v of viewers) v.socket.destroy();
} finally {
  await target.stop();
}
process.exit(0);
