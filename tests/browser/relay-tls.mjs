// The live viewer in chromium through the relay host's HTTPS configuration
// (deploy/relay-host/nginx.conf, nginx on loopback in front of the built
// presenter), its certificate made for the run and trusted by its key, so
// the page is a secure context at a name that is not loopback's own: the
// page follows a step, and holds a screen wake lock while it follows.
//
// Environment: see harness.mjs.
import {execFileSync, spawn} from 'node:child_process';
import {createHash, X509Certificate} from 'node:crypto';
import {chmodSync, mkdtempSync, readFileSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir} from 'node:os';
import {dirname, join} from 'node:path';
import {fileURLToPath} from 'node:url';
import {chromium} from 'playwright-core';
import {buildDir, check, Presenter, programFolder, sleep, slideColours, waitForColour} from './harness.mjs';

const source = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const HOST = 'relay.test';

let failures = 0;
const tally = (ok, what) => {
  if (!ok) failures++;
  check(ok, what);
};

// A port nothing listens on now.
function freePort() {
  return new Promise((resolve) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const {port} = server.address();
      server.close(() => resolve(port));
    });
  });
}

function replace(text, from, to) {
  if (!text.includes(from)) throw new Error(`the relay host's configuration no longer holds "${from}"`);
  return text.replace(from, to);
}

// nginx on the shipped file, its paths and ports put in.
async function startRelay(folder, presenterPort) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(folder, 'key.pem'), '-out', join(folder, 'cert.pem'), '-days', '2', '-subj', `/CN=${HOST}`,
    '-addext', `subjectAltName=DNS:${HOST}`], {stdio: 'ignore'});
  const https = await freePort();
  const http = await freePort();
  let conf = readFileSync(join(source, 'deploy', 'relay-host', 'nginx.conf'), 'utf8');
  const t = folder + '/';
  conf = replace(conf, 'pid /run/nginx.pid;', `pid ${t}nginx.pid;`);
  conf = replace(conf, 'error_log /var/log/nginx/error.log;', `error_log ${t}error.log;`);
  conf = replace(conf, 'http {\n', `http {\n  client_body_temp_path ${t}body;\n  proxy_temp_path ${t}proxy;\n` +
    `  fastcgi_temp_path ${t}fastcgi;\n  uwsgi_temp_path ${t}uwsgi;\n  scgi_temp_path ${t}scgi;\n`);
  conf = replace(conf, '/var/cache/nginx/kelvane', `${t}cache`);
  conf = replace(conf, 'server 127.0.0.1:8737 ', `server 127.0.0.1:${presenterPort} `);
  conf = replace(conf, 'listen 80;', `listen 127.0.0.1:${http};`);
  conf = replace(conf, 'listen [::]:80;', '');
  conf = replace(conf, 'listen 443 ssl http2 backlog=4096;', `listen 127.0.0.1:${https} ssl http2 backlog=4096;`);
  conf = replace(conf, 'listen [::]:443 ssl http2 backlog=4096;', '');
  conf = replace(conf, '/etc/letsencrypt/live/relay.example.org/fullchain.pem', `${t}cert.pem`);
  conf = replace(conf, '/etc/letsencrypt/live/relay.example.org/privkey.pem', `${t}key.pem`);
  conf = replace(conf, 'root /var/www/html;', `root ${t}www;`);
  writeFileSync(join(folder, 'nginx.conf'), conf);
  chmodSync(folder, 0o777);  // nginx's workers run as an unprivileged user
  const nginx = spawn('nginx', ['-p', t, '-c', join(folder, 'nginx.conf'), '-g', 'daemon off;'], {stdio: 'inherit'});
  for (let i = 0; i < 100; i++) {
    try {
      execFileSync('curl', ['-s', '-o', '/dev/null', '--cacert', join(folder, 'cert.pem'), '--resolve',
        `${HOST}:${https}:127.0.0.1`, `https://${HOST}:${https}/live`]);
      break;
    } catch {
      await sleep(100);
    }
  }
  // The certificate's key as chromium's list of trusted keys names it.
  const spki = new X509Certificate(readFileSync(join(folder, 'cert.pem'))).publicKey.export({type: 'spki', format: 'der'});
  return {nginx, https, spki: createHash('sha256').update(spki).digest('base64')};
}

async function main() {
  // The relay's address is the presenter's relay: it comes from 127.0.0.1.
  const folder = programFolder('Port=0\nRefresh=3\nRelayAddresses=127.0.0.1\n');
  const presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
  const relayFolder = mkdtempSync(join(tmpdir(), 'kelvane-relay-'));
  let relay = null;
  let browser = null;
  try {
    const {port} = await presenter.address();
    relay = await startRelay(relayFolder, port);
    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--host-resolver-rules=MAP ${HOST} 127.0.0.1`,
        `--ignore-certificate-errors-spki-list=${relay.spki}`],
    });
    const context = await browser.newContext({viewport: {width: 1366, height: 768}});
    const page = await context.newPage();
    const response = await page.goto(`https://${HOST}:${relay.https}/live`);
    tally(response && response.status() === 200, `the page over HTTPS through the relay (${response && response.status()})`);
    tally(await page.evaluate(() => window.isSecureContext), 'the page is a secure context');
    tally(response && response.headers()['x-relay-cache'] === undefined, 'no relay-internal header reaches the viewer');
    tally(await waitForColour(page, slideColours[0]) >= 0, 'the page shows slide 1');

    presenter.key('Right');
    tally(await waitForColour(page, slideColours[1]) >= 0, 'the page follows the step to slide 2');

    let state = '';
    for (let i = 0; i < 100 && state !== 'held'; i++) {
      state = await page.evaluate(() => document.documentElement.dataset.wakeLock || '');
      if (state !== 'held') await sleep(100);
    }
    tally(state === 'held', `the screen wake lock is held while following (${state || 'not set'})`);
    tally(await page.evaluate(() => 'wakeLock' in navigator), 'the browser offers the wake lock on this page');
    await page.screenshot({path: join(buildDir, 'relay-tls.png')});
  } catch (error) {
    tally(false, error.stack || String(error));
  } finally {
    if (browser) await browser.close();
    if (relay) relay.nginx.kill('SIGTERM');
    await presenter.stop();
  }
  console.log(failures ? `${failures} failed` : 'all passed');
  process.exit(failures ? 1 : 0);
}

await main();
