// What the whole-program benchmarks in Node.js share: the monotonic clock,
// a process's or thread's CPU time from /proc, waiting, quantiles, keys to
// the presenter's windows and the phone remote's key read off the screen.
import {execFileSync} from 'node:child_process';
import {readdirSync, readFileSync} from 'node:fs';
import {join} from 'node:path';

export const now = () => Number(process.hrtime.bigint()) / 1e6;  // ms, CLOCK_MONOTONIC
export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TICK_MS = 10;  // /proc's clock ticks (USER_HZ 100)

// The CPU time of the whole process (all threads, in ticks), or of one
// thread (its scheduler's own count, in ns), in ms.
export function cpuMs(pid, task) {
  if (task) return Number(readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'latin1').split(' ')[0]) / 1e6;
  const fields = readFileSync(`/proc/${pid}/stat`, 'latin1').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) * TICK_MS;
}

// The id of the process's thread named `name`, or null.
export function taskNamed(pid, name) {
  for (const task of readdirSync(`/proc/${pid}/task`))
    if (readFileSync(`/proc/${pid}/task/${task}/comm`, 'latin1').trim() === name) return task;
  return null;
}

// Waits until `condition()` holds; false after `deadline` ms.
export async function waitUntil(condition, deadline) {
  const start = now();
  while (!condition()) {
    if (now() - start > deadline) return false;
    await sleep(1);
  }
  return true;
}

export function quantile(sorted, q) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)] : NaN;
}

// Keys pressed in the window of process `pid` whose title starts with
// `title` (any of its windows when empty).
export function keysToWindow(pid, title, names) {
  const search = ['search', '--sync', '--all', '--onlyvisible', '--pid', String(pid)];
  if (title) search.push('--name', '^' + title);
  const id = execFileSync('xdotool', search).toString().trim().split('\n')[0];
  execFileSync('xdotool', ['windowfocus', '--sync', id]);
  execFileSync('xdotool', ['key', '--delay', '40', ...names]);
}

// The phone remote's key, read off the X screen from the join window's
// remote code (J opens the window, R its remote tab), as a phone would.
export async function scanRemoteKey(pid, folder) {
  keysToWindow(pid, '', ['j']);
  await sleep(300);
  keysToWindow(pid, 'Join Code', ['r']);
  const shot = join(folder, 'screen.png');
  for (let i = 0; i < 75; i++) {
    execFileSync('import', ['-window', 'root', shot]);
    try {
      const out = execFileSync('zbarimg', ['-q', '--raw', shot], {stdio: ['ignore', 'pipe', 'ignore']}).toString();
      const match = /\/remote#key=([0-9a-f]{32})/.exec(out);
      if (match) return match[1];
    } catch {
      // no code on the screen yet
    }
    await sleep(200);
  }
  throw new Error('no remote code on the screen');
}
