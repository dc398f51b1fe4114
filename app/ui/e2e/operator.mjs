// What an operator does on the page, for the end-to-end tests: the buttons, fields and tabs by
// their accessible names, the operation dialog and the status block.

/** The operator's moves on `page`. */
export function operatorOf(page) {
  const button = (name) => page.getByRole('button', { name, exact: true });
  const field = (label) => page.getByLabel(label, { exact: true });
  const tab = (name) => page.getByRole('tab', { name: new RegExp(`^${name}`) }).click();
  const monitorLog = () => page.getByRole('log', { name: 'Monitor console' });

  /** Presses a button of the Settings tab and returns the dialog's outcome once it has one; closes it. */
  async function operation(name) {
    await button(name).click();
    const dialog = page.getByRole('dialog');
    const ok = dialog.getByRole('button', { name: 'OK' });
    await ok.waitFor();
    const title = await dialog.locator('#operation-title').textContent();
    const detail = await dialog.locator('#operation-detail').textContent();
    await ok.click();
    await dialog.waitFor({ state: 'detached' });
    return { title, detail };
  }

  /** Waits until the status block shows `title`; returns its status line. */
  async function status(title, { timeout } = {}) {
    await page.getByRole('status').filter({ hasText: new RegExp(`^${title}$`) }).waitFor({ timeout });
    return page.locator('.status-line').textContent();
  }

  /** Waits for the next periodic refresh to be answered. */
  const nextPoll = () =>
    page.waitForResponse((r) => r.url().endsWith('/invoke') && r.request().postDataJSON()?.cmd === 'drain_monitor');

  /** Fills the connection form: the Broker on 127.0.0.1 at `port`, and the principal's login. */
  async function fillConnection({ port, clientId, username, password }) {
    await field('Broker host').fill('127.0.0.1');
    await field('Port').fill(String(port));
    await field('Client ID').fill(clientId);
    await field('Username').fill(username);
    await field('Password').fill(password);
  }

  /** Opens the Events tab's group of `topic` (from the list or another group) and waits for its inspector. */
  async function openTopicGroup(topic) {
    await tab('Events');
    const back = page.getByRole('button', { name: '← Event groups' });
    if (await back.isVisible()) await back.click();
    await page.getByRole('button', { name: new RegExp(`^Topic ${topic} `) }).click();
    await page.getByRole('heading', { name: 'Topic data inspector' }).waitFor();
  }

  return { button, field, tab, monitorLog, operation, status, nextPoll, fillConnection, openTopicGroup };
}
