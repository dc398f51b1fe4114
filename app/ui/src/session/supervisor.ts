import type { Invoke } from '../commands';
import { errorText, isConnectionLoss } from '../logic/errors';
import type { ActiveSubscription, ConnectionSettings, SessionStatus, Subscription } from '../types';
import { LogStore } from './logStore';
import { Operations, type OperationTexts } from './operations';
import { globalTimers, list, Poller, type Timers } from './poller';
import { Store } from './store';
import {
  applyPatch,
  DISCONNECTED,
  initialState,
  KEEPALIVE_S,
  RECONNECT_DELAY_S,
  tick,
  TICK_MS,
  type SupervisorState,
} from './supervision';

export const RECONNECT_DISABLED = 'Automatic reconnect is disabled. Connect to the Broker first.';
export const NO_SETTINGS = 'Connect successfully once before automatic reconnect can be used.';

export function subscriptionKey(sub: Subscription): string {
  return JSON.stringify([sub.filter, sub.from, sub.workerId]);
}

/** Who asks for a reconnect: a user operation (failures reach the dialog) or a timer (they do not). */
type Trigger = 'command' | 'timer';

/**
 * Keeps the page in step with the core and looks after the session: polls status and logs
 * (`Poller`), pings to keep the session alive, reconnects after a loss and restores
 * subscriptions. The countdowns are the pure `tick` and `settle` of `supervision`; this class
 * runs their timer and the work that falls due. Plain TypeScript with injected `invoke` and
 * timers; the React view subscribes to its state, to the lists of `logs` and to the dialog and
 * banner of `operations`.
 */
export class Supervisor extends Store<SupervisorState> {
  readonly logs = new LogStore();
  readonly operations = new Operations();
  private readonly poller: Poller;
  private tickHandle: unknown = null;
  private userOperations = 0;
  /** The reconnect in progress; whoever else needs one meanwhile waits for this one. */
  private reconnecting: Promise<void> | null = null;
  private readonly invoke: Invoke;
  private readonly timers: Timers;

  constructor(invoke: Invoke, timers: Timers = globalTimers) {
    super(initialState());
    this.invoke = invoke;
    this.timers = timers;
    this.poller = new Poller(invoke, timers, this.logs, this.operations, (status) => this.takeStatus(status));
  }

  private get state(): SupervisorState {
    return this.getState();
  }

  /** Starts the poll timer (page load). */
  start(): void {
    this.poller.start();
  }

  /** Stops every timer (page unload, or another browser tab took over). */
  stop(): void {
    this.poller.stop();
    this.stopTick();
  }

  /**
   * Takes up supervision again after `stop` or with a new access token: the banner of the
   * refreshes that failed meanwhile goes, and a refresh runs at once.
   */
  resume(): void {
    this.start();
    if (this.state.mode === 'armed') this.startTick();
    this.operations.clearBanner();
    void this.poller.poll();
  }

  // ---- state ----------------------------------------------------------------------------------

  private set(patch: Partial<SupervisorState>): void {
    const before = this.state;
    const next = applyPatch(before, patch);
    if (next.mode !== before.mode) {
      if (next.mode === 'armed') this.startTick();
      else this.stopTick();
    }
    this.replace(next);
  }

  private markDisconnected(): void {
    this.set({ status: DISCONNECTED, reconnectCountdown: RECONNECT_DELAY_S });
  }

  // ---- refresh --------------------------------------------------------------------------------

  /** Refreshes status, events and monitor now, after the refresh in flight if there is one. */
  refresh(): Promise<void> {
    return this.poller.refresh();
  }

  /** The status a refresh received: a connected session ends the reconnect countdown. */
  private takeStatus(status: SessionStatus): void {
    const patch: Partial<SupervisorState> = {};
    // An unchanged status keeps its object, so that a quiet poll draws nothing.
    if (!sameStatus(status, this.state.status)) patch.status = status;
    if (status.connected) {
      if (this.state.reconnectCountdown !== null) patch.reconnectCountdown = null;
      if (this.state.reconnectAttempts !== 0) patch.reconnectAttempts = 0;
    }
    const connectedChanged = patch.status !== undefined && patch.status.connected !== this.state.status.connected;
    if (Object.keys(patch).length > 0) this.set(patch);
    if (connectedChanged) void this.refreshActive();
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
      mode: 'armed',
      lastIssue: '',
      keepaliveCountdown: KEEPALIVE_S,
      active: [],
    });
  }

  /** A manual disconnect: automatic reconnect is switched off before anything is sent. */
  async disconnect(): Promise<void> {
    this.set({
      mode: 'off',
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
      if (!this.poller.running) return; // stopped meanwhile, as after a lost seat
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

  /**
   * Reconnects with the last connected settings and restores the subscriptions. A command fails
   * when reconnecting is off or the attempt fails; a timer only records the problem. While an
   * attempt runs, another one is not started: the caller waits for it and, if the session is
   * still down, a command starts the next attempt.
   */
  async reconnect(trigger: Trigger): Promise<void> {
    if (this.refused(trigger)) return;
    if (this.reconnecting) {
      while (this.reconnecting) await this.reconnecting.catch(() => undefined);
      if (this.state.status.connected || trigger === 'timer') return;
      if (this.refused(trigger)) return; // the user pressed Disconnect while the other attempt ran
    }
    this.set({
      reconnectRunning: true,
      reconnectCountdown: 0,
      reconnectAttempts: this.state.reconnectAttempts + 1,
    });
    // The flag and the shared promise end together, before the caller resumes.
    const attempt = this.attempt(trigger).finally(() => {
      this.reconnecting = null;
      this.set({ reconnectRunning: false });
    });
    this.reconnecting = attempt;
    return attempt;
  }

  /** Whether reconnecting is off: a command fails with the reason, a timer does nothing. */
  private refused(trigger: Trigger): boolean {
    if (this.state.mode === 'armed') return false;
    if (trigger === 'command') throw RECONNECT_DISABLED;
    return true;
  }

  private async attempt(trigger: Trigger): Promise<void> {
    try {
      const settings = this.state.lastSettings;
      if (!settings) throw NO_SETTINGS;
      await this.invoke('connect', { settings });
      if (this.state.mode === 'off') {
        // The user pressed Disconnect while the connect was under way.
        await this.invoke('disconnect');
        this.markDisconnected();
        return;
      }
      const problems = await this.restoreSubscriptions();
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
      if (trigger === 'command') throw error;
    }
  }

  /**
   * Subscribes again, from where the worker acknowledged, to what the user had subscribed; a
   * lost connection stops the restore, other refusals come back as "{filter}: {error}".
   */
  private async restoreSubscriptions(): Promise<string[]> {
    const problems: string[] = [];
    for (const sub of this.state.subscriptions.values()) {
      try {
        await this.invoke('subscribe', { filter: sub.filter, from: 'resume', workerId: sub.workerId });
      } catch (error) {
        if (isConnectionLoss(error)) throw error;
        problems.push(`${sub.filter}: ${errorText(error)}`);
      }
    }
    return problems;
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
    if (this.tickHandle === null) this.tickHandle = this.timers.setInterval(() => this.onTick(), TICK_MS);
  }

  private stopTick(): void {
    if (this.tickHandle !== null) this.timers.clearInterval(this.tickHandle);
    this.tickHandle = null;
  }

  private onTick(): void {
    const { patch, start } = tick(this.state);
    this.set(patch);
    if (start === 'keepalive') void this.keepalive();
    if (start === 'reconnect') void this.reconnect('timer');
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
