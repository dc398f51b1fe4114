import { typedInvoke } from '../bridge';
import type { CommandName } from '../commands';
import type { ActiveSubscription, MonitorEntry, ProtocolEvent } from '../types';
import { status } from './factories';

type Args = Record<string, unknown>;
type Handler = (args: Args) => unknown;

/**
 * A scripted core for the page's tests: it answers the session commands like the real one
 * (no session → "No active ZORV session") unless a test puts its own handler in place.
 */
export function fakeCore() {
  const core = {
    connected: false,
    udpBound: false,
    events: [] as ProtocolEvent[],
    monitor: [] as MonitorEntry[],
    /** The session's subscriptions, as subscribe and unsubscribe left them. */
    subscriptions: [] as ActiveSubscription[],
    calls: [] as { cmd: CommandName; args: Args }[],
    handlers: {} as Partial<Record<CommandName, Handler>>,
    count(cmd: CommandName): number {
      return core.calls.filter((c) => c.cmd === cmd).length;
    },
    argsOf(cmd: CommandName): Args[] {
      return core.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  const invoke = typedInvoke(async (cmd, untyped) => {
    const args = untyped as Args;
    core.calls.push({ cmd, args });
    const handler = core.handlers[cmd];
    if (handler) return handler(args);
    switch (cmd) {
      case 'session_status':
        return core.connected
          ? status({ udpBound: core.udpBound })
          : { connected: false, connectionId: null, encrypted: false, udpBound: false, detail: null };
      case 'drain_events': {
        const drained = core.events;
        core.events = [];
        return drained;
      }
      case 'drain_monitor': {
        const drained = core.monitor;
        core.monitor = [];
        return drained;
      }
      case 'connect':
        core.connected = true;
        core.subscriptions = [];
        return null;
      case 'list_subscriptions':
        return core.connected ? core.subscriptions.map((s) => ({ ...s })) : [];
      case 'disconnect':
        core.connected = false;
        core.udpBound = false;
        return null;
      case 'clear_events':
      case 'clear_monitor':
        return null;
      default:
        if (!core.connected) throw 'No active ZORV session';
        if (cmd === 'udp_bind') core.udpBound = true;
        if (cmd === 'subscribe') {
          const { filter, from, workerId } = args as { filter: string; from: string; workerId: string };
          core.subscriptions.push({ filter, from, workerId, subscriptionId: `s${core.calls.length}` });
        }
        if (cmd === 'unsubscribe') {
          const { filter, workerId, subscriptionId } = args as { filter: string; workerId: string; subscriptionId?: string };
          const target = core.subscriptions
            .filter((s) => s.filter === filter && s.workerId === workerId && (!subscriptionId || s.subscriptionId === subscriptionId))
            .at(-1);
          if (!target) throw `no active subscription to ${filter} for ${workerId}`;
          core.subscriptions = core.subscriptions.filter((s) => s !== target);
        }
        return null;
    }
  });
  return { core, invoke };
}

/** A promise the test settles by hand. */
export function deferred<T = unknown>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
