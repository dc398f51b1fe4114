// @vitest-environment jsdom
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { SessionActions } from '../session/actions';
import { Supervisor } from '../session/supervisor';
import { deferred, fakeCore } from '../test/fakeCore';
import { App } from './App';

function renderApp() {
  const { core, invoke } = fakeCore();
  const supervisor = new Supervisor(invoke);
  const actions = new SessionActions(supervisor, invoke);
  render(<App supervisor={supervisor} actions={actions} />);
  return { core, supervisor };
}

function fillCredentials() {
  fireEvent.change(screen.getByLabelText('Client ID'), { target: { value: 'client-1' } });
  fireEvent.change(screen.getByLabelText('Username'), { target: { value: 'alice' } });
  fireEvent.change(screen.getByLabelText('Password'), { target: { value: 's3cret' } });
}

const connectButton = () => screen.getByRole('button', { name: 'Connect' });

describe('connection form', () => {
  it('sends nothing while required fields are empty or the port is out of range', async () => {
    const { core } = renderApp();
    await act(async () => fireEvent.click(connectButton()));
    expect(core.count('connect')).toBe(0);

    fillCredentials();
    fireEvent.change(screen.getByLabelText('Port'), { target: { value: '70000' } });
    await act(async () => fireEvent.click(connectButton()));
    expect(core.count('connect')).toBe(0);
  });

  it('sends the settings with the port as a number, in the core key order', async () => {
    const { core } = renderApp();
    fillCredentials();
    await act(async () => fireEvent.click(connectButton()));
    expect(JSON.stringify(core.argsOf('connect'))).toBe(
      JSON.stringify([
        {
          settings: {
            host: '127.0.0.1',
            port: 6688,
            tls: false,
            aesOnlyBrokerPublicKey: '',
            clientId: 'client-1',
            username: 'alice',
            password: 's3cret',
          },
        },
      ]),
    );
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Connection made')).toBeTruthy();
    expect(within(dialog).getByText('Connected and authenticated as client-1 / alice.')).toBeTruthy();
  });

  it('swaps the key field for the TLS note when TLS is on', () => {
    renderApp();
    expect(screen.getByPlaceholderText('Paste the pinned Broker public key for AES-only mode')).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/TLS 1.3 transport/));
    expect(screen.queryByPlaceholderText('Paste the pinned Broker public key for AES-only mode')).toBeNull();
    expect(screen.getByText('TLS mode selected')).toBeTruthy();
  });
});

describe('operation dialog', () => {
  it('cannot be dismissed while pending, then closes with Escape and focuses OK', async () => {
    const { core } = renderApp();
    const attempt = deferred();
    core.handlers.connect = () => attempt.promise;
    fillCredentials();
    await act(async () => fireEvent.click(connectButton()));

    const dialog = screen.getByRole('dialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(within(dialog).getByText('ZORV operation')).toBeTruthy();
    expect(within(dialog).getByText('Connecting to Broker')).toBeTruthy();
    expect(
      within(dialog).getByText('The ZORV connection and authentication commands are being sent to 127.0.0.1:6688.'),
    ).toBeTruthy();
    expect(within(dialog).queryByRole('button', { name: 'OK' })).toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).not.toBeNull();

    await act(async () => attempt.reject('Target: 127.0.0.1:6688\nMode: TLS 1.3\nDetails: x\nNext step: y'));
    expect(within(dialog).getByText('Connecting to Broker failed')).toBeTruthy();
    expect(document.getElementById('operation-detail')!.textContent).toBe(
      'Target: 127.0.0.1:6688\nMode: TLS 1.3\nDetails: x\nNext step: y',
    );
    expect(document.activeElement).toBe(within(dialog).getByRole('button', { name: 'OK' }));
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

async function connectNow() {
  fillCredentials();
  await act(async () => fireEvent.click(connectButton()));
  await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
}

describe('settings additions', () => {
  it('lists the subscriptions a reconnect restores, emptied by a manual connect', async () => {
    const { core } = renderApp();
    const restore = () => screen.getByText('Subscriptions to restore after a reconnect').parentElement!;
    expect(within(restore()).getByText(/^None\./)).toBeTruthy();
    await connectNow();
    fireEvent.change(screen.getByLabelText('Replay'), { target: { value: 'earliest' } });
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Subscribe' })));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    expect(core.count('subscribe')).toBe(1);
    expect(within(restore()).getByRole('listitem').textContent).toBe('# · Earliest available · worker desktop-operator');

    await connectNow();
    expect(within(restore()).queryByRole('listitem')).toBeNull();
  });

  it('publishes on Ctrl+Enter or Cmd+Enter in the payload, and a plain Enter is a new line', async () => {
    const { core } = renderApp();
    const payload = screen.getByLabelText('Opaque UTF-8 payload');
    await connectNow();
    await act(async () => fireEvent.keyDown(payload, { key: 'Enter' }));
    expect(core.count('publish_utf8')).toBe(0);
    for (const modifier of [{ ctrlKey: true }, { metaKey: true }]) {
      await act(async () => fireEvent.keyDown(payload, { key: 'Enter', ...modifier }));
      await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    }
    expect(core.argsOf('publish_utf8')).toEqual([
      { topic: 'demo/topic', payload: 'Hello ZORV' },
      { topic: 'demo/topic', payload: 'Hello ZORV' },
    ]);
  });

  it('says next to the pinned key that record headers travel in the clear without TLS', () => {
    renderApp();
    const key = screen.getByPlaceholderText('Paste the pinned Broker public key for AES-only mode');
    const note = document.getElementById(key.getAttribute('aria-describedby')!)!;
    expect(note.textContent).toMatch(/^Without TLS, record protection encrypts payloads only: record headers/);
  });
});

describe('another browser tab', () => {
  it('covers the page with the notice until the user takes the client back', async () => {
    const { invoke } = fakeCore();
    const supervisor = new Supervisor(invoke);
    const listeners = new Set<() => void>();
    let seat: 'held' | 'elsewhere' = 'elsewhere';
    const move = (to: typeof seat) => {
      seat = to;
      listeners.forEach((l) => l());
    };
    const useHere = vi.fn(async () => move('held'));
    const control = { getSeat: () => seat, subscribeSeat: (l: () => void) => (listeners.add(l), () => listeners.delete(l)), useHere };
    render(<App supervisor={supervisor} actions={new SessionActions(supervisor, invoke)} seat={control} />);

    const notice = screen.getByRole('alertdialog');
    expect(within(notice).getByRole('heading').textContent).toBe('ZORV Client is open in another tab');
    expect(document.querySelector('.app')!.hasAttribute('inert')).toBe(true);
    expect(document.activeElement).toBe(within(notice).getByRole('button', { name: 'Use it here' }));
    await act(async () => fireEvent.click(within(notice).getByRole('button', { name: 'Use it here' })));
    expect(useHere).toHaveBeenCalledOnce();
    expect(screen.queryByRole('alertdialog')).toBeNull();
    expect(document.querySelector('.app')!.hasAttribute('inert')).toBe(false);

    await act(async () => move('elsewhere'));
    expect(screen.getByRole('alertdialog')).toBeTruthy();
  });
});

describe('active subscriptions', () => {
  it('lists each subscription with a Remove button that unsubscribes under the dialog', async () => {
    const { core } = renderApp();
    fillCredentials();
    await act(async () => fireEvent.click(connectButton()));
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    const subscribe = screen.getByRole('button', { name: 'Subscribe' });
    for (let i = 0; i < 2; i++) {
      await act(async () => fireEvent.click(subscribe));
      fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    }
    const list = screen.getByRole('list', { name: 'Active subscriptions' });
    const removes = within(list).getAllByRole('button', { name: 'Remove subscription to # for desktop-operator' });
    expect(removes).toHaveLength(2);

    await act(async () => fireEvent.click(removes[1]!));
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByText('Subscription removed')).toBeTruthy();
    expect(core.subscriptions).toHaveLength(1);
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(within(list).getAllByRole('button', { name: /^Remove/ })).toHaveLength(1);
  });
});
