import { memo, useState, type FormEvent } from 'react';
import {
  DEFAULT_CONNECTION_FORM,
  DEFAULT_PUBLISH,
  DEFAULT_SUBSCRIPTION,
  type ConnectionForm,
  type SessionActions,
} from '../session/actions';
import type { buttonAvailability } from '../session/statusView';
import type { Subscription } from '../types';

type Props = {
  actions: SessionActions;
  encrypted: boolean;
  udpBound: boolean;
} & ReturnType<typeof buttonAvailability>;

export const SettingsTab = memo(function SettingsTab({ actions, encrypted, udpBound, ...available }: Props) {
  const [form, setForm] = useState<ConnectionForm>(DEFAULT_CONNECTION_FORM);
  const [sub, setSub] = useState<Subscription>(DEFAULT_SUBSCRIPTION);
  const [pub, setPub] = useState(DEFAULT_PUBLISH);

  const field = <K extends keyof ConnectionForm>(key: K, value: ConnectionForm[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  const onConnect = (e: FormEvent<HTMLFormElement>) => {
    // Only a valid form gets here: the browser checks the required fields and the port range.
    e.preventDefault();
    void actions.connect(form);
  };

  return (
    <div className="settings">
      <section className="card" aria-labelledby="connection-heading">
        <div className="card-head">
          <div>
            <p className="kicker">Session</p>
            <h2 id="connection-heading">Connection</h2>
          </div>
          <ul className="facts" aria-label="Session protection">
            <li>
              AES session: <strong className={encrypted ? 'fact-on' : 'fact-off'}>{encrypted ? 'active' : 'not active'}</strong>
            </li>
            <li>
              UDP: <strong className={udpBound ? 'fact-on' : 'fact-off'}>{udpBound ? 'bound' : 'not bound'}</strong>
            </li>
          </ul>
        </div>

        <form className="connection-form" onSubmit={onConnect} aria-labelledby="connection-heading">
          <div className="field-grid connection-fields">
            <label className="field">
              <span className="field-label">Broker host</span>
              <input
                className="mono"
                name="host"
                required
                autoComplete="off"
                spellCheck={false}
                value={form.host}
                onChange={(e) => field('host', e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">Port</span>
              <input
                className="mono"
                name="port"
                type="number"
                min={1}
                max={65535}
                step={1}
                required
                inputMode="numeric"
                value={form.port}
                onChange={(e) => field('port', e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">Client ID</span>
              <input
                className="mono"
                name="clientId"
                required
                autoComplete="off"
                spellCheck={false}
                value={form.clientId}
                onChange={(e) => field('clientId', e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">Username</span>
              <input
                className="mono"
                name="username"
                required
                autoComplete="off"
                spellCheck={false}
                value={form.username}
                onChange={(e) => field('username', e.target.value)}
              />
            </label>
            <label className="field">
              <span className="field-label">Password</span>
              <input
                name="password"
                type="password"
                required
                autoComplete="off"
                value={form.password}
                onChange={(e) => field('password', e.target.value)}
              />
            </label>
          </div>

          <label className="check">
            <input type="checkbox" name="tls" checked={form.tls} onChange={(e) => field('tls', e.target.checked)} />
            <span>
              <span className="check-label">TLS 1.3 transport</span>
              <span className="hint">Enable only when the Broker TLS listener is enabled.</span>
            </span>
          </label>

          {form.tls ? (
            <div className="note" role="note">
              <strong>TLS mode selected</strong>
              <span>The Broker certificate must be trusted and match the host name above.</span>
            </div>
          ) : (
            <label className="field">
              <span className="field-label">
                Broker AES-only X25519 public key <span className="hint">Required only for AES without TLS</span>
              </span>
              <input
                className="mono"
                name="aesOnlyBrokerPublicKey"
                autoComplete="off"
                spellCheck={false}
                placeholder="Paste the pinned Broker public key for AES-only mode"
                value={form.aesOnlyBrokerPublicKey}
                onChange={(e) => field('aesOnlyBrokerPublicKey', e.target.value)}
              />
            </label>
          )}

          <p className="hint prose">
            The ZORV Broker administrator creates the exact client ID, username, password, and topic ACLs in the Broker's
            SQLite database. This client does not create accounts, call a WebService, or save the password. TLS and ZORV AES
            are independent: when TLS is off and Broker AES is on, enter the administrator-provided pinned X25519 public key
            above.
          </p>

          <div className="actions">
            <button type="submit" className="btn btn-primary">
              Connect
            </button>
            <button type="button" className="btn" disabled={!available.disconnect} onClick={() => void actions.disconnect()}>
              Disconnect
            </button>
            <button type="button" className="btn" disabled={!available.tcpPing} onClick={() => void actions.tcpPing()}>
              TCP Ping
            </button>
          </div>
        </form>
      </section>

      <div className="two-col">
        <section className="card" aria-labelledby="subscriptions-heading">
          <div className="card-head">
            <div>
              <p className="kicker">Inbound</p>
              <h2 id="subscriptions-heading">Subscriptions</h2>
            </div>
          </div>
          <div className="field-grid sub-fields">
            <label className="field">
              <span className="field-label">Topic filter</span>
              <input
                className="mono"
                spellCheck={false}
                value={sub.filter}
                onChange={(e) => setSub((s) => ({ ...s, filter: e.target.value }))}
              />
            </label>
            <label className="field">
              <span className="field-label">Replay</span>
              <select value={sub.from} onChange={(e) => setSub((s) => ({ ...s, from: e.target.value }))}>
                <option value="latest">Latest</option>
                <option value="earliest">Earliest available</option>
                <option value="resume">Resume after ACK</option>
              </select>
            </label>
            <label className="field">
              <span className="field-label">Worker ID</span>
              <input
                className="mono"
                spellCheck={false}
                value={sub.workerId}
                onChange={(e) => setSub((s) => ({ ...s, workerId: e.target.value }))}
              />
            </label>
          </div>
          <p className="hint prose">
            Reuse the same worker ID after reconnecting to resume from acknowledged messages. The Broker configuration decides
            whether this principal is broadcast or belongs to a shared worker group.
          </p>
          <div className="actions">
            <button type="button" className="btn btn-primary" disabled={!available.subscribe} onClick={() => void actions.subscribe(sub)}>
              Subscribe
            </button>
            <button type="button" className="btn" disabled={!available.udpBind} onClick={() => void actions.udpBind()}>
              Bind UDP
            </button>
            <button type="button" className="btn" disabled={!available.udpPing} onClick={() => void actions.udpPing()}>
              UDP Ping
            </button>
          </div>
        </section>

        <section className="card" aria-labelledby="publish-heading">
          <div className="card-head">
            <div>
              <p className="kicker">Outbound</p>
              <h2 id="publish-heading">Publish QoS 1</h2>
            </div>
          </div>
          <label className="field">
            <span className="field-label">Concrete topic</span>
            <input
              className="mono"
              spellCheck={false}
              value={pub.topic}
              onChange={(e) => setPub((p) => ({ ...p, topic: e.target.value }))}
            />
          </label>
          <label className="field">
            <span className="field-label">Opaque UTF-8 payload</span>
            <textarea
              className="mono"
              rows={4}
              spellCheck={false}
              value={pub.payload}
              onChange={(e) => setPub((p) => ({ ...p, payload: e.target.value }))}
            />
          </label>
          <div className="actions">
            <button
              type="button"
              className="btn btn-primary"
              disabled={!available.publish}
              onClick={() => void actions.publish(pub.topic, pub.payload)}
            >
              Publish
            </button>
          </div>
        </section>
      </div>
    </div>
  );
});
