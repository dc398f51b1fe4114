// Whether the page keeps memory it no longer needs: the page in headless Chromium against the real
// zorv-web and zorv-devbroker, connected as the demo principal, subscribed to "#" and open on the
// Events tab while a zorv-cli beside it publishes --rate messages per second. Every --every
// seconds the page's garbage is collected and its JavaScript heap and DOM counts are read; a leak
// shows as a slope in what stays after collection.
//   ZORV_BUILD_DIR=build node e2e/bench-heap.mjs [--minutes 30] [--every 60] [--rate 200] [--tab Monitor]
// One line per sample: minute, JS heap used and total after collection (KiB), DOM documents,
// nodes and event listeners; at the end the growth of each over the samples after the first tenth.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchChromium, openPage } from './chromium.mjs';
import { operatorOf } from './operator.mjs';
import { buildDir, startBroker, startWeb, stop } from './processes.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? fallback : process.argv[i + 1];
};
const MINUTES = Number(arg('--minutes', 30));
const EVERY_S = Number(arg('--every', 60));
const RATE = Number(arg('--rate', 200));
const TAB = arg('--tab', 'Events');
const TOPICS = 8;

/**
 * A zorv-cli in its JSON-lines mode that publishes RATE messages per second as the demo
 * principal, paced to the clock; its answers are read and dropped. `stop()` ends it.
 */
function startPublisher(demo) {
  const child = spawn(join(buildDir(), 'zorv-cli'), [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise((done) => child.once('exit', done));
  child.stdout.resume();
  let id = 0;
  const call = (cmd, args) => child.stdin.write(`${JSON.stringify({ id: id++, cmd, args })}\n`);
  call('connect', {
    settings: {
      host: '127.0.0.1',
      port: demo.port,
      tls: false,
      clientId: demo.clientId,
      username: demo.username,
      password: demo.password,
    },
  });
  let running = true;
  const done = (async () => {
    await sleep(2_000);
    const start = performance.now();
    let n = 0;
    while (running) {
      // Every message due by now, then a short sleep: the timers of a busy machine are coarse.
      const due = Math.floor(((performance.now() - start) / 1000) * RATE);
      for (; n < due; n++) call('publish_utf8', { topic: `soak/t${n % TOPICS}`, payload: `soak message ${n}` });
      await sleep(20);
    }
  })();
  return {
    stop: async () => {
      running = false;
      await done;
      child.stdin.end();
      await stop({ child, exited });
    },
  };
}

const state = await mkdtemp(join(tmpdir(), 'zorv-heap-'));
const procs = [];
let browser;
let publisher;
try {
  const broker = await startBroker({ db: join(state, 'principals.db'), stateDir: state });
  procs.push(broker);
  const demo = broker.facts;
  const web = await startWeb();
  procs.push(web);
  browser = await launchChromium();
  const { page, problems } = await openPage(browser.context, web.url);
  page.setDefaultTimeout(30_000);
  const cdp = await browser.context.newCDPSession(page);
  const ui = operatorOf(page);

  await ui.fillConnection(demo);
  for (const [button, title] of [
    ['Connect', 'Connection made'],
    ['Subscribe', 'Subscription active'],
  ]) {
    const outcome = await ui.operation(button);
    if (outcome.title !== title) throw new Error(`${button}: ${outcome.title}`);
  }
  await ui.tab(TAB);
  publisher = startPublisher(demo);
  console.log(`${RATE} messages per second, ${TAB} tab; a sample every ${EVERY_S} s for ${MINUTES} minutes`);
  console.log('minute,heap_used_kib,heap_total_kib,documents,nodes,listeners');

  const samples = [];
  const started = performance.now();
  for (let i = 0; i * EVERY_S <= MINUTES * 60; i++) {
    await sleep(Math.max(0, started + i * EVERY_S * 1000 - performance.now()));
    // Twice: what the first collection frees can let the second free more (finalisers, weak maps).
    await cdp.send('HeapProfiler.collectGarbage');
    await cdp.send('HeapProfiler.collectGarbage');
    const heap = await cdp.send('Runtime.getHeapUsage');
    const dom = await cdp.send('Memory.getDOMCounters');
    const sample = {
      minute: (performance.now() - started) / 60_000,
      used: Math.round(heap.usedSize / 1024),
      total: Math.round(heap.totalSize / 1024),
      documents: dom.documents,
      nodes: dom.nodes,
      listeners: dom.jsEventListeners,
    };
    samples.push(sample);
    console.log(Object.values(sample).map((v, k) => (k === 0 ? v.toFixed(1) : v)).join(','));
  }

  const tail = samples.slice(Math.floor(samples.length / 10));
  const [first, last] = [tail[0], tail[tail.length - 1]];
  for (const key of ['used', 'total', 'nodes', 'listeners']) {
    const growth = ((last[key] - first[key]) / first[key]) * 100;
    console.log(`${key}: ${first[key]} -> ${last[key]} (${growth >= 0 ? '+' : ''}${growth.toFixed(1)}%) from minute ${first.minute.toFixed(0)}`);
  }
  if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
} finally {
  await publisher?.stop().catch(() => undefined);
  await browser?.close().catch(() => undefined);
  for (const proc of procs.reverse()) await stop(proc);
  await rm(state, { recursive: true, force: true });
}
