// The live viewer in chromium through a relay host as shipped: nginx on
// deploy/relay-host/nginx.conf (its pub/sub module, Redis on loopback) over
// HTTPS, its certificate made for the run and trusted by its key, so the
// page is a secure context at a name that is not loopback's own; the built
// presenter behind its own SSH tunnel (RelayTunnel= in its settings, to the
// test's OpenSSH server standing for the relay host's), publishing its
// notices through it. The page follows a step, holds a screen wake lock
// while it follows, and follows a step after each fault: Redis restarted,
// the relay restarted, the tunnel's ssh killed, all without a reload.
//
// Every process it starts (Redis, sshd, nginx, the presenter, which ends
// its ssh) is ended by its process id, also when a check fails.
//
// Environment: see harness.mjs.
import {execFileSync, spawn} from 'node:child_process';
import {createHash, X509Certificate} from 'node:crypto';
import {chmodSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync} from 'node:fs';
import {createServer} from 'node:net';
import {tmpdir, userInfo} from 'node:os';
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
  if (!text.includes(from)) throw new Error(`a shipped file no longer holds "${from}"`);
  return text.replace(from, to);
}

// Waits until `port` on 127.0.0.1 accepts a connection.
async function listening(port) {
  for (let i = 0; i < 200; i++) {
    try {
      execFileSync('bash', ['-c', `exec 3<>/dev/tcp/127.0.0.1/${port}`], {stdio: 'ignore'});
      return true;
    } catch {
      await sleep(50);
    }
  }
  return false;
}

// Redis on a port of its own, keeping nothing on disk.
class Redis {
  constructor(folder, port) {
    this.folder = folder;
    this.port = port;
  }
  async start() {
    this.process = spawn('redis-server', ['--port', String(this.port), '--bind', '127.0.0.1', '--save', '',
      '--appendonly', 'no', '--dir', this.folder], {stdio: 'ignore'});
    return listening(this.port);
  }
  async stop() {
    if (!this.process || this.process.exitCode !== null) return;
    const exited = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.kill('SIGTERM');
    await Promise.race([exited, sleep(10000)]);
  }
}

// OpenSSH's server with keys made for the run and the shipped relay host
// rules for the user running the test; and an `ssh` first on the
// program's PATH that runs the real one with the test's key and known
// hosts, the relay's ports (8737, 8738 in the program) put in.
async function startSshd(folder, tunnelPort, publishPort) {
  const key = (name) => execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kelvane-test', '-f',
    join(folder, name)]);
  key('host');
  key('client');
  writeFileSync(join(folder, 'authorized_keys'), readFileSync(join(folder, 'client.pub')));
  let rules = readFileSync(join(source, 'deploy', 'relay-host', 'sshd-kelvane.conf'), 'utf8');
  rules = replace(rules, 'Match User kelvane\n', `Match User ${userInfo().username}\n`);
  rules = replace(rules, 'PermitListen 127.0.0.1:8737', `PermitListen 127.0.0.1:${tunnelPort}`);
  rules = replace(rules, 'PermitOpen 127.0.0.1:8738', `PermitOpen 127.0.0.1:${publishPort}`);
  writeFileSync(join(folder, 'rules.conf'), rules);
  const port = await freePort();
  writeFileSync(join(folder, 'sshd_config'), [`Port ${port}`, 'ListenAddress 127.0.0.1',
    `HostKey ${join(folder, 'host')}`, `AuthorizedKeysFile ${join(folder, 'authorized_keys')}`,
    `PidFile ${join(folder, 'sshd.pid')}`, 'StrictModes no', 'UsePAM no', 'PasswordAuthentication no',
    'KbdInteractiveAuthentication no', 'PermitRootLogin prohibit-password', `Include ${join(folder, 'rules.conf')}`,
    ''].join('\n'));
  writeFileSync(join(folder, 'known_hosts'), `[127.0.0.1]:${port} ${readFileSync(join(folder, 'host.pub'))}`);
  if (process.getuid() === 0) mkdirSync('/run/sshd', {recursive: true});
  const sshd = spawn('/usr/sbin/sshd', ['-D', '-E', join(folder, 'sshd.log'), '-f', join(folder, 'sshd_config')],
    {stdio: 'ignore'});
  const bin = join(folder, 'bin');
  mkdirSync(bin);
  writeFileSync(join(bin, 'ssh'), `#!/bin/bash
# ssh as the program runs it, for this test: this run's relay ports, the
# test's key and known hosts; exec, so the program's ssh is this process.
args=()
for a in "$@"; do
  a=\${a/#127.0.0.1:8737:/127.0.0.1:${tunnelPort}:}
  a=\${a/%:127.0.0.1:8738/:127.0.0.1:${publishPort}}
  if [ "$a" = "--" ]; then
    args+=(-F none -i ${join(folder, 'client')} -o IdentitiesOnly=yes -o UserKnownHostsFile=${join(folder, 'known_hosts')} -o GlobalKnownHostsFile=/dev/null)
  fi
  args+=("$a")
done
exec /usr/bin/ssh "\${args[@]}"
`);
  chmodSync(join(bin, 'ssh'), 0o755);
  await listening(port);
  return {sshd, port, bin};
}

// nginx on the shipped file, its paths and ports put in.
async function startRelay(folder, ports) {
  execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', join(folder, 'key.pem'), '-out', join(folder, 'cert.pem'), '-days', '2', '-subj', `/CN=${HOST}`,
    '-addext', `subjectAltName=DNS:${HOST}`], {stdio: 'ignore'});
  let conf = readFileSync(join(source, 'deploy', 'relay-host', 'nginx.conf'), 'utf8');
  const t = folder + '/';
  conf = replace(conf, 'pid /run/nginx.pid;', `pid ${t}nginx.pid;`);
  conf = replace(conf, 'error_log /var/log/nginx/error.log;', `error_log ${t}error.log;`);
  conf = replace(conf, 'http {\n', `http {\n  client_body_temp_path ${t}body;\n  proxy_temp_path ${t}proxy;\n` +
    `  fastcgi_temp_path ${t}fastcgi;\n  uwsgi_temp_path ${t}uwsgi;\n  scgi_temp_path ${t}scgi;\n`);
  conf = replace(conf, '/var/cache/nginx/kelvane', `${t}cache`);
  conf = replace(conf, 'server 127.0.0.1:8737 ', `server 127.0.0.1:${ports.tunnel} `);
  conf = replace(conf, 'redis://127.0.0.1:6379', `redis://127.0.0.1:${ports.redis}`);
  conf = replace(conf, 'listen 127.0.0.1:8738;', `listen 127.0.0.1:${ports.publish};`);
  conf = replace(conf, 'listen 127.0.0.1:8739;', `listen 127.0.0.1:${ports.parent};`);
  conf = replace(conf, 'listen 80;', `listen 127.0.0.1:${ports.http};`);
  conf = replace(conf, 'listen [::]:80;', '');
  conf = replace(conf, 'listen 443 ssl http2 backlog=4096;', `listen 127.0.0.1:${ports.https} ssl http2 backlog=4096;`);
  conf = replace(conf, 'listen [::]:443 ssl http2 backlog=4096;', '');
  conf = replace(conf, '/etc/letsencrypt/live/relay.example.org/fullchain.pem', `${t}cert.pem`);
  conf = replace(conf, '/etc/letsencrypt/live/relay.example.org/privkey.pem', `${t}key.pem`);
  conf = replace(conf, 'root /var/www/html;', `root ${t}www;`);
  // This machine's hard file limit, which nginx may not raise itself past.
  const limit = Number(execFileSync('bash', ['-c', 'ulimit -Hn']).toString().trim()) || 1024;
  conf = replace(conf, 'worker_rlimit_nofile 24000;', `worker_rlimit_nofile ${Math.min(24000, limit)};`);
  conf = replace(conf, 'worker_connections 20000;', `worker_connections ${Math.min(20000, limit - 100)};`);
  writeFileSync(join(folder, 'nginx.conf'), conf);
  chmodSync(folder, 0o777);  // nginx's workers run as an unprivileged user
  const relay = {
    https: ports.https,
    async start() {
      this.nginx = spawn('nginx', ['-p', t, '-c', join(folder, 'nginx.conf'), '-g', 'daemon off;'], {stdio: 'inherit'});
      return listening(ports.https);
    },
    async stop() {
      if (!this.nginx || this.nginx.exitCode !== null) return;
      const exited = new Promise((resolve) => this.nginx.once('exit', resolve));
      this.nginx.kill('SIGTERM');
      await Promise.race([exited, sleep(10000)]);
    },
  };
  await relay.start();
  // The certificate's key as chromium's list of trusted keys names it.
  const spki = new X509Certificate(readFileSync(join(folder, 'cert.pem'))).publicKey.export({type: 'spki', format: 'der'});
  relay.spki = createHash('sha256').update(spki).digest('base64');
  return relay;
}

// The relay serves the page once the presenter's tunnel is up.
async function throughTunnel(folder, https) {
  for (let i = 0; i < 300; i++) {
    try {
      const code = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{http_code}', '--cacert',
        join(folder, 'cert.pem'), '--resolve', `${HOST}:${https}:127.0.0.1`, `https://${HOST}:${https}/live`]).toString();
      if (code === '200') return true;
    } catch {
      // not yet
    }
    await sleep(100);
  }
  return false;
}

async function main() {
  const work = mkdtempSync(join(tmpdir(), 'kelvane-relay-'));
  const ports = {tunnel: await freePort(), publish: await freePort(), parent: await freePort(), redis: await freePort(),
    https: await freePort(), http: await freePort()};
  const redis = new Redis(work, ports.redis);
  let sshd = null;
  let relay = null;
  let presenter = null;
  let browser = null;
  try {
    tally(await redis.start(), 'Redis listens');
    const ssh = await startSshd(work, ports.tunnel, ports.publish);
    sshd = ssh.sshd;
    process.env.PATH = `${ssh.bin}:${process.env.PATH}`;
    relay = await startRelay(work, ports);
    const folder = programFolder(`Port=0\nRefresh=3\nRelayTunnel=${userInfo().username}@127.0.0.1:${ssh.port}\n`);
    presenter = new Presenter(folder, [join(folder, 'Slide1.jpg')]);
    await presenter.address();
    tally(await throughTunnel(work, relay.https), 'the relay reaches the presenter through its tunnel');

    browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', `--host-resolver-rules=MAP ${HOST} 127.0.0.1`,
        `--ignore-certificate-errors-spki-list=${relay.spki}`],
    });
    const context = await browser.newContext({viewport: {width: 1366, height: 768}});
    const page = await context.newPage();
    const requests = [];
    page.on('request', (request) => requests.push(new URL(request.url()).pathname));
    const response = await page.goto(`https://${HOST}:${relay.https}/live`);
    tally(response && response.status() === 200, `the page over HTTPS through the relay (${response && response.status()})`);
    tally(await page.evaluate(() => window.isSecureContext), 'the page is a secure context');
    tally(response && response.headers()['x-relay-cache'] === undefined, 'no relay-internal header reaches the viewer');
    tally(await waitForColour(page, slideColours[0]) >= 0, 'the page shows slide 1');
    // Gone if the page were loaded again.
    await page.evaluate(() => { window.kelvaneNotReloaded = true; });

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

    // Each fault, then a step the page must follow.
    const faults = [
      {what: 'Redis restarted', key: 'Right', slide: 2, fail: async () => {
        await redis.stop();
        tally(await redis.start(), 'Redis listens again');
      }},
      {what: 'the relay restarted', key: 'Right', slide: 3, fail: async () => {
        await relay.stop();
        tally(await relay.start(), 'the relay listens again');
      }},
      {what: "the tunnel's ssh killed", key: 'Left', slide: 2, fail: async () => {
        const ssh = execFileSync('pgrep', ['-P', String(presenter.process.pid), '-x', 'ssh']).toString().trim();
        tally(/^\d+$/.test(ssh), `the presenter's ssh is found (${ssh})`);
        process.kill(Number(ssh), 'SIGKILL');
      }},
    ];
    for (const fault of faults) {
      await fault.fail();
      presenter.key(fault.key);
      tally(await waitForColour(page, slideColours[fault.slide], 30000) >= 0,
        `after ${fault.what}, the page follows the step to slide ${fault.slide + 1}`);
    }
    tally(await page.evaluate(() => window.kelvaneNotReloaded === true), 'the page was never loaded again');
    // A page that gave up its stream would still follow, by asking for the
    // current version every few seconds: this one never did.
    const streams = requests.filter((path) => path === '/live/events').length;
    tally(!requests.includes('/live/current'), 'the page followed on its event stream, never by polling');
    tally(streams >= 2, `the page opened its stream again after the relay restarted (${streams} streams)`);
  } catch (error) {
    tally(false, error.stack || String(error));
  } finally {
    if (browser) await browser.close();
    if (presenter) await presenter.stop();
    if (relay) await relay.stop();
    if (sshd) sshd.kill('SIGTERM');
    await redis.stop();
  }
  console.log(failures ? `${failures} failed` : 'all passed');
  process.exit(failures ? 1 : 0);
}

await main();
