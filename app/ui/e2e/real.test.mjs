// The page in Debian's Chromium against the real zorv-web and zorv-devbroker: one browser session
// walks through what an operator does, checking what the page shows at each step.
//   ZORV_BUILD_DIR=build node --test app/ui/e2e/real.test.mjs     (scripts/e2e.sh does this)
// The steps depend on each other and run in order; after a failed step the rest are skipped.
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { REPO, startBroker, stop } from './processes.mjs';
import { stepsInOrder, walk } from './walk.mjs';

const SHOTS = join(REPO, 'artifacts', 'e2e');
const PAYLOAD_HEX = '48 65 6c 6c 6f 20 5a 4f 52 56';

let demo; // the demo principal and ports from the Broker's JSON line
let web;
let browser;
let page;
let ui;
const commands = []; // every command the page sent, in order

const w = walk({
  prefix: 'zorv-e2e-',
  started: (walk) => {
    ({ demo, web, browser, page, ui } = walk);
    page.on('request', (request) => {
      if (request.url().endsWith('/invoke')) commands.push(JSON.parse(request.postData() ?? '{}').cmd);
    });
  },
});

const step = stepsInOrder();

// ---- what the user sees -------------------------------------------------------------------------

// The operator's moves (operator.mjs), on the page the walk opened.
const button = (name) => ui.button(name);
const tab = (name) => ui.tab(name);
const field = (label) => ui.field(label);
const monitorLog = () => ui.monitorLog();
const operation = (name) => ui.operation(name);

async function expectOperation(name, title, detail) {
  const outcome = await operation(name);
  assert.deepEqual(outcome, { title, detail });
}

const status = (title, options) => ui.status(title, options);
const nextPoll = () => ui.nextPoll();

const fillConnection = (password) => ui.fillConnection({ ...demo, password });
const openTopicGroup = (topic) => ui.openTopicGroup(topic);

const inspector = (mode) => page.getByLabel(`Appended topic payload in ${mode} mode`);

/** Clicks a data boundary; returns the range its label names and the text area's selection. */
async function selectBoundary(boundary, mode) {
  await boundary.click();
  const label = await boundary.textContent();
  const [, start, end] = /characters (\d+)–(\d+)/.exec(label).map(Number);
  const selection = await inspector(mode).evaluate((area) => ({
    start: area.selectionStart,
    end: area.selectionEnd,
    text: area.value.slice(area.selectionStart, area.selectionEnd),
    focused: document.activeElement === area,
  }));
  return { range: { start, end }, selection, pressed: await boundary.getAttribute('aria-pressed') };
}

async function screenshots() {
  await mkdir(SHOTS, { recursive: true });
  let width;
  let scheme;
  const shot = async (name) => {
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: join(SHOTS, `${name}-${width}-${scheme}.png`), fullPage: true, animations: 'disabled' });
    const pageWidth = await page.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(pageWidth <= width, `${name} is ${pageWidth} px wide in a ${width} px window`);
  };
  for ([width, scheme] of [[1180, 'dark'], [1180, 'light'], [380, 'dark'], [380, 'light']]) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.setViewportSize({ width, height: 850 });
    await tab('Settings');
    await shot('settings');
    await openTopicGroup('demo/topic');
    await page.getByRole('button', { name: /^Received/ }).first().click();
    await shot('group');
    await page.getByRole('button', { name: '← Event groups' }).click();
    await page.getByText(/grouped entr/).waitFor();
    await shot('events');
    await tab('Monitor');
    await shot('monitor');
  }
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.setViewportSize({ width: 1180, height: 850 });
  await tab('Settings');
}

// ---- the scenario -------------------------------------------------------------------------------

step('the default form is not submitted: Client ID, Username and Password are required', async () => {
  assert.equal(await status('Disconnected'), 'Automatic reconnect is off');
  const sent = commands.length;
  await button('Connect').click();
  // A connect would have been sent at once, and its dialog opened, before the next poll.
  await nextPoll();
  assert.deepEqual(commands.slice(sent).filter((c) => c === 'connect'), []);
  assert.equal(await page.getByRole('dialog').count(), 0);
  for (const label of ['Client ID', 'Username', 'Password']) {
    assert.equal(await field(label).evaluate((input) => input.validity.valueMissing), true, label);
  }
  await tab('Monitor');
  await monitorLog().getByText('No monitor records yet.').waitFor();
  await tab('Settings');
});

step('connect with the demo principal', async () => {
  await fillConnection(demo.password);
  await expectOperation('Connect', 'Connection made', `Connected and authenticated as ${demo.clientId} / ${demo.username}.`);
  assert.match(await status('Connected'), /^TCP keepalive in \d+s · \S+$/);
  const facts = page.getByRole('list', { name: 'Session protection' });
  assert.equal(await facts.textContent(), 'AES session: not activeUDP: not bound');
});

step('subscribe with the default form, then publish the default message', async () => {
  await expectOperation('Subscribe', 'Subscription active', 'The Broker accepted # with latest replay for desktop-operator.');
  await expectOperation('Publish', 'Publish completed', 'The Broker acknowledged the QoS 1 publish to demo/topic.');
});

step('a second subscription to the same filter is listed and can be removed', async () => {
  const active = page.getByRole('list', { name: 'Active subscriptions' });
  const removes = active.getByRole('button', { name: 'Remove subscription to # for desktop-operator' });
  assert.equal(await removes.count(), 1);
  await expectOperation('Subscribe', 'Subscription active', 'The Broker accepted # with latest replay for desktop-operator.');
  assert.equal(await removes.count(), 2);
  await removes.nth(1).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByRole('button', { name: 'OK' }).waitFor();
  assert.equal(await dialog.locator('#operation-title').textContent(), 'Subscription removed');
  await dialog.getByRole('button', { name: 'OK' }).click();
  assert.equal(await removes.count(), 1);
  assert.ok(commands.includes('unsubscribe') && commands.includes('list_subscriptions'));
});

step('the topic group shows the sent and the received payload as text and hex', async () => {
  await openTopicGroup('demo/topic');
  // The delivered copy arrives with a later poll than the publish.
  const received = page.getByRole('button', { name: /^Received 10 bytes/ });
  await received.waitFor();
  const sent = page.getByRole('button', { name: /^Sent 10 bytes/ });
  assert.equal(await sent.count(), 1);
  assert.equal(await inspector('text').inputValue(), 'Hello ZORVHello ZORV');

  const text = await selectBoundary(received, 'text');
  assert.deepEqual(text.selection, { ...text.range, text: 'Hello ZORV', focused: true });
  assert.equal(text.range.end - text.range.start, 10);
  assert.equal(text.pressed, 'true');

  await page.getByRole('group', { name: 'Payload representation' }).getByRole('button', { name: 'Hex' }).click();
  assert.equal(await inspector('hex').inputValue(), `${PAYLOAD_HEX} ${PAYLOAD_HEX}`);
  assert.equal(await received.getAttribute('aria-pressed'), 'false', 'changing the mode clears the mark');
  const hex = await selectBoundary(sent, 'hex');
  assert.deepEqual(hex.selection, { ...hex.range, text: PAYLOAD_HEX, focused: true });
  assert.ok(hex.range.start === 0 || hex.range.start === 30, `hex range ${JSON.stringify(hex.range)}`);

  await page.getByRole('group', { name: 'Payload representation' }).getByRole('button', { name: 'Text' }).click();

  // Timeline entries carry the colour of their category on their left edge.
  const edge = (kind) =>
    page
      .getByRole('listitem')
      .filter({ has: page.locator('strong', { hasText: new RegExp(`^${kind}$`) }) })
      .evaluate((entry) => getComputedStyle(entry).borderLeftColor);
  assert.notEqual(await edge('published'), await edge('message'));
});

step('the monitor prints the commands and records of the session', async () => {
  await tab('Monitor');
  const log = monitorLog();
  await log.getByText('record=MSG_ACK').first().waitFor();
  const text = await log.textContent();
  for (const expected of [
    'Connect requested for 127.0.0.1:',
    'record=HELLO ',
    'record=AUTH_OK ',
    'SUBSCRIBE requested for # (latest, worker desktop-operator)',
    'record=SUBSCRIBE ',
    'record=SUB_ACK ',
    'PUBLISH requested for demo/topic',
    'record=PUBLISH ',
    'record=PUB_ACK ',
    'record=MESSAGE ',
  ]) {
    assert.ok(text.includes(expected), `the monitor shows ${expected}`);
  }
  assert.ok(!text.includes(demo.password), 'the password is never in the monitor');
  await tab('Settings');
});

step('TCP ping, UDP bind and UDP ping', async () => {
  const facts = page.getByRole('list', { name: 'Session protection' });
  await expectOperation('TCP Ping', 'TCP PING completed', 'The Broker returned a TCP PONG.');
  assert.equal(await button('UDP Ping').isDisabled(), true, 'UDP Ping waits for a UDP association');
  await expectOperation('Bind UDP', 'UDP bound', 'The Broker acknowledged the UDP association.');
  await facts.getByText('bound', { exact: true }).waitFor();
  assert.equal(await facts.textContent(), 'AES session: not activeUDP: bound');
  await expectOperation('UDP Ping', 'UDP PING completed', 'The Broker returned a UDP PONG.');
});

step('screenshots of every tab at 1180 and 380 pixels', screenshots);

step('Export saves the event list as a JSON array and the monitor as JSON Lines', async () => {
  const exported = async (tabName, pattern) => {
    await tab(tabName);
    const back = page.getByRole('button', { name: '← Event groups' });
    if (await back.isVisible()) await back.click();
    const [download] = await Promise.all([page.waitForEvent('download'), button('Export').click()]);
    assert.match(download.suggestedFilename(), pattern);
    return readFile(await download.path(), 'utf8');
  };
  const events = JSON.parse(await exported('Events', /^zorv-events-\d{8}T\d{6}Z\.json$/));
  assert.ok(Array.isArray(events) && events.length > 0);
  assert.deepEqual(Object.keys(events[0]), [
    'at', 'kind', 'detail', 'topic', 'sequence', 'payloadBase64', 'clientId', 'username', 'credentialFingerprint',
  ]);
  assert.ok(events.some((e) => e.kind === 'published' && e.topic === 'demo/topic' && e.payloadBase64 === 'SGVsbG8gWk9SVg'));

  const lines = (await exported('Monitor', /^zorv-monitor-\d{8}T\d{6}Z\.jsonl$/)).split('\n');
  assert.equal(lines.pop(), '', 'every line ends with a newline');
  const entries = lines.map((line) => JSON.parse(line));
  assert.ok(entries.some((e) => e.record === 'PUB_ACK'));
  assert.ok(entries.every((e) => typeof e.category === 'string' && !('id' in e)));
  assert.ok(!lines.join('\n').includes(demo.password), 'the password is never in the monitor');
  await tab('Settings');
});

step('a reload keeps the access token; a pasted address works without a reload', async () => {
  await page.reload();
  await page.getByRole('heading', { name: 'ZORV Client' }).waitFor();
  assert.equal(new URL(page.url()).hash, '', 'the token stays out of the address bar');
  assert.match(await status('Connected'), /^TCP keepalive in /);
  await nextPoll();
  assert.equal(await page.getByRole('alert').count(), 0, 'no banner after the reload');

  // A tab that lost its token, then gets the printed address pasted.
  await page.evaluate(() => sessionStorage.clear());
  await page.reload();
  await page.getByRole('alert').filter({ hasText: 'Status refresh failed' }).waitFor();
  await page.goto(web.url);
  await page.getByRole('alert').waitFor({ state: 'detached' });
  assert.match(await status('Connected'), /^TCP keepalive in /);
  assert.equal(new URL(page.url()).hash, '');
  // The reload emptied the form.
  await fillConnection(demo.password);
});

step('one tab at a time: a second tab is told, can take over, and the first can take it back', async () => {
  const notice = (p) => p.getByRole('alertdialog', { name: 'ZORV Client is open in another tab' });
  const calls = (p) => {
    const seen = [];
    p.on('request', (r) => {
      if (r.url().endsWith('/invoke')) seen.push(r.postDataJSON()?.cmd);
    });
    return seen;
  };
  const firstCalls = calls(page);
  const second = await browser.context.newPage();
  const secondCalls = calls(second);
  try {
    await second.goto(web.url);
    await notice(second).waitFor();
    await nextPoll(); // the first tab goes on as before
    assert.equal(await notice(page).count(), 0);

    // The second tab stopped: no more calls from it.
    let before = secondCalls.length;
    await nextPoll();
    await nextPoll();
    assert.equal(secondCalls.length, before, 'the tab with the notice does not poll');

    await notice(second).getByRole('button', { name: 'Use it here' }).click();
    await notice(second).waitFor({ state: 'detached' });
    await second.getByRole('status').filter({ hasText: /^Connected$/ }).waitFor();
    await notice(page).waitFor();
    before = firstCalls.length;
    await second.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.cmd === 'drain_monitor');
    await second.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.cmd === 'drain_monitor');
    assert.equal(firstCalls.length, before, 'the tab that lost does not poll');

    await notice(page).getByRole('button', { name: 'Use it here' }).click();
    await notice(page).waitFor({ state: 'detached' });
    await notice(second).waitFor();
    assert.match(await status('Connected'), /^TCP keepalive in /);
  } finally {
    await second.close({ runBeforeUnload: true });
  }
  await nextPoll();
  assert.equal(await notice(page).count(), 0);
});

step('a tab that went away without releasing frees the seat by itself', async () => {
  const notice = (p) => p.getByRole('alertdialog', { name: 'ZORV Client is open in another tab' });
  const gone = await browser.context.newPage();
  await gone.goto(web.url);
  await notice(gone).getByRole('button', { name: 'Use it here' }).click();
  await notice(page).waitFor();
  assert.equal(await page.getByRole('alert').filter({ hasText: 'Status refresh failed' }).count(), 0);
  // The tab dies without a word: its release never reaches zorv-web.
  await gone.evaluate(() => {
    const send = window.fetch;
    window.fetch = (url, init) => (String(url).includes('/page/release') ? new Promise(() => {}) : send(url, init));
  });
  await gone.close({ runBeforeUnload: true });
  const died = Date.now();
  // At first the dead tab still holds the seat ...
  const early = await browser.context.newPage();
  try {
    await early.goto(web.url);
    await notice(early).waitFor();
  } finally {
    await early.close({ runBeforeUnload: true });
  }
  // ... and ten seconds after its last call the seat is free.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, died + 10_500 - Date.now())));
  const next = await browser.context.newPage();
  try {
    await next.goto(web.url);
    await next.getByRole('status').filter({ hasText: /^Connected$/ }).waitFor();
    await next.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.cmd === 'drain_monitor');
    assert.equal(await notice(next).count(), 0, 'the new tab took the free seat without the notice');
    // The notice's mark is drawn, not a glyph from a font.
    assert.equal(await notice(page).locator('.dialog-mark svg').count(), 1);
  } finally {
    await next.close({ runBeforeUnload: true });
  }
  await notice(page).getByRole('button', { name: 'Use it here' }).click();
  await notice(page).waitFor({ state: 'detached' });
  assert.match(await status('Connected'), /^TCP keepalive in /);
});

step('a connect with a wrong password shows the guidance', async () => {
  await field('Password').fill('not-the-password');
  const { title, detail } = await operation('Connect');
  assert.equal(title, 'Connecting to Broker failed');
  const lines = detail.split('\n');
  assert.equal(lines.length, 4, detail);
  assert.equal(lines[0], `Target: 127.0.0.1:${demo.port}`);
  assert.equal(lines[1], 'Mode: TLS disabled (plaintext or AES-only, depending on the Broker)');
  assert.match(lines[2], /^Details: .+/);
  assert.equal(
    lines[3],
    'Next step: The Broker rejected the login. Verify the exact client ID and username, enabled state, current password, and the Broker authentication-cache delay after a recent change.',
  );
  assert.ok(!detail.includes('not-the-password'), 'the password is not in the guidance');
  // A failed manual connect leaves the supervision as it was.
  assert.match(await status('Connected'), /^TCP keepalive in /);
  await field('Password').fill(demo.password);
});

step('disconnect turns automatic reconnect off', async () => {
  await expectOperation('Disconnect', 'Disconnected', 'The local session is closed and automatic reconnect is off.');
  assert.equal(await status('Disconnected'), 'Automatic reconnect is off');
  for (const name of ['Disconnect', 'TCP Ping', 'Subscribe', 'Bind UDP', 'UDP Ping', 'Publish']) {
    assert.equal(await button(name).isDisabled(), true, name);
  }
  assert.equal(await page.getByRole('list', { name: 'Session protection' }).textContent(), 'AES session: not activeUDP: not bound');
});

step('after the Broker restarts, the page reconnects and restores the subscription with resume', async (t) => {
  await expectOperation('Connect', 'Connection made', `Connected and authenticated as ${demo.clientId} / ${demo.username}.`);
  await page.getByRole('combobox', { name: /^Replay/ }).selectOption('earliest');
  await expectOperation('Subscribe', 'Subscription active', 'The Broker accepted # with earliest replay for desktop-operator.');
  await status('Connected');

  // Record every state the status block goes through from here on.
  await page.evaluate(() => {
    const block = document.querySelector('.status');
    const seen = [];
    const note = () => {
      const entry = `${block.querySelector('.status-title').textContent}|${block.querySelector('.status-line').textContent}`;
      if (seen.at(-1) !== entry) seen.push(entry);
    };
    note();
    new MutationObserver(note).observe(block, { subtree: true, childList: true, characterData: true });
    window.__statusHistory = seen;
  });

  await stop(w.broker);
  assert.match(await status('Connection interrupted'), /^Reconnect in [1-5]s$/);
  // The same port and principal store: the demo principal and its password are still there.
  w.broker = await startBroker({ db: w.db, port: demo.port, demo: false });
  assert.match(await status('Connected', { timeout: 30_000 }), /^TCP keepalive in \d+s · \S+$/);

  const history = await page.evaluate(() => window.__statusHistory);
  t.diagnostic(`status block: ${history.join(' → ')}`);
  const phases = history.map((entry) => entry.split('|')[0]);
  const firstLoss = phases.indexOf('Connection interrupted');
  const firstAttempt = phases.indexOf('Reconnecting');
  assert.ok(firstLoss > 0 && firstAttempt > firstLoss, history.join('\n'));
  assert.deepEqual(
    history.slice(firstLoss, firstAttempt + 1),
    [5, 4, 3, 2, 1].map((n) => `Connection interrupted|Reconnect in ${n}s`).concat('Reconnecting|Reconnect attempt 1 in progress'),
  );
  assert.equal(phases.at(-1), 'Connected');

  await tab('Monitor');
  await monitorLog().getByText('SUBSCRIBE requested for # (resume, worker desktop-operator)').waitFor();
  await tab('Settings');

  // The restored subscription delivers what is published now.
  await page.getByRole('textbox', { name: /^Opaque UTF-8 payload/ }).fill('After restart');
  await expectOperation('Publish', 'Publish completed', 'The Broker acknowledged the QoS 1 publish to demo/topic.');
  await openTopicGroup('demo/topic');
  await page.getByRole('button', { name: /^Received 13 bytes/ }).waitFor();
  assert.match(await inspector('text').inputValue(), /After restart.*After restart$/);
  await tab('Settings');
});

step('the page reported no console errors, failed loads or exceptions', () => {
  assert.deepEqual(w.problems, []);
});
