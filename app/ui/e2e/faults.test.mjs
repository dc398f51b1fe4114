// The page rides out network faults: between zorv-web and zorv-devbroker sits the tests' fault
// relay (zorv-fault-relay), which cuts the connection under the page. The page reconnects,
// restores its subscription with "resume", and a publish whose acknowledgement was lost is sent
// again so that the Broker stores it once and the page shows it once.
//   ZORV_BUILD_DIR=build node --test app/ui/e2e/faults.test.mjs     (scripts/e2e.sh does this)
// The steps depend on each other and run in order; after a failed step the rest are skipped.
import assert from 'node:assert/strict';
import { setTimeout as sleep } from 'node:timers/promises';
import { startCli, stop } from './processes.mjs';
import { stepsInOrder, walk } from './walk.mjs';

const TOPIC = 'faults/page';
const LOST_ACK = 'during the outage'; // 17 bytes

let auditor; // a second client, straight to the Broker
let demo;
let relay;
let page;
let ui;
const w = walk({
  prefix: 'zorv-e2e-faults-',
  relay: true,
  started: (walk) => ({ demo, relay, page, ui } = walk),
  stopping: () => stop(auditor),
});
const step = stepsInOrder();

async function expectOperation(name, title, detail) {
  assert.deepEqual(await ui.operation(name), { title, detail });
}

/** How many times the topic group of TOPIC lists a sent or received payload of `bytes` bytes. */
async function groupEntries(direction, bytes) {
  await ui.openTopicGroup(TOPIC);
  return page.getByRole('button', { name: new RegExp(`^${direction} ${bytes} bytes`) });
}

step('connect through the relay, subscribe and publish', async () => {
  await ui.fillConnection({ ...demo, port: relay.port });
  await expectOperation('Connect', 'Connection made', `Connected and authenticated as ${demo.clientId} / ${demo.username}.`);
  await ui.field('Topic filter').fill('faults/#');
  await expectOperation('Subscribe', 'Subscription active', 'The Broker accepted faults/# with latest replay for desktop-operator.');
  await ui.field('Concrete topic').fill(TOPIC);
  await page.getByRole('textbox', { name: /^Opaque UTF-8 payload/ }).fill('before the cut');
  await expectOperation('Publish', 'Publish completed', `The Broker acknowledged the QoS 1 publish to ${TOPIC}.`);
  // Delivered and acknowledged: the worker's position is known to the Broker.
  await ui.tab('Monitor');
  await ui.monitorLog().getByText('record=MSG_ACK').first().waitFor();
  await ui.tab('Settings');
});

step('the relay cuts the connection: the page reconnects and restores the subscription with resume', async () => {
  assert.equal(await relay.command('cut reset'), 'cut=1');
  assert.match(await ui.status('Connection interrupted'), /^Reconnect in [1-5]s$/);
  assert.match(await ui.status('Connected', { timeout: 30_000 }), /^TCP keepalive in \d+s · \S+$/);
  await ui.tab('Monitor');
  await ui.monitorLog().getByText('SUBSCRIBE requested for faults/# (resume, worker desktop-operator)').waitFor();
  await ui.tab('Settings');
  assert.equal(JSON.parse(await relay.command('stats')).accepted, 2);
});

step('a publish whose acknowledgement is lost is stored once and shown once', async () => {
  await page.getByRole('textbox', { name: /^Opaque UTF-8 payload/ }).fill(LOST_ACK);
  // The first byte the Broker sends after the PUBLISH (the delivery of the message, or the
  // PUB_ACK) is the last one through: the Broker has stored the message, the page never hears so.
  await relay.command('cut-after to-client 1');
  await expectOperation('Publish', 'Publish completed', `The Broker acknowledged the QoS 1 publish to ${TOPIC}.`);
  const stats = JSON.parse(await relay.command('stats'));
  assert.equal(stats.cut, 2, 'the acknowledgement was cut');
  assert.equal(stats.accepted, 3, 'the page connected again');

  // The Broker holds it once: a reader from the earliest retained message finds one copy.
  auditor = await startCli();
  await auditor.call('connect', {
    settings: {
      host: '127.0.0.1',
      port: demo.port,
      tls: false,
      aesOnlyBrokerPublicKey: demo.aesOnlyBrokerPublicKey ?? '',
      clientId: demo.clientId,
      username: demo.username,
      password: demo.password,
    },
  });
  await auditor.call('subscribe', { filter: TOPIC, from: 'earliest', workerId: 'auditor' });
  // The replay comes at once; a second copy would come with it.
  const stored = [];
  for (let i = 0; i < 15; i++) {
    for (const e of await auditor.call('drain_events')) {
      if (e.kind === 'message') stored.push(Buffer.from(e.payloadBase64, 'base64url').toString());
    }
    await sleep(100);
  }
  assert.deepEqual(stored.sort(), ['before the cut', LOST_ACK].sort());

  // The page shows it once: one sent, one received (the restored subscription delivered it).
  const received = await groupEntries('Received', 17);
  await received.first().waitFor();
  await ui.nextPoll();
  await ui.nextPoll();
  assert.equal(await received.count(), 1);
  assert.equal(await (await groupEntries('Sent', 17)).count(), 1);
  await ui.tab('Settings');
});

step('the page reported no console errors, failed loads or exceptions', () => {
  assert.deepEqual(w.problems, []);
});
