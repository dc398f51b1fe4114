import type { Invoke } from '../commands';
import { errorText, isConnectionLoss } from '../logic/errors';
import type { ActiveSubscription, ConnectionSettings, MonitorEntry, ProtocolEvent, SessionStatus, Subscription } from '../types';
import { LogStore } from './logStore';
import { Operations, type OperationTexts } from './operations';
import { Store } from './store';

export const POLL_MS = 800;
export const TICK_MS = 1000;
export const KEEPALIVE_S = 30;
export const RECONNECT_DELAY_S = 5;
export const WAIT_STEP_MS = 100;

export const RECONNECT_DISABLED = 'Automatic reconnect is disabled. Connect to the Broker first.';
export const NO_SETTINGS = 'Connect successfully once before automatic reconnect can be used.';

export interface Timers {
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
  setTimeout(fn: () => void, ms: number): unknown;
}

const globalTimers: Timers = {
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (handle) => globalThis.clearInterval(handle as ReturnType<typeof setInterval>),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
};

/** The supervision state machine's state; the lists and the dialog live in their own stores. */
export interface SupervisorState {
  status: SessionStatus;
  lastSettings: ConnectionSettings | null;
  /** Keyed by the JSON text of [filter, from, workerId], in insertion order. */
  subscriptions: ReadonlyMap<string, Subscription>;
  /** The session's subscriptions on the Broker, as `list_subscriptions` last answered. */
  active: readonly ActiveSubscription[];
  armed: boolean;
  allowed: boolean;
  reconnectRunning: boolean;
  userOperationRunning: boolean;
  reconnectCountdown: number | null;
  reconnectAttempts: number;
  keepaliveCountdown: number;
  lastIssue: string;
}

export const DISCONNECTED: SessionStatus = {
  connected: false,
  connectionId: null,
  encrypted: false,
  udpBound: false,
  detail: null,
};

export function initialState(): SupervisorState {
  return {
    status: DISCONNECTED,
    lastSettings: null,
    subscriptions: new Map(),
    active: [],
    armed: false,
    allowed: false,
    reconnectRunning: false,
    userOperationRunning: false,
    reconnectCountdown: null,
    reconnectAttempts: 0,
    keepaliveCountdown: KEEPALIVE_S,
    lastIssue: '',
  };
}

export function subscriptionKey(sub: Subscription): string {
  return JSON.stringify([sub.filter, sub.from, sub.workerId]);
}

type Mode = 'command' | 'timer';

/**
 * Keeps the page in step with the core and looks after the session: polls status and logs,
 * pings to keep the session alive, reconnects after a loss and restores subscriptions.
 * Plain TypeScript with injected `invoke` and timers; the React view subscribes to its state,
 * to the lists of `logs` and to the dialog and banner of `operations`.
 */
export class Supervisor extends Store<SupervisorState> {
  readonly logs = new LogStore();
  readonly operations = new Operations();
  private pollHandle: unknown = null;
  private tickHandle: unknown = null;
  private userOperations = 0;
  /** The refresh in flight; refreshes run one after another so batches keep their order. */
  private refreshing: Promise<void> | null = null;
  private readonly invoke: Invoke;
  private readonly timers: Timers;

  constructor(invoke: Invoke, timers: Timers = globalTimers) {
    super(initialState());
    this.invoke = invoke;
    this.timers = timers;
  }

  private get state(): SupervisorState {
    return this.getState();
  }

  /** Starts the poll timer (page load). */
  start(): void {
    if (this.pollHandle !== null) return;
    this.pollHandle = this.timers.setInterval(() => void this.poll(), POLL_MS);
  }

  /** Stops every timer (page unload, or another browser tab took over). */
  stop(): void {
    if (this.pollHandle !== null) this.timers.clearInterval(this.pollHandle);
    this.pollHandle = null;
    this.stopTick();
  }

  /**
   * Takes up supervision again after `stop` or with a new access token: the banner of the
   * refreshes that failed meanwhile goes, and a refresh runs at once.
   */
  resume(): void {
    this.start();
    if (this.state.armed) this.startTick();
    this.operations.clearBanner();
    void this.poll();
  }

  // ---- state ----------------------------------------------------------------------------------

  private set(patch: Partial<SupervisorState>): void {
    const before = this.state;
    let next = settle(before, { ...before, ...patch });
    // Subscriptions belong to a session: none are shown without one.
    if (!next.status.connected && next.active.length > 0) next = { ...next, active: [] };
    if (next.armed !== before.armed) {
      if (next.armed) this.startTick();
      else this.stopTick();
    }
    this.replace(next);
  }

  private markDisconnected(): void {
    this.set({ status: DISCONNECTED, reconnectCountdown: RECONNECT_DELAY_S });
  }

  // ---- refresh --------------------------------------------------------------------------------

  private async poll(): Promise<void> {
    if (this.refreshing) return; // the previous poll is still waiting for the core
    try {
      await this.refresh();
    } catch (error) {
      // Supervision stopped meanwhile (another browser tab took over, which its own notice
      // says): the failed calls are not a problem of this page.
      if (this.pollHandle === null) return;
      this.operations.showBanner('Status refresh failed', errorText(error));
    }
  }

  /**
   * Asks for status, events and monitor entries at once. Whatever arrived is kept even when
   * another of the three calls failed, since a drain removes its entries from the core; the
   * first failure is then passed on.
   */
  async refresh(): Promise<void> {
    while (this.refreshing) await this.refreshing.catch(() => undefined);
    const run = this.refreshOnce();
    this.refreshing = run;
    try {
      await run;
    } finally {
      if (this.refreshing === run) this.refreshing = null;
    }
  }

  private async refreshOnce(): Promise<void> {
    const [status, events, monitor] = await Promise.allSettled([
      this.invoke('session_status'),
      this.invoke('drain_events').then((v) => list<ProtocolEvent>(v, 'drain_events')),
      this.invoke('drain_monitor').then((v) => list<MonitorEntry>(v, 'drain_monitor')),
    ]);
    this.logs.add(
      events.status === 'fulfilled' ? events.value : [],
      monitor.status === 'fulfilled' ? monitor.value : [],
    );
    const patch: Partial<SupervisorState> = {};
    if (status.status === 'fulfilled') {
      // An unchanged status keeps its object, so that a quiet poll draws nothing.
      if (!sameStatus(status.value, this.state.status)) patch.status = status.value;
      if (status.value.connected) {
        if (this.state.reconnectCountdown !== null) patch.reconnectCountdown = null;
        if (this.state.reconnectAttempts !== 0) patch.reconnectAttempts = 0;
      }
    }
    const connectedChanged = patch.status !== undefined && patch.status.connected !== this.state.status.connected;
    if (Object.keys(patch).length > 0) this.set(patch);
    if (connectedChanged) void this.refreshActive();
    for (const result of [status, events, monitor]) {
      if (result.status === 'rejected') throw result.reason;
    }
  }

  // ---- operations -----------------------------------------------------------------------------

  private beginUserOperation(): void {
    if (this.userOperations++ === 0) this.set({ userOperationRunning: true });
  }

  private endUserOperation(): void {
    if (--this.userOperations === 0) this.set({ userOperationRunning: false });
  }

  /** Runs one user action under the operation dialog, then refreshes. */
  async runDialogOperation(texts: OperationTexts, action: () => Promise<void>): Promise<void> {
    this.beginUserOperation();
    try {
      await this.operations.run(texts, async () => {
        await action();
        await this.refresh();
      });
    } finally {
      this.endUserOperation();
    }
  }

  /** Runs an action on the session, reconnecting first or once after a loss. */
  async runWithReconnect(action: () => Promise<void>): Promise<void> {
    this.beginUserOperation();
    try {
      if (!this.state.status.connected) await this.reconnect('command');
      try {
        await action();
      } catch (error) {
        if (!isConnectionLoss(error)) throw error;
        this.markDisconnected();
        await this.reconnect('command');
        try {
          await action();
        } catch (again) {
          if (isConnectionLoss(again)) this.markDisconnected();
          throw again;
        }
      }
      this.set({ keepaliveCountdown: KEEPALIVE_S });
    } finally {
      this.endUserOperation();
    }
  }

  /** A manual connect. Only success changes the supervision flags. */
  async connect(settings: ConnectionSettings): Promise<void> {
    await this.invoke('connect', { settings });
    this.set({
      lastSettings: { ...settings },
      subscriptions: new Map(),
      allowed: true,
      armed: true,
      lastIssue: '',
      keepaliveCountdown: KEEPALIVE_S,
      active: [],
    });
  }

  /** A manual disconnect: automatic reconnect is switched off before anything is sent. */
  async disconnect(): Promise<void> {
    this.set({
      armed: false,
      allowed: false,
      lastSettings: null,
      subscriptions: new Map(),
      lastIssue: '',
      reconnectCountdown: null,
      active: [],
    });
    await this.invoke('disconnect');
  }

  /**
   * Asks the core for the session's subscriptions. Without a session the list is empty; a
   * failure shows the banner and leaves the list as it was.
   */
  async refreshActive(): Promise<void> {
    if (!this.state.status.connected) {
      if (this.state.active.length > 0) this.set({ active: [] });
      return;
    }
    try {
      this.set({ active: list<ActiveSubscription>(await this.invoke('list_subscriptions'), 'list_subscriptions') });
    } catch (error) {
      if (this.pollHandle === null) return; // stopped meanwhile, as after a lost seat
      this.operations.showBanner('Could not list subscriptions', errorText(error));
    }
  }

  /**
   * Ends one subscription. The session's identifiers change with a reconnect, so the one to end
   * is looked up again first: by its identifier, else the newest with its filter and worker.
   */
  async unsubscribe(sub: ActiveSubscription): Promise<void> {
    const current = list<ActiveSubscription>(await this.invoke('list_subscriptions'), 'list_subscriptions');
    const target =
      current.find((s) => s.subscriptionId === sub.subscriptionId) ??
      current.filter((s) => s.filter === sub.filter && s.workerId === sub.workerId).at(-1);
    await this.invoke('unsubscribe', {
      filter: sub.filter,
      workerId: sub.workerId,
      ...(target ? { subscriptionId: target.subscriptionId } : {}),
    });
  }

  /**
   * A removed subscription is not restored after a reconnect: its entry goes once the session
   * (as last listed) holds no subscription with its filter, replay and worker, and every entry
   * of its filter and worker goes once it holds none with that filter and worker.
   */
  forgetSubscription(sub: Subscription): void {
    const held = this.state.active;
    const sameTarget = (s: Subscription) => s.filter === sub.filter && s.workerId === sub.workerId;
    const subscriptions = new Map(this.state.subscriptions);
    if (!held.some((s) => sameTarget(s) && s.from === sub.from)) subscriptions.delete(subscriptionKey(sub));
    if (!held.some(sameTarget)) {
      for (const [key, s] of subscriptions) if (sameTarget(s)) subscriptions.delete(key);
    }
    if (subscriptions.size !== this.state.subscriptions.size) this.set({ subscriptions });
  }

  rememberSubscription(sub: Subscription): void {
    const subscriptions = new Map(this.state.subscriptions);
    subscriptions.set(subscriptionKey(sub), { ...sub });
    this.set({ subscriptions });
  }

  async clearEvents(): Promise<void> {
    this.logs.clearEvents();
    try {
      await this.invoke('clear_events');
    } catch (error) {
      this.operations.showBanner('Could not clear events', errorText(error));
    }
  }

  async clearMonitor(): Promise<void> {
    this.logs.clearMonitor();
    try {
      await this.invoke('clear_monitor');
    } catch (error) {
      this.operations.showBanner('Could not clear monitor', errorText(error));
    }
  }

  // ---- reconnect ------------------------------------------------------------------------------

  async reconnect(mode: Mode): Promise<void> {
    if (!this.state.allowed) {
      if (mode === 'command') throw RECONNECT_DISABLED;
      return;
    }
    if (this.state.reconnectRunning) {
      while (this.state.reconnectRunning) await this.sleep(WAIT_STEP_MS);
      if (this.state.status.connected) return;
      if (mode === 'command') return this.reconnect('command');
      return;
    }
    this.set({
      reconnectRunning: true,
      reconnectCountdown: 0,
      reconnectAttempts: this.state.reconnectAttempts + 1,
    });
    try {
      const settings = this.state.lastSettings;
      if (!settings) throw NO_SETTINGS;
      await this.invoke('connect', { settings });
      if (!this.state.allowed) {
        // The user pressed Disconnect while the connect was under way.
        await this.invoke('disconnect');
        this.markDisconnected();
        return;
      }
      const problems: string[] = [];
      for (const sub of this.state.subscriptions.values()) {
        try {
          await this.invoke('subscribe', { filter: sub.filter, from: 'resume', workerId: sub.workerId });
        } catch (error) {
          if (isConnectionLoss(error)) throw error;
          problems.push(`${sub.filter}: ${errorText(error)}`);
        }
      }
      const status = await this.invoke('session_status');
      this.set({
        status,
        reconnectCountdown: null,
        reconnectAttempts: 0,
        keepaliveCountdown: KEEPALIVE_S,
        lastIssue:
          problems.length > 0 ? `Connected; some subscriptions could not be restored: ${problems.join('; ')}` : '',
      });
      this.operations.clearBanner();
      await this.refreshActive();
    } catch (error) {
      this.markDisconnected();
      this.set({ lastIssue: errorText(error) });
      if (mode === 'command') throw error;
    } finally {
      this.set({ reconnectRunning: false });
    }
  }

  private sleep(ms: number): Promise<void> {
    return new Promise((resolve) => this.timers.setTimeout(resolve, ms));
  }

  // ---- keepalive and tick ---------------------------------------------------------------------

  private async keepalive(): Promise<void> {
    try {
      await this.invoke('tcp_ping');
      this.set({ keepaliveCountdown: KEEPALIVE_S });
    } catch {
      this.markDisconnected();
      await this.reconnect('timer');
    }
  }

  private startTick(): void {
    if (this.tickHandle === null) this.tickHandle = this.timers.setInterval(() => this.tick(), TICK_MS);
  }

  private stopTick(): void {
    if (this.tickHandle !== null) this.timers.clearInterval(this.tickHandle);
    this.tickHandle = null;
  }

  private tick(): void {
    const s = this.state;
    const busy = s.userOperationRunning || s.reconnectRunning;
    if (s.status.connected) {
      if (s.keepaliveCountdown - 1 < 1) {
        this.set({ keepaliveCountdown: KEEPALIVE_S });
        if (!busy) void this.keepalive();
      } else {
        this.set({ keepaliveCountdown: s.keepaliveCountdown - 1 });
      }
      return;
    }
    if (s.reconnectCountdown === null) {
      this.set({ reconnectCountdown: RECONNECT_DELAY_S });
    } else if (s.reconnectCountdown > 1) {
      this.set({ reconnectCountdown: s.reconnectCountdown - 1 });
    } else {
      this.set({ reconnectCountdown: 0 });
      if (!busy) void this.reconnect('timer');
    }
  }
}

function sameStatus(a: SessionStatus, b: SessionStatus): boolean {
  return (
    a.connected === b.connected &&
    a.connectionId === b.connectionId &&
    a.encrypted === b.encrypted &&
    a.udpBound === b.udpBound &&
    a.detail === b.detail
  );
}

function list<T>(value: unknown, cmd: string): T[] {
  if (!Array.isArray(value)) throw `${cmd} answered something other than a list`;
  return value as T[];
}

/**
 * Keeps the countdowns consistent whenever arming, the connected flag or the reconnect
 * countdown change: disarmed means no countdown and a fresh keepalive; connected means a fresh
 * keepalive and no reconnect countdown; interrupted starts the 5-second countdown.
 */
function settle(before: SupervisorState, next: SupervisorState): SupervisorState {
  if (
    next.armed === before.armed &&
    next.status.connected === before.status.connected &&
    next.reconnectCountdown === before.reconnectCountdown
  ) {
    return next;
  }
  if (!next.armed) {
    return { ...next, reconnectCountdown: null, reconnectAttempts: 0, keepaliveCountdown: KEEPALIVE_S };
  }
  if (next.status.connected) {
    return { ...next, reconnectCountdown: null, keepaliveCountdown: KEEPALIVE_S };
  }
  if (next.reconnectCountdown === null) return { ...next, reconnectCountdown: RECONNECT_DELAY_S };
  return next;
}

