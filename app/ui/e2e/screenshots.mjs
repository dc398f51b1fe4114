// Screenshots of every tab at a desktop and a phone width, in the dark and the light theme,
// against the mock server.
//   npm run build && node e2e/screenshots.mjs
import { launchChromium, openPage, screenshot as shot } from './chromium.mjs';
import { startMockServer } from './mock-server.mjs';

const WIDTHS = [1180, 380];
const SCHEMES = ['dark', 'light'];

async function connect(page, password) {
  await page.getByLabel('Client ID').fill('plant-gateway-01');
  await page.getByLabel('Username').fill('operator');
  await page.getByLabel('Password').fill(password);
  await page.getByRole('button', { name: 'Connect', exact: true }).click();
  await page.getByRole('button', { name: 'OK' }).waitFor();
}

async function shoot(width, scheme) {
  // A little live traffic, so that the traffic strip has a curve and the list limit shows.
  const server = await startMockServer({ seed: true, live: 3 });
  const browser = await launchChromium({ width });
  const shots = [];
  try {
    const { page, problems } = await openPage(browser.context, server.url, { width, height: 850 });
    await page.emulateMedia({ colorScheme: scheme });
    const screenshot = (p, name, options) => shot(p, `${name}-${scheme}`, options);
    const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();

    shots.push(await screenshot(page, `settings-disconnected-${width}`));
    await connect(page, 'wrong');
    shots.push(await screenshot(page, `dialog-error-${width}`, { fullPage: false }));
    await page.getByRole('button', { name: 'OK' }).click();

    await connect(page, 'secret');
    shots.push(await screenshot(page, `dialog-success-${width}`, { fullPage: false }));
    await page.getByRole('button', { name: 'OK' }).click();
    await page.getByText('TCP keepalive in').waitFor();
    for (const name of ['Subscribe', 'Subscribe', 'TCP Ping', 'Bind UDP', 'UDP Ping', 'TCP Ping']) {
      await page.getByRole('button', { name, exact: true }).click();
      await page.getByRole('button', { name: 'OK' }).click();
    }
    shots.push(await screenshot(page, `settings-${width}`));

    await tab('Events');
    await page.getByText('grouped entries').waitFor();
    await page.waitForTimeout(3000); // a few refreshes of live traffic
    shots.push(await screenshot(page, `events-${width}`));
    await page.getByRole('searchbox', { name: 'Search events' }).fill('boiler');
    shots.push(await screenshot(page, `events-search-${width}`));
    await page.getByRole('searchbox', { name: 'Search events' }).press('Escape');

    await page.getByRole('button', { name: /sensors\/boiler\/temperature/ }).first().click();
    await page.getByRole('heading', { name: 'Topic data inspector' }).waitFor();
    await page.getByRole('button', { name: /^Received/ }).nth(1).click();
    shots.push(await screenshot(page, `group-text-${width}`));
    await page.getByRole('button', { name: 'Hex', exact: true }).click();
    await page.getByRole('button', { name: /^Received/ }).nth(2).click();
    shots.push(await screenshot(page, `group-hex-${width}`));

    await tab('Monitor');
    await page.getByRole('log').waitFor();
    shots.push(await screenshot(page, `monitor-${width}`));

    if (problems.length > 0) throw new Error(`the page reported problems:\n${problems.join('\n')}`);
  } finally {
    await browser.close();
    await server.close();
  }
  return shots;
}

for (const width of WIDTHS) {
  for (const scheme of SCHEMES) {
    for (const path of await shoot(width, scheme)) console.log(path);
  }
}
