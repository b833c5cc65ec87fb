// The side-by-side servers for key-notice.mjs: Node's own event stream
// (http module, text/event-stream) or a WebSocket server (the `ws` package,
// pinned in bench/live/package-lock.json). Each line read from stdin is
// sent at once to every connected viewer as a version notice: SSE
// "event: version\ndata: <16 hex digits>\n\n", WebSocket a text frame of
// the 16 hex digits. A viewer who connects is told the latest at once, as
// the program's streams are. A line "event NAME DATA" (bench/ink's pointer
// moves) is sent as SSE "event: NAME\ndata: DATA\n\n", or as a WebSocket
// text frame "NAME DATA". Prints "listening PORT" once ready.
//
//   node node-push-server.mjs sse|ws
import http from 'node:http';
import readline from 'node:readline';

const kind = process.argv[2];
const streams = new Set();
let current = '0'.repeat(16);
const server = http.createServer((request, response) => {
  if (kind !== 'sse' || request.url !== '/live/events') {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, {'Content-Type': 'text/event-stream', 'Cache-Control': 'no-cache'});
  response.write(`retry: 2000\n\nevent: version\ndata: ${current}\n\n`);
  streams.add(response);
  request.on('close', () => streams.delete(response));
});
server.keepAliveTimeout = 0;
server.headersTimeout = 0;
server.requestTimeout = 0;
server.maxConnections = 100000;

let broadcast;
let broadcastEvent;
if (kind === 'ws') {
  const {WebSocketServer} = await import('ws');
  const wss = new WebSocketServer({server, path: '/live/ws', perMessageDeflate: false});
  wss.on('connection', (client) => client.send(current));
  broadcast = (version) => { for (const client of wss.clients) client.send(version); };
  broadcastEvent = (name, data) => {
    const text = `${name} ${data}`;
    for (const client of wss.clients) client.send(text);
  };
} else {
  broadcast = (version) => {
    const text = `event: version\ndata: ${version}\n\n`;
    for (const stream of streams) stream.write(text);
  };
  broadcastEvent = (name, data) => {
    const text = `event: ${name}\ndata: ${data}\n\n`;
    for (const stream of streams) stream.write(text);
  };
}

server.listen(0, '127.0.0.1', () => console.log('listening ' + server.address().port));
readline.createInterface({input: process.stdin}).on('line', (line) => {
  const event = /^event ([a-z]+) ([ -~]*)$/.exec(line);
  if (event) {
    broadcastEvent(event[1], event[2]);
    return;
  }
  if (!/^[0-9a-f]{16}$/.test(line)) return;
  current = line;
  broadcast(line);
});
