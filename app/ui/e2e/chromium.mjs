// Launches Debian's Chromium through playwright-core for the page's browser checks.
import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const ARTIFACTS = join(dirname(fileURLToPath(import.meta.url)), 'artifacts');

const FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

/** A fresh browser profile; `close()` ends the browser and removes the profile. */
export async function launchChromium({ width = 1180, height = 850 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), 'zorv-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width, height },
  });
  return {
    context,
    close: async () => {
      await context.close();
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the page and collects what would go unnoticed otherwise: console errors (content-security
 * policy violations among them) and uncaught exceptions.
 */
export async function openPage(context, url, { width = 1180, height = 850 } = {}) {
  const page = context.pages()[0] ?? (await context.newPage());
  const problems = [];
  page.on('console', (msg) => {
    // Failed loads are reported with their address below.
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) problems.push(`console: ${msg.text()}`);
  });
  page.on('response', (response) => {
    // The browser asks for a favicon on its own; the server answers it with 204 No Content.
    // 409 is zorv-web telling a tab that another one drives the client: the tests check it themselves.
    if (response.status() >= 400 && response.status() !== 409) {
      problems.push(`HTTP ${response.status()}: ${response.url()}`);
    }
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.setViewportSize({ width, height });
  await page.goto(url);
  await page.getByRole('heading', { name: 'ZORV Client' }).waitFor();
  return { page, problems };
}

/**
 * Saves a screenshot under e2e/artifacts and returns its path: the whole page, or only the
 * window (`fullPage: false`) where a fixed overlay such as the dialog covers just the window.
 */
export async function screenshot(page, name, { fullPage = true } = {}) {
  await mkdir(ARTIFACTS, { recursive: true });
  const path = join(ARTIFACTS, `${name}.png`);
  // From the top: a whole-page picture of a scrolled page would show the sticky header midway.
  if (fullPage) await page.evaluate(() => window.scrollTo(0, 0));
  await page.screenshot({ path, fullPage, animations: 'disabled' });
  return path;
}
