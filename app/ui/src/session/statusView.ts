import { RECONNECT_DELAY_S, type SupervisorState } from './supervision';

export type SupervisionPhase = 'disconnected' | 'connected' | 'interrupted' | 'reconnecting';

export interface StatusView {
  phase: SupervisionPhase;
  title: string;
  line: string;
  /** "ok" when connected, "reconnecting" when armed but not connected. */
  tone: 'ok' | 'reconnecting' | 'idle';
  /** The last reconnect problem, shown as a tooltip while armed. */
  issue: string | null;
}

/** What the status block in the header shows for the supervision state. */
export function statusView(s: SupervisorState): StatusView {
  const armed = s.mode === 'armed';
  const issue = armed && s.lastIssue !== '' ? s.lastIssue : null;
  if (s.status.connected) {
    const id = s.status.connectionId ? ` · ${s.status.connectionId}` : '';
    return { phase: 'connected', title: 'Connected', line: `TCP keepalive in ${s.keepaliveCountdown}s${id}`, tone: 'ok', issue };
  }
  if (!armed) {
    return { phase: 'disconnected', title: 'Disconnected', line: 'Automatic reconnect is off', tone: 'idle', issue };
  }
  if (s.reconnectRunning) {
    const n = Math.max(1, s.reconnectAttempts);
    return { phase: 'reconnecting', title: 'Reconnecting', line: `Reconnect attempt ${n} in progress`, tone: 'reconnecting', issue };
  }
  const n = s.reconnectCountdown ?? RECONNECT_DELAY_S;
  return { phase: 'interrupted', title: 'Connection interrupted', line: `Reconnect in ${n}s`, tone: 'reconnecting', issue };
}

/** Which Settings buttons can be used in this state. */
export function buttonAvailability(s: SupervisorState) {
  const armed = s.mode === 'armed';
  const usable = s.status.connected || (armed && s.lastSettings !== null);
  return {
    connect: true,
    disconnect: armed || s.status.connected,
    tcpPing: usable,
    subscribe: usable,
    udpBind: usable,
    publish: usable,
    udpPing: usable && !(s.status.connected && !s.status.udpBound),
  };
}
