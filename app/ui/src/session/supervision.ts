import type { ActiveSubscription, ConnectionSettings, SessionStatus, Subscription } from '../types';

export const POLL_MS = 800;
export const TICK_MS = 1000;
export const KEEPALIVE_S = 30;
export const RECONNECT_DELAY_S = 5;

/**
 * Whether the page looks after the session: `armed` from a successful manual connect until
 * Disconnect, which ticks the countdowns and lets reconnects run; `off` otherwise.
 */
export type SupervisionMode = 'off' | 'armed';

/** The supervision state machine's state; the lists and the dialog live in their own stores. */
export interface SupervisorState {
  status: SessionStatus;
  lastSettings: ConnectionSettings | null;
  /** Keyed by the JSON text of [filter, from, workerId], in insertion order. */
  subscriptions: ReadonlyMap<string, Subscription>;
  /** The session's subscriptions on the Broker, as `list_subscriptions` last answered. */
  active: readonly ActiveSubscription[];
  mode: SupervisionMode;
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
    mode: 'off',
    reconnectRunning: false,
    userOperationRunning: false,
    reconnectCountdown: null,
    reconnectAttempts: 0,
    keepaliveCountdown: KEEPALIVE_S,
    lastIssue: '',
  };
}

/** The state after `patch`, with the countdowns kept consistent (`settle`). */
export function applyPatch(before: SupervisorState, patch: Partial<SupervisorState>): SupervisorState {
  const next = settle(before, { ...before, ...patch });
  // Subscriptions belong to a session: none are shown without one.
  if (!next.status.connected && next.active.length > 0) return { ...next, active: [] };
  return next;
}

/**
 * Keeps the countdowns consistent whenever the mode, the connected flag or the reconnect
 * countdown change: off means no countdown and a fresh keepalive; connected means a fresh
 * keepalive and no reconnect countdown; interrupted starts the 5-second countdown.
 */
export function settle(before: SupervisorState, next: SupervisorState): SupervisorState {
  if (
    next.mode === before.mode &&
    next.status.connected === before.status.connected &&
    next.reconnectCountdown === before.reconnectCountdown
  ) {
    return next;
  }
  if (next.mode === 'off') {
    return { ...next, reconnectCountdown: null, reconnectAttempts: 0, keepaliveCountdown: KEEPALIVE_S };
  }
  if (next.status.connected) {
    return { ...next, reconnectCountdown: null, keepaliveCountdown: KEEPALIVE_S };
  }
  if (next.reconnectCountdown === null) return { ...next, reconnectCountdown: RECONNECT_DELAY_S };
  return next;
}

/** What one tick of the countdowns changes, and the work that falls due with it. */
export interface TickStep {
  patch: Partial<SupervisorState>;
  start: 'keepalive' | 'reconnect' | null;
}

/**
 * One second of the countdowns while armed: connected counts the keepalive down and pings when
 * it runs out; interrupted counts the reconnect delay down and reconnects when it runs out. A
 * countdown that runs out while a user operation or a reconnect runs starts nothing.
 */
export function tick(s: SupervisorState): TickStep {
  const busy = s.userOperationRunning || s.reconnectRunning;
  if (s.status.connected) {
    if (s.keepaliveCountdown - 1 < 1) return { patch: { keepaliveCountdown: KEEPALIVE_S }, start: busy ? null : 'keepalive' };
    return { patch: { keepaliveCountdown: s.keepaliveCountdown - 1 }, start: null };
  }
  if (s.reconnectCountdown === null) return { patch: { reconnectCountdown: RECONNECT_DELAY_S }, start: null };
  if (s.reconnectCountdown > 1) return { patch: { reconnectCountdown: s.reconnectCountdown - 1 }, start: null };
  return { patch: { reconnectCountdown: 0 }, start: busy ? null : 'reconnect' };
}
