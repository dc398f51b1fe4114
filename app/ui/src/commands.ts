// The command surface of the core as the page sees it: each command's arguments and result.
import type { ActiveSubscription, ConnectionSettings, MonitorEntry, ProtocolEvent, SessionStatus } from './types';

/** Commands that take nothing but the application state. */
export type NoArgs = Record<string, never>;

export interface ManagementSettings {
  host: string;
  port: number;
  brokerPublicKey: string;
  serviceId: string;
  privateKeyPem: string;
}

export interface DeliveryGrant {
  topicFilter: string;
  deliveryMode: string;
  shareGroup?: string;
}

export interface PrincipalInput {
  clientId: string;
  username: string;
  principalKind: string;
  enabled?: boolean;
  maxPayloadBytes?: number | null;
  publish?: string[];
  subscribe?: string[];
  deliveryGrants?: DeliveryGrant[];
}

export interface ManagedPrincipal {
  clientId: string;
  username: string;
  principalKind: string;
  enabled: boolean;
  maxPayloadBytes: number | null;
  publish: string[];
  subscribe: string[];
  deliveryGrants: Required<DeliveryGrant>[];
}

export interface ProvisionedPrincipal extends ManagedPrincipal {
  password: string;
}

interface Command<A, R> {
  args: A;
  result: R;
}

export interface CommandMap {
  connect: Command<{ settings: ConnectionSettings }, null>;
  disconnect: Command<NoArgs, null>;
  session_status: Command<NoArgs, SessionStatus>;
  publish_utf8: Command<{ topic: string; payload: string }, null>;
  subscribe: Command<{ filter: string; from: string; workerId: string }, null>;
  drain_events: Command<NoArgs, ProtocolEvent[]>;
  clear_events: Command<NoArgs, null>;
  udp_bind: Command<NoArgs, null>;
  udp_ping: Command<NoArgs, null>;
  tcp_ping: Command<NoArgs, null>;
  drain_monitor: Command<NoArgs, MonitorEntry[]>;
  clear_monitor: Command<NoArgs, null>;
  management_list_principals: Command<{ settings: ManagementSettings }, ManagedPrincipal[]>;
  management_provision_principal: Command<
    { settings: ManagementSettings; principal: PrincipalInput },
    ProvisionedPrincipal
  >;
  management_update_principal: Command<{ settings: ManagementSettings; principal: PrincipalInput }, null>;
  management_delete_principal: Command<{ settings: ManagementSettings; clientId: string; username: string }, null>;
  unsubscribe: Command<{ filter: string; workerId: string; subscriptionId?: string }, null>;
  list_subscriptions: Command<NoArgs, ActiveSubscription[]>;
}

export type CommandName = keyof CommandMap;
export type Args<K extends CommandName> = CommandMap[K]['args'];
export type Result<K extends CommandName> = CommandMap[K]['result'];

/** The arguments after the command name: optional exactly when the command takes none. */
export type ArgsParam<K extends CommandName> = NoArgs extends Args<K> ? [args?: Args<K>] : [args: Args<K>];

/** Runs one command in the core; resolves with its result, rejects with its error string. */
export type Invoke = <K extends CommandName>(cmd: K, ...args: ArgsParam<K>) => Promise<Result<K>>;
