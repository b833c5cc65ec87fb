// A raw live viewer for the whole-program benchmarks: the event stream (or
// a WebSocket, for Node's push servers) on one loopback address, the bytes
// it read, the version it was last told and when, the pointer's last place
// and when, and the ink events it read.
import {createHash, randomBytes} from 'node:crypto';
import net from 'node:net';
import {now, waitUntil} from './measure.mjs';

const VERSION = /^[0-9a-f]{16}$/;

export class Viewer {
  constructor(port, address, ws) {
    this.version = '';
    this.at = 0;
    this.bytes = 0;
    this.pointer = '';
    this.pointerAt = 0;
    this.inkEvents = 0;
    const socket = net.connect({port, host: '127.0.0.1', localAddress: address});
    socket.setNoDelay(true);
    socket.on('error', () => {});
    if (ws) this.openWebSocket(socket);
    else this.openEvents(socket);
    this.socket = socket;
  }

  event(name, data) {
    if (name === 'pointer') {
      this.pointer = data;
      this.pointerAt = now();
    } else if (name === 'ink') {
      this.inkEvents++;
    } else if (VERSION.test(data) && data !== this.version) {
      this.version = data;
      this.at = now();
    }
  }

  openEvents(socket) {
    let buffer = '';
    let name = '';
    let data = '';
    socket.on('data', (chunk) => {
      this.bytes += chunk.length;
      buffer += chunk.toString('latin1');
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        if (line === '' || line === '\r') {
          if (data) this.event(name, data);
          name = data = '';
        } else if (line.startsWith('event: ')) name = line.slice(7);
        else if (line.startsWith('data: ')) data = line.slice(6);
      }
    });
    socket.write('GET /live/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n');
  }

  // The client side of RFC 6455, enough for a server's unmasked text
  // frames: a version alone, or an event's name, a space and its data.
  openWebSocket(socket) {
    const key = randomBytes(16).toString('base64');
    let buffer = Buffer.alloc(0);
    let open = false;
    socket.on('data', (chunk) => {
      this.bytes += chunk.length;
      buffer = Buffer.concat([buffer, chunk]);
      if (!open) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const accept = createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
        if (!buffer.subarray(0, end).toString('latin1').includes(accept)) throw new Error('bad handshake');
        open = true;
        buffer = buffer.subarray(end + 4);
      }
      while (buffer.length >= 2) {
        let length = buffer[1] & 0x7f;
        let at = 2;
        if (length === 126) { length = buffer.readUInt16BE(2); at = 4; }
        if (length === 127) { length = Number(buffer.readBigUInt64BE(2)); at = 10; }
        if (buffer.length < at + length) return;
        if ((buffer[0] & 0x0f) === 1) {
          const text = buffer.subarray(at, at + length).toString('latin1');
          const space = text.indexOf(' ');
          if (space > 0 && !VERSION.test(text)) this.event(text.slice(0, space), text.slice(space + 1));
          else this.event('', text);
        }
        buffer = buffer.subarray(at + length);
      }
    });
    socket.write(`GET /live/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
                 `Sec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  }
}

// `count` viewers of the server at `port`, 50 to a loopback address as the
// room's phones are spread over hosts, once every one has been told the
// current version (as each is when it connects).
export async function startViewers(count, port, ws) {
  const viewers = [];
  for (let i = 0; i < count; i++)
    viewers.push(new Viewer(port, `127.0.${1 + Math.floor(i / 50)}.${1 + (i % 50)}`, ws));
  if (!(await waitUntil(() => viewers.every((v) => v.version !== ''), 30000)))
    throw new Error('viewers did not start: ' + viewers.filter((v) => v.version !== '').length);
  return viewers;
}
