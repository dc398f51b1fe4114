import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, fakeCore } from '../test/fakeCore';
import { event, note } from '../test/factories';
import type { ConnectionSettings } from '../types';
import { SessionActions } from './actions';
import { statusView } from './statusView';
import { RECONNECT_DISABLED, Supervisor } from './supervisor';

const SETTINGS: ConnectionSettings = {
  host: '127.0.0.1',
  port: 6688,
  tls: false,
  aesOnlyBrokerPublicKey: '',
  clientId: 'client-1',
  username: 'alice',
  password: 'secret',
};

function setup() {
  const { core, invoke } = fakeCore();
  const sup = new Supervisor(invoke);
  const actions = new SessionActions(sup, invoke);
  sup.start();
  const view = () => statusView(sup.getState());
  return { core, invoke, sup, actions, view };
}

type Harness = ReturnType<typeof setup>;

/** A successful manual connect followed by the refresh that sees the session. */
async function connected(h: Harness) {
  await h.actions.connect({ ...SETTINGS, port: String(SETTINGS.port) });
  expect(h.sup.operations.getState().dialog?.phase).toBe('success');
  h.sup.operations.close();
}

const second = () => vi.advanceTimersByTimeAsync(1000);

/** The Broker goes away: after the next poll and the 5-second countdown an attempt starts, its connect held open. */
async function heldReconnect(h: Harness) {
  h.core.connected = false;
  const attempt = deferred();
  h.core.handlers.connect = () => attempt.promise;
  await vi.advanceTimersByTimeAsync(800 + 5000);
  expect(h.view().title).toBe('Reconnecting');
  return attempt;
}

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

describe('keepalive', () => {
  it('counts down from 30 to 1, pings, and starts again at 30', async () => {
    const h = setup();
    await connected(h);
    expect(h.view().line).toBe('TCP keepalive in 30s · conn-1');
    for (let n = 29; n >= 1; n--) {
      await second();
      expect(h.view().line).toBe(`TCP keepalive in ${n}s · conn-1`);
    }
    expect(h.core.count('tcp_ping')).toBe(0);
    await second();
    expect(h.core.count('tcp_ping')).toBe(1);
    expect(h.view().line).toBe('TCP keepalive in 30s · conn-1');
    h.sup.stop();
  });

  it('reconnects at once when the keepalive fails', async () => {
    const h = setup();
    await connected(h);
    h.core.handlers.tcp_ping = () => {
      throw 'write PING: broken pipe';
    };
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.core.count('connect')).toBe(2);
    expect(h.view().title).toBe('Connected');
    h.sup.stop();
  });
});

describe('automatic reconnect', () => {
  it('counts down after a loss, retries after a failure, and restores subscriptions with resume', async () => {
    const h = setup();
    await connected(h);
    await h.actions.subscribe({ filter: 'sensors/#', from: 'earliest', workerId: 'w1' });
    expect(h.sup.operations.getState().dialog?.title).toBe('Subscription active');
    h.sup.operations.close();

    h.core.connected = false; // the Broker went away
    await vi.advanceTimersByTimeAsync(800);
    expect(h.view()).toMatchObject({ title: 'Connection interrupted', line: 'Reconnect in 5s', tone: 'reconnecting' });
    for (const n of [4, 3, 2, 1]) {
      await second();
      expect(h.view().line).toBe(`Reconnect in ${n}s`);
    }

    const attempt = deferred();
    h.core.handlers.connect = () => attempt.promise;
    await second();
    expect(h.view()).toMatchObject({ title: 'Reconnecting', line: 'Reconnect attempt 1 in progress' });
    attempt.reject('Target: 127.0.0.1:6688\nDetails: connection refused');
    await vi.advanceTimersByTimeAsync(0);
    expect(h.view()).toMatchObject({ title: 'Connection interrupted', line: 'Reconnect in 5s' });
    expect(h.view().issue).toContain('connection refused');

    delete h.core.handlers.connect;
    await vi.advanceTimersByTimeAsync(4000);
    expect(h.view().line).toBe('Reconnect in 1s');
    await second();
    expect(h.view().title).toBe('Connected');
    expect(h.view().issue).toBeNull();
    expect(h.core.argsOf('connect')).toEqual([{ settings: SETTINGS }, { settings: SETTINGS }, { settings: SETTINGS }]);
    expect(h.core.argsOf('subscribe')).toEqual([
      { filter: 'sensors/#', from: 'earliest', workerId: 'w1' },
      { filter: 'sensors/#', from: 'resume', workerId: 'w1' },
    ]);
    h.sup.stop();
  });

  it('counts the attempts while failures repeat', async () => {
    const h = setup();
    await connected(h);
    h.core.connected = false;
    const attempts: ReturnType<typeof deferred>[] = [];
    h.core.handlers.connect = () => {
      attempts.push(deferred());
      return attempts.at(-1)!.promise;
    };
    await vi.advanceTimersByTimeAsync(800 + 5000);
    expect(h.view().line).toBe('Reconnect attempt 1 in progress');
    attempts[0]!.reject('connection refused');
    await vi.advanceTimersByTimeAsync(5000);
    expect(h.view().line).toBe('Reconnect attempt 2 in progress');
    h.sup.stop();
  });

  it('keeps the session but reports subscriptions that could not be restored', async () => {
    const h = setup();
    await connected(h);
    await h.actions.subscribe({ filter: 'a/#', from: 'latest', workerId: 'w' });
    h.sup.operations.close();
    h.core.connected = false;
    h.core.handlers.subscribe = () => {
      throw 'Broker rejected SUBSCRIBE: acl_denied';
    };
    await vi.advanceTimersByTimeAsync(800 + 5000);
    expect(h.view().title).toBe('Connected');
    expect(h.sup.getState().lastIssue).toBe(
      'Connected; some subscriptions could not be restored: a/#: Broker rejected SUBSCRIBE: acl_denied',
    );
    h.sup.stop();
  });

  it('stops after Disconnect', async () => {
    const h = setup();
    await connected(h);
    await h.actions.disconnect();
    expect(h.sup.operations.getState().dialog).toMatchObject({ phase: 'success', title: 'Disconnected' });
    await vi.advanceTimersByTimeAsync(60_000);
    expect(h.view()).toMatchObject({ title: 'Disconnected', line: 'Automatic reconnect is off' });
    expect(h.core.count('connect')).toBe(1);
    expect(h.core.count('tcp_ping')).toBe(0);
    h.sup.stop();
  });

  it('closes a session that a reconnect opened after the user disconnected', async () => {
    const h = setup();
    await connected(h);
    const attempt = await heldReconnect(h);
    const pressed = h.actions.disconnect();
    attempt.resolve(null);
    await pressed;
    expect(h.core.count('disconnect')).toBe(2);
    expect(h.view().title).toBe('Disconnected');
    h.sup.stop();
  });

  it('starts no timer-driven ping or reconnect while a user operation runs', async () => {
    const h = setup();
    await connected(h);
    const ping = deferred();
    h.core.handlers.tcp_ping = () => ping.promise;
    const running = h.actions.tcpPing();
    await vi.advanceTimersByTimeAsync(45_000); // the keepalive fell due meanwhile
    expect(h.core.count('tcp_ping')).toBe(1); // only the user's own

    h.core.connected = false;
    await vi.advanceTimersByTimeAsync(10_000); // and the reconnect countdown ran out
    expect(h.core.count('connect')).toBe(1);

    ping.resolve(null);
    await running;
    await vi.advanceTimersByTimeAsync(1000);
    expect(h.core.count('connect')).toBe(2);
    h.sup.stop();
  });
});

describe('run with reconnect', () => {
  it('reconnects before publishing when the session has just dropped', async () => {
    const h = setup();
    await connected(h);
    h.core.connected = false;
    await vi.advanceTimersByTimeAsync(800);
    const publishing = h.actions.publish('demo/topic', 'Hello ZORV');
    expect(h.sup.operations.getState().dialog).toEqual({
      phase: 'pending',
      title: 'Sending PUBLISH',
      detail: 'The session dropped. Reconnecting before publishing to demo/topic.',
    });
    await publishing;
    expect(h.sup.operations.getState().dialog).toEqual({
      phase: 'success',
      title: 'Publish completed',
      detail: 'The Broker acknowledged the QoS 1 publish to demo/topic.',
    });
    expect(h.core.calls.map((c) => c.cmd).filter((c) => c === 'connect' || c === 'publish_utf8')).toEqual([
      'connect',
      'connect',
      'publish_utf8',
    ]);
    h.sup.stop();
  });

  it('retries once after a loss reported by the action itself', async () => {
    const h = setup();
    await connected(h);
    let failures = 1;
    h.core.handlers.publish_utf8 = () => {
      if (failures-- > 0) throw 'send PUBLISH: Connection reset by peer';
      return null;
    };
    await h.actions.publish('t', 'p');
    expect(h.sup.operations.getState().dialog?.phase).toBe('success');
    expect([h.core.count('connect'), h.core.count('publish_utf8')]).toEqual([2, 2]);
    h.sup.stop();
  });

  it('reports a Broker rejection without reconnecting', async () => {
    const h = setup();
    await connected(h);
    h.core.handlers.publish_utf8 = () => {
      throw 'Broker rejected PUBLISH: acl_denied';
    };
    await h.actions.publish('t', 'p');
    expect(h.sup.operations.getState().dialog).toEqual({
      phase: 'error',
      title: 'Sending PUBLISH failed',
      detail: 'Broker rejected PUBLISH: acl_denied',
    });
    expect(h.core.count('connect')).toBe(1);
    h.sup.stop();
  });

  it('refuses to reconnect before a first successful connect', async () => {
    const h = setup();
    await h.actions.tcpPing();
    expect(h.sup.operations.getState().dialog).toEqual({ phase: 'error', title: 'Sending TCP PING failed', detail: RECONNECT_DISABLED });
    expect(h.core.count('tcp_ping')).toBe(0);
    h.sup.stop();
  });

  it('waits for a running reconnect instead of connecting twice', async () => {
    const h = setup();
    await connected(h);
    const attempt = await heldReconnect(h);
    const pinging = h.actions.tcpPing();
    await vi.advanceTimersByTimeAsync(300);
    h.core.connected = true;
    attempt.resolve(null);
    await vi.advanceTimersByTimeAsync(100);
    await pinging;
    expect(h.sup.operations.getState().dialog?.phase).toBe('success');
    expect([h.core.count('connect'), h.core.count('tcp_ping')]).toEqual([2, 1]);
    h.sup.stop();
  });
  it('shares one reconnect between two operations that meet the lost session at once', async () => {
    const h = setup();
    await connected(h);
    h.core.connected = false; // the page has not noticed yet
    const attempt = deferred();
    h.core.handlers.connect = () => attempt.promise;
    const ping = h.sup.runWithReconnect(() => h.invoke('tcp_ping').then(() => undefined));
    const publish = h.sup.runWithReconnect(() => h.invoke('publish_utf8', { topic: 't', payload: 'p' }).then(() => undefined));
    await vi.advanceTimersByTimeAsync(0);
    expect(h.view().title).toBe('Reconnecting');
    h.core.connected = true;
    attempt.resolve(null);
    await Promise.all([ping, publish]);
    expect([h.core.count('connect'), h.core.count('tcp_ping'), h.core.count('publish_utf8')]).toEqual([2, 2, 2]);
    expect(h.view().title).toBe('Connected');
    h.sup.stop();
  });

  it('starts its own attempt after waiting for one that failed', async () => {
    const h = setup();
    await connected(h);
    const attempt = await heldReconnect(h);
    const pinging = h.actions.tcpPing();
    delete h.core.handlers.connect; // the next connect succeeds
    attempt.reject('connect: Connection refused');
    await pinging;
    expect(h.sup.operations.getState().dialog?.phase).toBe('success');
    expect([h.core.count('connect'), h.core.count('tcp_ping')]).toEqual([3, 1]);
    h.sup.stop();
  });

  it('fails a waiting operation when the user disconnected during the attempt', async () => {
    const h = setup();
    await connected(h);
    const attempt = await heldReconnect(h);
    const pinging = h.sup.runWithReconnect(() => h.invoke('tcp_ping').then(() => undefined));
    await h.sup.disconnect();
    attempt.resolve(null);
    await expect(pinging).rejects.toBe(RECONNECT_DISABLED);
    expect([h.core.count('connect'), h.core.count('tcp_ping')]).toEqual([2, 0]);
    h.sup.stop();
  });
});

describe('manual connect', () => {
  it('reports a failed connect with the guidance text and leaves supervision off', async () => {
    const h = setup();
    const guidance =
      'Target: 127.0.0.1:6688\nMode: TLS disabled (plaintext or AES-only, depending on the Broker)\nDetails: connect: Connection refused\nNext step: No Broker accepted the TCP connection.';
    h.core.handlers.connect = () => {
      throw guidance;
    };
    await h.actions.connect({ ...SETTINGS, port: '6688' });
    expect(h.sup.operations.getState().dialog).toEqual({ phase: 'error', title: 'Connecting to Broker failed', detail: guidance });
    expect(h.sup.getState()).toMatchObject({ mode: 'off', lastSettings: null });
    await vi.advanceTimersByTimeAsync(10_000);
    expect(h.view().title).toBe('Disconnected');
    h.sup.stop();
  });

  it('cannot close the dialog while the operation is pending', async () => {
    const h = setup();
    const attempt = deferred();
    h.core.handlers.connect = () => attempt.promise;
    const connecting = h.actions.connect({ ...SETTINGS, port: '6688' });
    h.sup.operations.close();
    expect(h.sup.operations.getState().dialog?.phase).toBe('pending');
    attempt.resolve(null);
    await connecting;
    h.sup.operations.close();
    expect(h.sup.operations.getState().dialog).toBeNull();
    h.sup.stop();
  });
});

describe('refresh', () => {
  it('keeps what was drained when another call of the refresh fails', async () => {
    const h = setup();
    h.core.events = [event({ detail: 'kept' })];
    h.core.monitor = [note({ detail: 'kept too' })];
    h.core.handlers.session_status = () => {
      throw 'shell: state missing';
    };
    await vi.advanceTimersByTimeAsync(800);
    const s = h.sup.logs.getState();
    expect(s.events.map((e) => e.detail)).toEqual(['kept']);
    expect(s.monitor.map((e) => e.detail)).toEqual(['kept too']);
    expect(h.sup.operations.getState().banner).toEqual({ title: 'Status refresh failed', detail: 'shell: state missing' });

    delete h.core.handlers.session_status;
    h.core.handlers.drain_monitor = () => {
      throw 'monitor lock lost';
    };
    h.core.connected = true;
    await vi.advanceTimersByTimeAsync(800);
    expect(h.sup.getState().status.connected).toBe(true);
    expect(h.sup.operations.getState().banner?.detail).toBe('monitor lock lost');
    h.sup.stop();
  });

  it('puts new events first and appends monitor batches, within the page limits', async () => {
    const h = setup();
    const batch = (from: number, n: number) => Array.from({ length: n }, (_, i) => String(from + n - 1 - i)); // newest first
    h.core.events = batch(0, 200).map((d) => event({ detail: d }));
    h.core.monitor = batch(0, 600).map((d) => note({ detail: d }));
    await vi.advanceTimersByTimeAsync(800);
    h.core.events = batch(200, 100).map((d) => event({ detail: d }));
    h.core.monitor = batch(600, 600).map((d) => note({ detail: d }));
    await vi.advanceTimersByTimeAsync(800);

    const s = h.sup.logs.getState();
    expect(s.events).toHaveLength(250);
    expect([s.events[0]!.detail, s.events[249]!.detail]).toEqual(['299', '50']);
    expect(s.monitor).toHaveLength(1000);
    // The oldest 200 of the first batch are gone; each batch stays newest first.
    expect([s.monitor[0]!.detail, s.monitor[399]!.detail, s.monitor[400]!.detail, s.monitor[999]!.detail]).toEqual([
      '399',
      '0',
      '1199',
      '600',
    ]);
    expect(new Set(s.monitor.map((e) => e.id)).size).toBe(1000);
    h.sup.stop();
  });
});

describe('active subscriptions', () => {
  const active = (h: Harness) => h.sup.getState().active.map((s) => `${s.filter} ${s.from} ${s.workerId}`);
  const restore = (h: Harness) => [...h.sup.getState().subscriptions.values()].map((s) => `${s.filter} ${s.from}`);

  it('lists a duplicate subscription and removes exactly the one chosen', async () => {
    const h = setup();
    await connected(h);
    await h.actions.subscribe({ filter: 'demo/#', from: 'latest', workerId: 'w1' });
    await h.actions.subscribe({ filter: 'demo/#', from: 'latest', workerId: 'w1' });
    await h.actions.subscribe({ filter: 'demo/+', from: 'earliest', workerId: 'w1' });
    expect(active(h)).toEqual(['demo/# latest w1', 'demo/# latest w1', 'demo/+ earliest w1']);
    const [first, second] = h.sup.getState().active;

    await h.actions.unsubscribe(first!);
    expect(h.sup.operations.getState().dialog).toEqual({
      phase: 'success',
      title: 'Subscription removed',
      detail: 'The Broker ended the subscription to demo/# for w1.',
    });
    expect(h.core.argsOf('unsubscribe')).toEqual([
      { filter: 'demo/#', workerId: 'w1', subscriptionId: first!.subscriptionId },
    ]);
    expect(h.sup.getState().active.map((s) => s.subscriptionId)).toEqual([
      second!.subscriptionId,
      h.sup.getState().active[1]!.subscriptionId,
    ]);
    // The session still holds demo/# once, so a reconnect still restores it.
    expect(restore(h)).toEqual(['demo/# latest', 'demo/+ earliest']);

    await h.actions.unsubscribe(second!);
    expect(active(h)).toEqual(['demo/+ earliest w1']);
    expect(restore(h)).toEqual(['demo/+ earliest']);
    h.sup.stop();
  });

  it('is refreshed after a reconnect, and a removal after one finds the restored subscription', async () => {
    const h = setup();
    await connected(h);
    await h.actions.subscribe({ filter: 'demo/#', from: 'earliest', workerId: 'w1' });
    const before = h.sup.getState().active[0]!;
    h.sup.operations.close();

    h.core.connected = false; // the Broker went away; the page has not noticed yet
    await h.actions.unsubscribe(before);
    expect(h.sup.operations.getState().dialog?.title).toBe('Subscription removed');
    expect(h.core.argsOf('subscribe').at(-1)).toEqual({ filter: 'demo/#', from: 'resume', workerId: 'w1' });
    // The first try met the lost session; the retry ended the restored subscription.
    const unsubscribed = h.core.argsOf('unsubscribe');
    expect(unsubscribed).toHaveLength(2);
    expect(unsubscribed[1]!.subscriptionId).toMatch(/^s\d+$/);
    expect(unsubscribed[1]!.subscriptionId).not.toBe(before.subscriptionId);
    expect(active(h)).toEqual([]);
    expect(restore(h)).toEqual([]);
    h.sup.stop();
  });

  it('empties with the session and fills again from the core', async () => {
    const h = setup();
    await connected(h);
    await h.actions.subscribe({ filter: 'a', from: 'latest', workerId: 'w' });
    expect(active(h)).toEqual(['a latest w']);
    h.core.connected = false;
    await vi.advanceTimersByTimeAsync(800);
    expect(active(h)).toEqual([]);
    await vi.advanceTimersByTimeAsync(5000); // the automatic reconnect restores it
    expect(h.view().title).toBe('Connected');
    expect(active(h)).toEqual(['a resume w']);
    await h.actions.disconnect();
    expect(active(h)).toEqual([]);
    h.sup.stop();
  });
});

describe('seat', () => {
  it('shows no refresh banner for calls that failed because supervision stopped', async () => {
    const h = setup();
    h.core.handlers.session_status = () => {
      h.sup.stop(); // what the page does when zorv-web says another tab holds the seat
      throw 'ZORV Client is open in another tab';
    };
    await vi.advanceTimersByTimeAsync(800);
    expect(h.core.count('session_status')).toBe(1);
    expect(h.sup.operations.getState().banner).toBeNull();

    // A refresh that fails while supervision runs still says so.
    h.core.handlers.session_status = () => {
      throw 'Could not reach the ZORV Client service';
    };
    h.sup.resume();
    await vi.advanceTimersByTimeAsync(0);
    expect(h.sup.operations.getState().banner?.title).toBe('Status refresh failed');
    h.sup.stop();
  });
});
