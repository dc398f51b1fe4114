import type { ActiveSubscription, ConnectionSettings, Subscription } from '../types';
import type { ArgsParam, CommandName, Invoke } from '../commands';
import type { OperationTexts } from './operations';
import type { Supervisor } from './supervisor';

/** Form values of the Settings tab, as typed (the port is still text). */
export interface ConnectionForm {
  host: string;
  port: string;
  tls: boolean;
  aesOnlyBrokerPublicKey: string;
  clientId: string;
  username: string;
  password: string;
}

export const DEFAULT_CONNECTION_FORM: ConnectionForm = {
  host: '127.0.0.1',
  port: '6688',
  tls: false,
  aesOnlyBrokerPublicKey: '',
  clientId: '',
  username: '',
  password: '',
};

export const DEFAULT_SUBSCRIPTION: Subscription = { filter: '#', from: 'latest', workerId: 'desktop-operator' };
export const DEFAULT_PUBLISH = { topic: 'demo/topic', payload: 'Hello ZORV' };

export function connectionSettings(form: ConnectionForm): ConnectionSettings {
  return {
    host: form.host,
    port: Number(form.port),
    tls: form.tls,
    aesOnlyBrokerPublicKey: form.aesOnlyBrokerPublicKey,
    clientId: form.clientId,
    username: form.username,
    password: form.password,
  };
}

/** The buttons of the Settings tab, each run under the operation dialog. */
export class SessionActions {
  private readonly sup: Supervisor;
  private readonly invoke: Invoke;

  constructor(sup: Supervisor, invoke: Invoke) {
    this.sup = sup;
    this.invoke = invoke;
  }

  private get connected(): boolean {
    return this.sup.getState().status.connected;
  }

  /** Pending text for an action that reconnects first when the session has dropped. */
  private texts(pendingTitle: string, live: string, dropped: string, successTitle: string, successText: string): OperationTexts {
    return { pendingTitle, pendingText: this.connected ? live : dropped, successTitle, successText };
  }

  private command<K extends CommandName>(cmd: K, ...args: ArgsParam<K>): () => Promise<void> {
    return async () => {
      await this.invoke(cmd, ...args);
    };
  }

  connect(form: ConnectionForm): Promise<void> {
    const settings = connectionSettings(form);
    return this.sup.runDialogOperation(
      {
        pendingTitle: 'Connecting to Broker',
        pendingText: `The ZORV connection and authentication commands are being sent to ${settings.host}:${settings.port}.`,
        successTitle: 'Connection made',
        successText: `Connected and authenticated as ${settings.clientId} / ${settings.username}.`,
      },
      () => this.sup.connect(settings),
    );
  }

  disconnect(): Promise<void> {
    return this.sup.runDialogOperation(
      {
        pendingTitle: 'Disconnecting',
        pendingText: 'The ZORV CLOSE command is being sent and automatic reconnect is being disabled.',
        successTitle: 'Disconnected',
        successText: 'The local session is closed and automatic reconnect is off.',
      },
      () => this.sup.disconnect(),
    );
  }

  tcpPing(): Promise<void> {
    return this.sup.runDialogOperation(
      this.texts(
        'Sending TCP PING',
        'The TCP PING command has been sent; waiting for the Broker response.',
        'The session dropped. Reconnecting before sending TCP PING.',
        'TCP PING completed',
        'The Broker returned a TCP PONG.',
      ),
      () => this.sup.runWithReconnect(this.command('tcp_ping')),
    );
  }

  subscribe(sub: Subscription): Promise<void> {
    const { filter, from, workerId } = sub;
    return this.sup.runDialogOperation(
      this.texts(
        'Sending SUBSCRIBE',
        `The subscription command for ${filter} is being sent.`,
        `The session dropped. Reconnecting before subscribing to ${filter}.`,
        'Subscription active',
        `The Broker accepted ${filter} with ${from} replay for ${workerId}.`,
      ),
      async () => {
        await this.sup.runWithReconnect(this.command('subscribe', { filter, from, workerId }));
        this.sup.rememberSubscription(sub);
        await this.sup.refreshActive();
      },
    );
  }

  unsubscribe(sub: ActiveSubscription): Promise<void> {
    const { filter, workerId } = sub;
    return this.sup.runDialogOperation(
      this.texts(
        'Sending UNSUBSCRIBE',
        `The unsubscribe command for ${filter} is being sent.`,
        `The session dropped. Reconnecting before unsubscribing from ${filter}.`,
        'Subscription removed',
        `The Broker ended the subscription to ${filter} for ${workerId}.`,
      ),
      async () => {
        await this.sup.runWithReconnect(() => this.sup.unsubscribe(sub));
        await this.sup.refreshActive();
        this.sup.forgetSubscription(sub);
      },
    );
  }

  udpBind(): Promise<void> {
    return this.sup.runDialogOperation(
      this.texts(
        'Binding UDP',
        'The UDP association command has been sent; waiting for UDP_BIND_ACK.',
        'The session dropped. Reconnecting before binding UDP.',
        'UDP bound',
        'The Broker acknowledged the UDP association.',
      ),
      () => this.sup.runWithReconnect(this.command('udp_bind')),
    );
  }

  udpPing(): Promise<void> {
    return this.sup.runDialogOperation(
      this.texts(
        'Sending UDP PING',
        'The UDP PING datagram has been sent; waiting for PONG.',
        'The session dropped. Reconnecting and rebinding UDP before sending PING.',
        'UDP PING completed',
        'The Broker returned a UDP PONG.',
      ),
      () =>
        this.sup.runWithReconnect(async () => {
          await this.invoke('udp_bind');
          await this.invoke('udp_ping');
        }),
    );
  }

  publish(topic: string, payload: string): Promise<void> {
    return this.sup.runDialogOperation(
      this.texts(
        'Sending PUBLISH',
        `The QoS 1 payload for ${topic} has been sent; waiting for PUB_ACK.`,
        `The session dropped. Reconnecting before publishing to ${topic}.`,
        'Publish completed',
        `The Broker acknowledged the QoS 1 publish to ${topic}.`,
      ),
      () => this.sup.runWithReconnect(this.command('publish_utf8', { topic, payload })),
    );
  }
}
