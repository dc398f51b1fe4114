// Cost of one refresh with full lists (250 events, 1000 monitor entries), measured in headless
// Chromium against the real zorv-web and zorv-devbroker.
//   ZORV_BUILD_DIR=build node e2e/bench-real.mjs [--seconds 8] [--rate 5]
//
// The page connects as the demo principal and subscribes to "#". A second zorv-web, driven over
// its POST /invoke, publishes as the same principal: first enough messages to fill both lists,
// then --rate messages per 800 ms while the views are measured, so that each refresh brings about
// --rate message events and their monitor entries. The figures are explained in refresh-measure.mjs.
import { mkdtemp, rm } from 'node:fs/promises';
import { cpus, loadavg, setPriority, tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchChromium, openPage } from './chromium.mjs';
import { startBroker, startWeb, stop } from './processes.mjs';
import { measure, probe } from './refresh-measure.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? fallback : Number(process.argv[i + 1]);
};
const SECONDS = arg('--seconds', 8);
const RATE = arg('--rate', 5);
const TOPICS = 12; // two pages of groups

try {
  setPriority(-10);
} catch {
  console.log('(running at normal priority)');
}

/** One command through a zorv-web's POST /invoke, with the token from the address it printed. */
async function invoke(web, cmd, args = {}) {
  const url = new URL(web.url);
  const token = new URLSearchParams(url.hash.slice(1)).get('token');
  const response = await fetch(new URL('/invoke', url), {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ cmd, args }),
    signal: AbortSignal.timeout(15_000),
  });
  const body = await response.json();
  if (typeof body.error === 'string') throw new Error(`${cmd}: ${body.error}`);
  return body.ok;
}

let published = 0;
const publish = (publisher) =>
  invoke(publisher, 'publish_utf8', { topic: `bench/sensor-${published % TOPICS}`, payload: `reading ${published++}` });

const state = await mkdtemp(join(tmpdir(), 'zorv-bench-'));
const procs = [];
let browser;
let feeding = false;
let feeder = Promise.resolve();
try {
  const broker = await startBroker({ db: join(state, 'principals.db'), stateDir: state });
  procs.push(broker);
  const demo = broker.facts;
  const web = await startWeb();
  procs.push(web);
  const publisher = await startWeb();
  procs.push(publisher);

  browser = await launchChromium();
  await browser.context.addInitScript(probe);
  const { page, problems } = await openPage(browser.context, web.url);
  page.setDefaultTimeout(30_000);
  const cdp = await browser.context.newCDPSession(page);
  let drains = 0;
  page.on('response', (r) => {
    if (r.url().endsWith('/invoke') && r.request().postDataJSON()?.cmd === 'drain_monitor') drains++;
  });
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();
  const operation = async (name) => {
    await page.getByRole('button', { name, exact: true }).click();
    const ok = page.getByRole('dialog').getByRole('button', { name: 'OK' });
    await ok.waitFor();
    const title = await page.locator('#operation-title').textContent();
    await ok.click();
    return title;
  };

  await page.getByLabel('Port', { exact: true }).fill(String(demo.port));
  await page.getByLabel('Client ID', { exact: true }).fill(demo.clientId);
  await page.getByLabel('Username', { exact: true }).fill(demo.username);
  await page.getByLabel('Password', { exact: true }).fill(demo.password);
  for (const [button, title] of [
    ['Connect', 'Connection made'],
    ['Subscribe', 'Subscription active'],
  ]) {
    const outcome = await operation(button);
    if (outcome !== title) throw new Error(`${button}: ${outcome}`);
  }

  await invoke(publisher, 'connect', {
    settings: {
      host: '127.0.0.1',
      port: demo.port,
      tls: false,
      aesOnlyBrokerPublicKey: '',
      clientId: demo.clientId,
      username: demo.username,
      password: demo.password,
    },
  });
  // Each delivered message leaves one event and at least two monitor entries (MESSAGE, MSG_ACK).
  while (published < 600) await publish(publisher);
  await page.getByRole('tab', { name: /Monitor.*1000/ }).waitFor();
  await page.getByRole('tab', { name: /Events.*250/ }).waitFor();

  feeding = true;
  feeder = (async () => {
    while (feeding) {
      await publish(publisher);
      await sleep(800 / RATE);
    }
  })();
  console.log(`lists full; about ${RATE} messages per refresh from a second client; ${SECONDS} s per view`);
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);

  const polls = () => drains;
  await tab('Monitor');
  await measure(page, cdp, polls, 'Monitor tab (1000-line console)', SECONDS);
  await tab('Events');
  await measure(page, cdp, polls, 'Events tab, group list', SECONDS);
  await page.getByRole('button', { name: /^Topic bench\/sensor-/ }).first().click();
  await measure(page, cdp, polls, 'Events tab, group view', SECONDS);
  await tab('Settings');
  await measure(page, cdp, polls, 'Settings tab', SECONDS);
  feeding = false;
  await feeder;
  await tab('Monitor');
  await measure(page, cdp, polls, 'Monitor tab, nothing new', SECONDS);

  if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
} finally {
  feeding = false;
  await feeder.catch(() => undefined);
  await browser?.close().catch(() => undefined);
  for (const proc of procs.reverse()) await stop(proc);
  await rm(state, { recursive: true, force: true });
}
