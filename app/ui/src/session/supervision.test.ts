import { describe, expect, it } from 'vitest';
import { status } from '../test/factories';
import { applyPatch, initialState, tick, type SupervisorState } from './supervision';

const armed = (patch: Partial<SupervisorState>): SupervisorState => ({ ...initialState(), mode: 'armed', ...patch });
const up = status();

describe('tick', () => {
  it.each([
    ['keepalive counts down', armed({ status: up, keepaliveCountdown: 7 }), { keepaliveCountdown: 6 }, null],
    ['keepalive runs out', armed({ status: up, keepaliveCountdown: 1 }), { keepaliveCountdown: 30 }, 'keepalive'],
    ['keepalive runs out during an operation', armed({ status: up, keepaliveCountdown: 1, userOperationRunning: true }), { keepaliveCountdown: 30 }, null],
    ['reconnect countdown unset', armed({ reconnectCountdown: null }), { reconnectCountdown: 5 }, null],
    ['reconnect counts down', armed({ reconnectCountdown: 2 }), { reconnectCountdown: 1 }, null],
    ['reconnect delay runs out', armed({ reconnectCountdown: 1 }), { reconnectCountdown: 0 }, 'reconnect'],
    ['reconnect delay runs out during a reconnect', armed({ reconnectCountdown: 0, reconnectRunning: true }), { reconnectCountdown: 0 }, null],
  ])('%s', (_, state, patch, start) => {
    expect(tick(state)).toEqual({ patch, start });
  });
});

describe('applyPatch', () => {
  it.each([
    ['off clears the countdowns', armed({ reconnectCountdown: 3, reconnectAttempts: 2, keepaliveCountdown: 9 }), { mode: 'off' }, { reconnectCountdown: null, reconnectAttempts: 0, keepaliveCountdown: 30 }],
    ['connected restarts the keepalive', armed({ reconnectCountdown: 3, keepaliveCountdown: 9 }), { status: up }, { reconnectCountdown: null, keepaliveCountdown: 30 }],
    ['interrupted starts the reconnect delay', armed({ status: up }), { status: initialState().status, reconnectCountdown: null }, { reconnectCountdown: 5 }],
    ['a quiet change keeps the countdowns', armed({ reconnectCountdown: 3, keepaliveCountdown: 9 }), { lastIssue: 'x' }, { reconnectCountdown: 3, keepaliveCountdown: 9 }],
  ] as const)('%s', (_, before, patch, expected) => {
    expect(applyPatch(before, patch)).toMatchObject(expected);
  });

  it('drops the listed subscriptions without a session', () => {
    const active = [{ filter: 'a', from: 'latest', workerId: 'w', subscriptionId: 's1' }];
    expect(applyPatch(armed({ status: up, active }), { lastIssue: '' }).active).toEqual(active);
    expect(applyPatch(armed({ status: up, active }), { status: initialState().status }).active).toEqual([]);
  });
});
