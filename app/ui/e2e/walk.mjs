// What both end-to-end walks share: their start-up (a Broker with its demo principal, the fault
// relay in front of it if asked for, zorv-web, and the page open in Chromium), their clean-up,
// and steps that run in order.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { launchChromium, openPage } from './chromium.mjs';
import { operatorOf } from './operator.mjs';
import { startBroker, startRelay, startWeb, stop } from './processes.mjs';

const SETUP_TIMEOUT = { timeout: 60_000 };
const STEP_TIMEOUT_MS = 60_000;

/**
 * Registers the walk's start-up and clean-up with node's test runner and returns the object they
 * fill: `state` (a fresh folder), `db` (the Broker's principal store in it), `broker`, `demo`
 * (the demo principal and ports the Broker printed), `relay` (with `relay: true`), `web`,
 * `browser`, `page` (its default time limit 15 s), `problems` (what `openPage` collects) and `ui`
 * (the operator's moves). `started(w)` runs once all of it is up, `stopping()` before the
 * clean-up stops anything (a test file's own before hook ran before this set-up had ended). A
 * step may put a restarted Broker in `broker`; the clean-up stops the one it finds there.
 */
export function walk({ prefix, relay = false, started = () => undefined, stopping = async () => undefined }) {
  const w = {};
  before(async () => {
    w.state = await mkdtemp(join(tmpdir(), prefix));
    w.db = join(w.state, 'principals.db');
    w.broker = await startBroker({ db: w.db, stateDir: w.state });
    w.demo = w.broker.facts;
    if (relay) w.relay = await startRelay(w.demo.port);
    w.web = await startWeb();
    w.browser = await launchChromium({ width: 1180, height: 850 });
    ({ page: w.page, problems: w.problems } = await openPage(w.browser.context, w.web.url));
    w.page.setDefaultTimeout(15_000);
    w.ui = operatorOf(w.page);
    started(w);
  }, SETUP_TIMEOUT);

  after(async () => {
    await stopping();
    await w.browser?.close().catch(() => undefined);
    await stop(w.web);
    await stop(w.relay);
    await stop(w.broker);
    if (w.state) await rm(w.state, { recursive: true, force: true });
  }, SETUP_TIMEOUT);
  return w;
}

/**
 * `step(name, fn)` registers a test of the walk; the steps depend on each other, so after a
 * failed step the rest are skipped.
 */
export function stepsInOrder() {
  let broken = false;
  return function step(name, fn) {
    test(name, { timeout: STEP_TIMEOUT_MS }, async (t) => {
      if (broken) return t.skip('an earlier step failed');
      try {
        await fn(t);
      } catch (error) {
        broken = true;
        throw error;
      }
    });
  };
}
