// Shapes exchanged with the core through the bridge, in the key order the core writes them.

export interface ConnectionSettings {
  host: string;
  port: number;
  tls: boolean;
  aesOnlyBrokerPublicKey: string;
  clientId: string;
  username: string;
  password: string;
}

export interface SessionStatus {
  connected: boolean;
  connectionId: string | null;
  encrypted: boolean;
  udpBound: boolean;
  detail: string | null;
}

export interface ProtocolEvent {
  at: string;
  kind: string;
  detail: string;
  topic: string | null;
  sequence: number | null;
  payloadBase64: string | null;
  clientId: string | null;
  username: string | null;
  credentialFingerprint: string | null;
}

export interface MonitorEntry {
  at: string;
  category: string;
  detail: string;
  direction: string | null;
  protocol: string | null;
  record: string | null;
  local: string | null;
  remote: string | null;
  encrypted: boolean | null;
  headerBytes: number | null;
  payloadBytes: number | null;
  wireBytes: number | null;
  topic: string | null;
  sequence: number | null;
  requestId: string | null;
}

/** An entry as the page keeps it: the drained value plus an id that stays the same for its life. */
export type Stored<T> = T & { readonly id: number };
export type EventItem = Stored<ProtocolEvent>;
export type MonitorItem = Stored<MonitorEntry>;

export type Replay = 'latest' | 'earliest' | 'resume';

export interface Subscription {
  filter: string;
  from: string;
  workerId: string;
}

/** One subscription the session holds on the Broker (`list_subscriptions`). */
export interface ActiveSubscription {
  filter: string;
  from: string;
  workerId: string;
  subscriptionId: string;
}
