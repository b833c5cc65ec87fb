// A small live-picture server on Node's own http module, for comparison
// with the presenter in the fan-out benchmark (live-fanout --server). It
// speaks the viewers' wire protocol:
//   GET /live/events     text/event-stream; the current version when the
//                        stream opens, then "id: V\ndata: V\n\n" per version
//   GET /live/v/<V>.jpg  the picture's bytes with Content-Length, cached
//                        for ever (V: the first 16 hex digits of the bytes'
//                        SHA-256); the last four versions are kept
//   GET /live/current    {"version":"V","refresh":3}
// Connections follow Node's defaults (HTTP/1.1 keep-alive, 5 s idle).
//
// Usage: node node-live-server.mjs PICTURE.jpg...
// Prints its port on standard output, then publishes the next picture (in
// turn) for each line on standard input and answers each with
// "FANOUT_NS CPU_NS": the CPU time the publish took and the process's CPU
// time so far. Ends when its input ends.
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createInterface } from 'node:readline';

const KEPT_VERSIONS = 4;
const RETRY_MS = 2000;
const HEARTBEAT_MS = 20000;
const MAX_STREAM_BACKLOG = 64 * 1024;  // unsent bytes before a stream is dropped
const VERSION = /^\/live\/v\/([0-9a-f]{16})\.jpg$/;

const pictures = process.argv.slice(2).map((file) => readFileSync(file));
if (pictures.length === 0) {
  process.stderr.write('usage: node node-live-server.mjs PICTURE.jpg...\n');
  process.exit(2);
}

const versions = [];  // newest first: {name, bytes}
const streams = new Set();

const versionOf = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 16);
const current = () => (versions.length ? versions[0].name : '');
const versionEvent = (name) => (name ? `id: ${name}\ndata: ${name}\n\n` : 'data: -\n\n');

function sendToStream(res, text) {
  if (res.writableLength > MAX_STREAM_BACKLOG) {
    res.destroy();  // the viewer stopped reading
    return;
  }
  res.write(text);
}

function broadcast(text) {
  for (const res of streams) sendToStream(res, text);
}

function publish(bytes) {
  const name = versionOf(bytes);
  if (current() === name) return false;
  const old = versions.findIndex((v) => v.name === name);
  versions.unshift(old >= 0 ? versions.splice(old, 1)[0] : { name, bytes });
  if (versions.length > KEPT_VERSIONS) versions.length = KEPT_VERSIONS;
  broadcast(versionEvent(name));
  return true;
}

function notFound(res) {
  const body = 'Not found\n';
  res.writeHead(404, { 'Content-Type': 'text/plain', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

function answer(req, res) {
  const withContent = req.method === 'GET';
  if (!withContent && req.method !== 'HEAD') return notFound(res);
  const path = req.url;
  if (path === '/live/events') {
    res.writeHead(200, {
      'Content-Type': 'text/event-stream',
      'Cache-Control': 'no-cache',
      'X-Accel-Buffering': 'no',
    });
    if (!withContent) return res.end();
    res.write(`retry: ${RETRY_MS}\n\n` + versionEvent(current()));
    streams.add(res);
    res.on('close', () => streams.delete(res));
    return;
  }
  const match = VERSION.exec(path);
  if (match) {
    const found = versions.find((v) => v.name === match[1]);
    if (!found) return notFound(res);
    res.writeHead(200, {
      'Content-Type': 'image/jpeg',
      'Content-Length': found.bytes.length,
      'Cache-Control': 'public, max-age=31536000, immutable',
    });
    return res.end(withContent ? found.bytes : undefined);
  }
  if (path === '/live/current') {
    const body = JSON.stringify({ version: current(), refresh: 3 });
    res.writeHead(200, {
      'Content-Type': 'application/json',
      'Content-Length': Buffer.byteLength(body),
      'Cache-Control': 'no-cache',
    });
    return res.end(withContent ? body : undefined);
  }
  return notFound(res);
}

const server = http.createServer(answer);
setInterval(() => broadcast(': ping\n\n'), HEARTBEAT_MS).unref();

const cpuNs = (usage) => (usage.user + usage.system) * 1000;
let next = 0;
const input = createInterface({ input: process.stdin });
input.on('line', () => {
  const before = process.cpuUsage();
  publish(pictures[next++ % pictures.length]);
  const fanOut = cpuNs(process.cpuUsage(before));
  process.stdout.write(`${fanOut} ${cpuNs(process.cpuUsage())}\n`);
});
input.on('close', () => process.exit(0));

server.listen(0, '127.0.0.1', () => process.stdout.write(`${server.address().port}\n`));
