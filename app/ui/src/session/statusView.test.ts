import { describe, expect, it } from 'vitest';
import { status } from '../test/factories';
import { buttonAvailability, statusView } from './statusView';
import { initialState, type SupervisorState } from './supervision';

const SETTINGS = { host: 'h', port: 1, tls: false, aesOnlyBrokerPublicKey: '', clientId: 'c', username: 'u', password: 'p' };

function state(patch: Partial<SupervisorState>): SupervisorState {
  return { ...initialState(), ...patch };
}

describe('status block', () => {
  it.each([
    ['disconnected', state({}), 'Disconnected', 'Automatic reconnect is off'],
    ['connected without id', state({ status: status({ connectionId: null }), keepaliveCountdown: 7 }), 'Connected', 'TCP keepalive in 7s'],
    ['interrupted, countdown unset', state({ mode: 'armed' }), 'Connection interrupted', 'Reconnect in 5s'],
    ['reconnecting', state({ mode: 'armed', reconnectRunning: true, reconnectAttempts: 0 }), 'Reconnecting', 'Reconnect attempt 1 in progress'],
  ])('%s', (_, s, title, line) => {
    expect(statusView(s)).toMatchObject({ title, line });
  });

  it('shows the last issue only while armed', () => {
    expect(statusView(state({ mode: 'armed', lastIssue: 'refused' })).issue).toBe('refused');
    expect(statusView(state({ mode: 'off', lastIssue: 'refused' })).issue).toBeNull();
  });
});

describe('button availability', () => {
  it.each([
    ['nothing yet', state({}), { disconnect: false, publish: false, udpPing: false }],
    ['connected, no UDP', state({ status: status({ udpBound: false }) }), { disconnect: true, publish: true, udpPing: false }],
    ['connected, UDP bound', state({ status: status({ udpBound: true }) }), { disconnect: true, publish: true, udpPing: true }],
    ['dropped, armed', state({ mode: 'armed', lastSettings: SETTINGS }), { disconnect: true, publish: true, udpPing: true }],
    ['armed without settings', state({ mode: 'armed' }), { disconnect: true, publish: false, udpPing: false }],
  ])('%s', (_, s, expected) => {
    expect(buttonAvailability(s)).toMatchObject({ connect: true, ...expected });
  });
});
