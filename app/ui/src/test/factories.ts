import { NO_MONITOR_FIELDS } from './monitorFields.mjs';
import type { EventItem, MonitorEntry, MonitorItem, ProtocolEvent, SessionStatus } from '../types';

let nextId = 1;

export function event(overrides: Partial<ProtocolEvent> = {}): EventItem {
  return {
    at: '1700000000000',
    kind: 'message',
    detail: 'Message received',
    topic: 'a/b',
    sequence: null,
    payloadBase64: null,
    clientId: 'client-1',
    username: 'alice',
    credentialFingerprint: 'fp1',
    ...overrides,
    id: nextId++,
  };
}

export function note(overrides: Partial<MonitorEntry> = {}): MonitorItem {
  return {
    at: '1700000000000',
    category: 'command',
    detail: 'Disconnect requested',
    ...NO_MONITOR_FIELDS,
    ...overrides,
    id: nextId++,
  };
}

export function status(overrides: Partial<SessionStatus> = {}): SessionStatus {
  return { connected: true, connectionId: 'conn-1', encrypted: true, udpBound: false, detail: null, ...overrides };
}
