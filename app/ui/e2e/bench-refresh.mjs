// Cost of one refresh with full lists (250 events, 1000 monitor entries), measured in headless
// Chromium against the mock server.
//   npm run build && node e2e/bench-refresh.mjs [--seconds 8] [--live 5]
//
// The page polls every 800 ms with three calls; the mock core adds --live events and four times
// as many monitor entries before each poll. Two figures per view:
// - CPU: main-thread CPU time per refresh from a Chromium trace (all tasks: the three fetches,
//   storing, React, style, layout, paint), split by kind of work;
// - wall: a probe installed before the page's scripts notes when the last of a refresh's three
//   answers has been read, and again right after React's commit (a MutationObserver), where it
//   forces style and layout. The difference is the page's own work for one refresh (storing,
//   rendering, style, layout; painting follows in the next frame), without the transport, in wall
//   time (inflated when the machine is busy; the minimum is the least disturbed sample).
import { cpus, loadavg, setPriority } from 'node:os';
import { launchChromium, openPage } from './chromium.mjs';
import { startMockServer } from './mock-server.mjs';

const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i < 0 ? fallback : Number(process.argv[i + 1]);
};
const SECONDS = arg('--seconds', 8);
const LIVE = arg('--live', 5);

function probe() {
  const durations = [];
  let batch = null;
  let started = null;
  const finish = () => {
    if (started === null) return;
    document.documentElement.getBoundingClientRect(); // style and layout now, inside the measurement
    durations.push(performance.now() - started);
    started = null;
  };
  // React commits synchronously in a microtask once the data is stored; the observer's callback
  // runs right after that commit, before the browser could paint a frame in between.
  new MutationObserver(finish).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  // A refresh that changes nothing in the DOM ends with the next task.
  const channel = new MessageChannel();
  channel.port1.onmessage = finish;
  const fetchOriginal = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const cmd = JSON.parse(init?.body ?? '{}').cmd;
    if (cmd === 'session_status') batch = { pending: 3 };
    const mine = cmd === 'session_status' || cmd === 'drain_events' || cmd === 'drain_monitor' ? batch : null;
    const response = await fetchOriginal(input, init);
    if (!mine) return response;
    const json = response.json.bind(response);
    response.json = () =>
      json().then((value) => {
        if (--mine.pending === 0) {
          started = performance.now();
          channel.port2.postMessage(0);
        }
        return value;
      });
    return response;
  };
  window.__refreshDurations = durations;
}

/**
 * Main-thread CPU time per refresh from a Chromium trace, in total and by kind of work. CPU time
 * (not wall time) keeps the figure meaningful on a machine shared with builds.
 */
async function traceCpu(cdp, run) {
  const events = [];
  const onData = (d) => events.push(...d.value);
  cdp.on('Tracing.dataCollected', onData);
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.start', { categories: 'devtools.timeline,disabled-by-default-devtools.timeline', transferMode: 'ReportEvents' });
  const polls = await run();
  await cdp.send('Tracing.end');
  await complete;
  cdp.off('Tracing.dataCollected', onData);
  const main = new Set(
    events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`),
  );
  const kinds = {
    total: ['RunTask'],
    script: ['FunctionCall', 'RunMicrotasks', 'TimerFire', 'EventDispatch'],
    style: ['UpdateLayoutTree'],
    layout: ['Layout'],
    paint: ['PrePaint', 'Paint', 'Layerize'],
  };
  const out = {};
  for (const [kind, names] of Object.entries(kinds)) {
    // Count outermost events only: a paint inside a paint, or a call inside a timer, is already in it.
    const spans = events
      .filter((e) => e.ph === 'X' && names.includes(e.name) && main.has(`${e.pid}:${e.tid}`))
      .sort((a, b) => a.ts - b.ts);
    let us = 0;
    let end = -Infinity;
    for (const e of spans) {
      if (e.ts < end) continue;
      us += e.tdur ?? 0;
      end = e.ts + (e.dur ?? 0);
    }
    out[kind] = us / 1000 / polls;
  }
  return out;
}

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { min: sorted[0], median: at(0.5), p90: at(0.9) };
}

async function measure(page, cdp, core, label) {
  await page.waitForTimeout(1600); // let the view settle
  await page.evaluate(() => (window.__refreshDurations.length = 0));
  const cpu = await traceCpu(cdp, async () => {
    const d0 = core.stats.drains;
    await page.waitForTimeout(SECONDS * 1000);
    return core.stats.drains - d0;
  });
  const wall = stats(await page.evaluate(() => window.__refreshDurations));
  const ms = (v) => `${v.toFixed(2)}`.padStart(6);
  console.log(
    `${label.padEnd(34)} CPU ${ms(cpu.total)} ms (script ${ms(cpu.script)}, style ${ms(cpu.style)}, layout ${ms(cpu.layout)}, ` +
      `paint ${ms(cpu.paint)})   wall min ${ms(wall.min)} ms, median ${ms(wall.median)} ms, p90 ${ms(wall.p90)} ms`,
  );
}

// Chromium inherits this priority: on a machine shared with builds the figures then say more
// about the page than about the neighbours. Without the right to raise it, it stays as it is.
try {
  setPriority(-10);
} catch {
  console.log('(running at normal priority)');
}

const server = await startMockServer({ seed: true, live: LIVE });
const browser = await launchChromium();
try {
  await browser.context.addInitScript(probe);
  const { page, problems } = await openPage(browser.context, server.url);
  const cdp = await browser.context.newCDPSession(page);
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();

  await page.getByRole('tab', { name: /Monitor.*1000/ }).waitFor();
  await page.getByRole('tab', { name: /Events.*250/ }).waitFor();
  console.log(`lists full; new data per refresh: ${LIVE} events, ${4 * LIVE} monitor entries; ${SECONDS} s per view`);
  console.log(`load average ${loadavg().map((l) => l.toFixed(1)).join(' ')} on ${cpus().length} cores`);

  await tab('Monitor');
  await measure(page, cdp, server.core, 'Monitor tab (1000-line console)');
  if (process.argv.includes('--monitor-only')) process.exit(0);
  await tab('Events');
  await measure(page, cdp, server.core, 'Events tab, group list');
  await page.getByRole('button', { name: /sensors\/boiler\/temperature/ }).first().click();
  await measure(page, cdp, server.core, 'Events tab, group view');
  await tab('Settings');
  await measure(page, cdp, server.core, 'Settings tab');
  server.core.live = 0;
  await tab('Monitor');
  await measure(page, cdp, server.core, 'Monitor tab, nothing new');

  if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
} finally {
  await browser.close();
  await server.close();
}
