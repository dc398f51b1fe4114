// Cost of one refresh with full lists (250 events, 1000 monitor entries), measured in headless
// Chromium against the mock server.
//   npm run build && node e2e/bench-refresh.mjs [--seconds 8] [--live 5] [--search TEXT] [--dist DIR]
//
// --search types TEXT into the Events and Monitor search fields (where the page has them) before
// measuring those tabs; --dist serves another build of the page (to compare two builds in turn).
// The page polls every 800 ms with three calls; the mock core adds --live events and four times
// as many monitor entries before each poll. The figures are explained in refresh-measure.mjs.
import { cpus, loadavg, setPriority } from 'node:os';
import { launchChromium, openPage } from './chromium.mjs';
import { startMockServer } from './mock-server.mjs';
import { measure, probe } from './refresh-measure.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? fallback : Number(process.argv[i + 1]);
};
const SECONDS = arg('--seconds', 8);
const LIVE = arg('--live', 5);
const textArg = (name) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? null : process.argv[i + 1];
};
const SEARCH = textArg('--search');
const DIST = textArg('--dist');

// Chromium inherits this priority: on a machine shared with builds the figures then say more
// about the page than about the neighbours. Without the right to raise it, it stays as it is.
try {
  setPriority(-10);
} catch {
  console.log('(running at normal priority)');
}

const server = await startMockServer({ seed: true, live: LIVE, ...(DIST ? { dist: DIST } : {}) });
const browser = await launchChromium();
try {
  await browser.context.addInitScript(probe);
  const { page, problems } = await openPage(browser.context, server.url);
  const cdp = await browser.context.newCDPSession(page);
  const polls = () => server.core.stats.drains;
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();

  await page.getByRole('tab', { name: /Monitor.*1000/ }).waitFor();
  await page.getByRole('tab', { name: /Events.*250/ }).waitFor();
  console.log(`lists full; new data per refresh: ${LIVE} events, ${4 * LIVE} monitor entries; ${SECONDS} s per view`);
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);

  const search = async (label) => {
    const field = page.getByRole('searchbox', { name: label });
    if (SEARCH !== null && (await field.count()) > 0) await field.fill(SEARCH);
  };
  if (SEARCH !== null) console.log(`searching for ${JSON.stringify(SEARCH)} where the page can`);

  await tab('Monitor');
  await search('Search monitor');
  await measure(page, cdp, polls, 'Monitor tab (1000-line console)', SECONDS);
  if (process.argv.includes('--monitor-only')) process.exit(0);
  await tab('Events');
  await search('Search events');
  await measure(page, cdp, polls, 'Events tab, group list', SECONDS);
  await page.getByRole('button', { name: /sensors\/boiler\/temperature/ }).first().click();
  await measure(page, cdp, polls, 'Events tab, group view', SECONDS);
  await tab('Settings');
  await measure(page, cdp, polls, 'Settings tab', SECONDS);
  server.core.live = 0;
  await tab('Monitor');
  await measure(page, cdp, polls, 'Monitor tab, nothing new', SECONDS);

  if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
} finally {
  await browser.close();
  await server.close();
}
