// The real zorv-devbroker and zorv-web as child processes for the end-to-end tests. Every wait is
// bounded; a process that does not end on SIGTERM is killed.
import { spawn } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, isAbsolute, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const REPO = resolve(dirname(fileURLToPath(import.meta.url)), '../../..');

/** The build directory from ZORV_BUILD_DIR (relative to the repository), `build` by default. */
export function buildDir() {
  const dir = process.env.ZORV_BUILD_DIR || 'build';
  return isAbsolute(dir) ? dir : join(REPO, dir);
}

function binary(name) {
  const path = join(buildDir(), name);
  if (!existsSync(path)) throw new Error(`${path} is missing: build ${name} first`);
  return path;
}

/**
 * Starts a program and waits until `ready(line)` returns something for a line of its standard
 * output. Resolves with the child and that value; fails if the program ends or stays silent.
 */
async function startUntil(name, args, ready, { timeoutMs = 15_000 } = {}) {
  const child = spawn(binary(name), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr.push(chunk);
    if (process.env.ZORV_E2E_VERBOSE) process.stderr.write(chunk);
  });
  child.stdout.setEncoding('utf8');
  const exited = new Promise((done) => child.once('exit', (code, signal) => done([code, signal])));
  try {
    const value = await new Promise((resolveReady, reject) => {
      let buffered = '';
      const timer = setTimeout(() => reject(new Error(`${name} printed nothing usable in ${timeoutMs} ms`)), timeoutMs);
      child.stdout.on('data', (chunk) => {
        buffered += chunk;
        let newline;
        while ((newline = buffered.indexOf('\n')) >= 0) {
          const line = buffered.slice(0, newline);
          buffered = buffered.slice(newline + 1);
          const found = ready(line);
          if (found !== undefined) {
            clearTimeout(timer);
            resolveReady(found);
          }
        }
      });
      child.once('error', (error) => {
        clearTimeout(timer);
        reject(error);
      });
      exited.then(([code, signal]) => {
        clearTimeout(timer);
        reject(new Error(`${name} ended (${signal ?? code}) before it was ready:\n${stderr.join('')}`));
      });
    });
    return { child, value, exited, stderr };
  } catch (error) {
    await stop({ child, exited });
    throw error;
  }
}

/** SIGTERM, then SIGKILL after `graceMs`; resolves once the process has ended. */
export async function stop(proc, { graceMs = 5_000 } = {}) {
  const { child } = proc ?? {};
  if (!child || child.pid === undefined || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  await proc.exited;
  clearTimeout(timer);
}

/**
 * zorv-devbroker. With `demo` it creates the demo principal in the store `db` and resolves with
 * the facts of its JSON line; without, it serves the principals already in `db`.
 */
export async function startBroker({ db, stateDir, port = 0, demo = true }) {
  const args = ['--port', String(port), '--management-port', '0', '--db', db];
  if (demo) args.push('--demo', '--state-dir', stateDir);
  const ready = demo
    ? (line) => (line.startsWith('{') ? JSON.parse(line) : undefined)
    : (line) => {
        const m = /^listening host=(\S+) port=(\d+) /.exec(line);
        return m ? { host: m[1], port: Number(m[2]) } : undefined;
      };
  const proc = await startUntil('zorv-devbroker', args, ready);
  return { ...proc, facts: proc.value };
}

/** zorv-web on a free port; resolves with the address it printed (with its token). */
export async function startWeb() {
  const proc = await startUntil('zorv-web', ['--port', '0'], (line) =>
    /^http:\/\/127\.0\.0\.1:\d+\/#token=\S+$/.test(line) ? line : undefined,
  );
  return { ...proc, url: proc.value };
}

/**
 * A program driven one line at a time: `request(line)` writes a line to its standard input and
 * resolves with the next line it prints (or fails after `timeoutMs`). Resolves once it printed
 * a line for which `ready(line)` returns something, with that value (at once when `ready` is null:
 * a program that prints nothing before it is asked).
 */
async function startLineTool(name, args, ready, { timeoutMs = 15_000 } = {}) {
  const child = spawn(binary(name), args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const stderr = [];
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (chunk) => {
    stderr.push(chunk);
    if (process.env.ZORV_E2E_VERBOSE) process.stderr.write(chunk);
  });
  const exited = new Promise((done) => child.once('exit', (code, signal) => done([code, signal])));
  const lines = [];
  const waiters = [];
  let buffered = '';
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (chunk) => {
    buffered += chunk;
    let newline;
    while ((newline = buffered.indexOf('\n')) >= 0) {
      lines.push(buffered.slice(0, newline));
      buffered = buffered.slice(newline + 1);
    }
    while (lines.length > 0 && waiters.length > 0) waiters.shift()(lines.shift());
  });
  const nextLine = (what) =>
    new Promise((resolveLine, reject) => {
      if (lines.length > 0) {
        resolveLine(lines.shift());
        return;
      }
      const timer = setTimeout(() => {
        waiters.splice(waiters.indexOf(deliver), 1);
        reject(new Error(`${name} did not answer ${what} within ${timeoutMs} ms:\n${stderr.join('')}`));
      }, timeoutMs);
      const deliver = (line) => {
        clearTimeout(timer);
        resolveLine(line);
      };
      waiters.push(deliver);
    });
  const proc = { child, exited, stderr };
  try {
    let value = ready ? undefined : null;
    while (value === undefined) value = ready(await nextLine('at start-up'));
    const request = async (line) => {
      child.stdin.write(`${line}\n`);
      return nextLine(line);
    };
    return { ...proc, value, request };
  } catch (error) {
    await stop(proc);
    throw error;
  }
}

/**
 * The tests' fault relay (zorv-fault-relay) in front of `targetPort`. `command(text)` runs one of
 * its commands ("cut reset", "cut-after to-client 1", "black-hole on", "stats", ...) and resolves
 * with what follows its "ok"; an "error: ..." answer rejects.
 */
export async function startRelay(targetPort) {
  const proc = await startLineTool('zorv-fault-relay', ['--target-port', String(targetPort)], (line) => {
    const m = /^listening port=(\d+)$/.exec(line);
    return m ? Number(m[1]) : undefined;
  });
  const command = async (text) => {
    const answer = await proc.request(text);
    if (!answer.startsWith('ok')) throw new Error(`relay: ${text}: ${answer}`);
    return answer.slice(2).trim();
  };
  return { ...proc, port: proc.value, command };
}

/**
 * zorv-cli in its JSON-lines mode, as a second client beside the page: `call(cmd, args)` resolves
 * with the result or rejects with the error text.
 */
export async function startCli() {
  const proc = await startLineTool('zorv-cli', [], null, { timeoutMs: 40_000 });
  let nextId = 1;
  const call = async (cmd, args = {}) => {
    const id = nextId++;
    // Commands are sent one at a time, so the next line is this command's answer.
    const answer = JSON.parse(await proc.request(JSON.stringify({ id, cmd, args })));
    if (answer.id !== id) throw new Error(`zorv-cli answered ${JSON.stringify(answer)} to ${cmd}`);
    if ('error' in answer) throw new Error(answer.error);
    return answer.ok;
  };
  return { ...proc, call };
}
