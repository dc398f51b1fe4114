// The measurement behind the refresh benchmarks (bench-refresh.mjs against the mock server,
// bench-real.mjs against the real programs). Two figures per view:
// - CPU: main-thread CPU time per refresh from a Chromium trace (all tasks: the three fetches,
//   storing, React, style, layout, paint), split by kind of work;
// - wall: a probe installed before the page's scripts notes when the last of a refresh's three
//   answers has been read, and again right after React's commit (a MutationObserver), where it
//   forces style and layout. The difference is the page's own work for one refresh (storing,
//   rendering, style, layout; painting follows in the next frame), without the transport, in wall
//   time (inflated when the machine is busy; the minimum is the least disturbed sample).

/** Installed before the page's scripts (addInitScript): the wall time of each refresh. */
export function probe() {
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
export async function traceCpu(cdp, run) {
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

/**
 * Measures the refreshes of the next `seconds` on the view shown: `countPolls()` gives the number
 * of refreshes answered so far.
 */
export async function measure(page, cdp, countPolls, label, seconds) {
  await page.waitForTimeout(1600); // let the view settle
  await page.evaluate(() => (window.__refreshDurations.length = 0));
  const cpu = await traceCpu(cdp, async () => {
    const d0 = countPolls();
    await page.waitForTimeout(seconds * 1000);
    return countPolls() - d0;
  });
  const wall = stats(await page.evaluate(() => window.__refreshDurations));
  const ms = (v) => `${v.toFixed(2)}`.padStart(6);
  console.log(
    `${label.padEnd(34)} CPU ${ms(cpu.total)} ms (script ${ms(cpu.script)}, style ${ms(cpu.style)}, layout ${ms(cpu.layout)}, ` +
      `paint ${ms(cpu.paint)})   wall min ${ms(wall.min)} ms, median ${ms(wall.median)} ms, p90 ${ms(wall.p90)} ms`,
  );
}
