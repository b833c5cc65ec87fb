// Many live viewers at once, as their pages behave on the wire: each holds
// an event stream (its own connection, opened again a second after it ends
// or is refused, with the last event id it saw in Last-Event-ID, as
// EventSource does) and fetches each version it is told of (the stream's
// unnamed events; named ones, such as "text", are not versions), on
// connections kept alive between fetches, as a browser does beside a stream
// over HTTP/1.1.
//
// Usage: node viewers.mjs --port P[,P2...] [--host 127.0.0.1] [--tls --ca CERT.pem
//        --servername NAME] [--close] --viewers N
//        node viewers.mjs --port P ... --probe PATH...   ("POST PATH": a POST of "x")
// Prints JSON lines on standard output:
//   {"ready":N}       once every stream has told the version shown (or
//                     "-": none yet)
//   {"version":V,"ok":K,"errors":E,"errorKinds":{STATUS|CODE:COUNT},"missing":M,"bodies":{SHA256:COUNT},
//    "first":T,"p50":T,"p95":T,"p99":T,"last":T,"toldP50":T,"toldLast":T,"streamErrors":S,"resumed":R}
//                     once every viewer has fetched V, or 30 s after the
//                     first was told of it (M: viewers without an answer;
//                     T: the wall clock in ms when a viewer had the whole
//                     picture, toldP50/toldLast: when the viewers were
//                     told of V; R: streams opened again with a
//                     Last-Event-ID)
//   {"probe":PATH,"status":S,"location":L,"sha256":H}   for --probe
// Ends when its standard input ends.
import {createHash} from 'node:crypto';
import {readFileSync} from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import {performance} from 'node:perf_hooks';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
// Several ports (relay hosts): the viewers are spread over them in turn.
const ports = option('--port').split(',').map(Number);
const port = ports[0];
const host = option('--host', '127.0.0.1');
const tls = args.includes('--tls');
const viewers = Number(option('--viewers', '0'));
const probeAt = args.indexOf('--probe');
const probes = probeAt >= 0 ? args.slice(probeAt + 1) : [];
const now = () => performance.timeOrigin + performance.now();
const print = (object) => process.stdout.write(JSON.stringify(object) + '\n');
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

const transport = tls ? https : http;
const tlsOptions = tls ? {ca: readFileSync(option('--ca')), servername: option('--servername', 'localhost')} : {};
const streamAgent = new transport.Agent({keepAlive: false, maxSockets: Infinity, maxCachedSessions: 100000, ...tlsOptions});
// --close: each picture on a new connection, closed after it.
const fetchAgent = new transport.Agent({keepAlive: !args.includes('--close'), maxSockets: Infinity, maxFreeSockets: 100000,
                                        maxCachedSessions: 100000, ...tlsOptions});

function get(path, agent, headers, onResponse, onError, method = 'GET', body = '', at = port) {
  const request = transport.request({host, port: at, path, agent, headers, method, ...tlsOptions}, onResponse);
  request.on('error', onError);
  request.end(body);
  return request;
}

// Answers GET PATH (or "POST PATH") with its status, the redirect's target
// and its body's hash.
function probe(what) {
  const post = what.startsWith('POST ');
  const path = post ? what.slice(5) : what;
  return new Promise((resolve) => {
    get(path, fetchAgent, post ? {'Content-Type': 'text/plain'} : {}, (response) => {
      const parts = [];
      response.on('data', (part) => parts.push(part));
      response.on('end', () => resolve({probe: what, status: response.statusCode,
                                        location: response.headers.location || '',
                                        sha256: sha256(Buffer.concat(parts))}));
    }, (error) => resolve({probe: what, status: 0, error: String(error)}), post ? 'POST' : 'GET', post ? 'x' : '');
  });
}

const versions = new Map();  // version -> its tally
let ready = 0;
let readyTold = false;
let streamErrors = 0;
let resumed = 0;

// A version's tally; it is told when every viewer has fetched the version,
// or 30 s after the first viewer heard of it, whichever comes first.
function tally(version) {
  if (!versions.has(version)) {
    versions.set(version, {done: 0, ok: 0, errors: 0, errorKinds: {}, bodies: {}, times: [], toldAt: [], told: false});
    setTimeout(() => report(version), 30000);
  }
  return versions.get(version);
}

// A failed fetch: its status, or the error's code.
function failed(version, kind) {
  const t = tally(version);
  t.errors++;
  t.errorKinds[kind] = (t.errorKinds[kind] || 0) + 1;
  finish(version);
}

function finish(version) {
  if (++tally(version).done >= viewers) report(version);
}

function report(version) {
  const t = tally(version);
  if (t.told) return;
  t.told = true;
  t.times.sort((a, b) => a - b);
  t.toldAt.sort((a, b) => a - b);
  const of = (list, q) => list.length ? Number(list[Math.min(list.length - 1, Math.floor(q * list.length))].toFixed(1)) : 0;
  const at = (q) => of(t.times, q);
  print({version, ok: t.ok, errors: t.errors, errorKinds: t.errorKinds, missing: viewers - t.done, bodies: t.bodies, first: at(0), p50: at(0.5), p95: at(0.95),
         p99: at(0.99), last: at(1), toldP50: of(t.toldAt, 0.5), toldLast: of(t.toldAt, 1), streamErrors, resumed});
}

function fetchPicture(version, at) {
  get(`/live/v/${version}.jpg`, fetchAgent, {}, (response) => {
    const parts = [];
    response.on('data', (part) => parts.push(part));
    response.on('end', () => {
      const t = tally(version);
      const body = Buffer.concat(parts);
      const hash = sha256(body);
      t.bodies[hash] = (t.bodies[hash] || 0) + 1;
      if (response.statusCode !== 200) return failed(version, String(response.statusCode));
      t.ok++;
      t.times.push(now());
      finish(version);
    });
    response.on('error', (error) => failed(version, error.code || String(error)));
  }, (error) => failed(version, error.code || String(error)), 'GET', '', at);
}

// One event of the stream: its fields as EventSource reads them.
function parseEvent(block) {
  const event = {id: null, name: '', data: null};
  for (const line of block.split('\n')) {
    if (line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
    if (field === 'id') event.id = value;
    else if (field === 'event') event.name = value;
    else if (field === 'data') event.data = event.data === null ? value : event.data + '\n' + value;
  }
  return event;
}

class Viewer {
  constructor(at) {
    this.port = at;
    this.shown = '';
    this.counted = false;
    this.lastEventId = '';
    this.open();
  }
  open() {
    let pending = '';
    const retry = () => {
      if (this.closed) return;
      this.closed = true;
      streamErrors++;
      setTimeout(() => this.open(), 1000);
    };
    this.closed = false;
    const headers = {Accept: 'text/event-stream'};
    if (this.lastEventId) {
      headers['Last-Event-ID'] = this.lastEventId;
      resumed++;
    }
    get('/live/events', streamAgent, headers, (response) => {
      if (response.statusCode !== 200) {
        response.resume();
        response.on('end', retry);
        return;
      }
      response.setEncoding('utf8');
      response.on('data', (text) => {
        pending += text;
        let end;
        while ((end = pending.indexOf('\n\n')) >= 0) {
          const event = parseEvent(pending.slice(0, end));
          pending = pending.slice(end + 2);
          if (event.id !== null) this.lastEventId = event.id;
          if (event.data !== null && (event.name === '' || event.name === 'message')) this.told(event.data);
        }
      });
      response.on('end', retry);
      response.on('error', retry);
    }, retry, 'GET', '', this.port);
  }
  told(version) {
    if (!this.counted) {
      this.counted = true;
      if (++ready === viewers && !readyTold) {
        readyTold = true;
        print({ready});
      }
    }
    if (version === '-' || version === this.shown) return;
    this.shown = version;
    tally(version).toldAt.push(now());
    fetchPicture(version, this.port);
  }
}

if (probes.length) {
  for (const path of probes) print(await probe(path));
  process.exit(0);
}
const all = [];
for (let i = 0; i < viewers; i++) {
  all.push(new Viewer(ports[i % ports.length]));
  // Connect in small batches so the handshakes do not all land at once.
  if (i % 100 === 99) await new Promise((resolve) => setTimeout(resolve, 20));
}
process.stdin.resume();
process.stdin.on('end', () => process.exit(0));
