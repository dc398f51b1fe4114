import { memo, useState, type FormEvent, type InputHTMLAttributes, type ReactNode } from 'react';
import {
  DEFAULT_CONNECTION_FORM,
  DEFAULT_PUBLISH,
  DEFAULT_SUBSCRIPTION,
  type ConnectionForm,
  type SessionActions,
} from '../session/actions';
import type { buttonAvailability } from '../session/statusView';
import type { ActiveSubscription, Subscription } from '../types';

type Props = {
  actions: SessionActions;
  encrypted: boolean;
  udpBound: boolean;
  /** What a reconnect would subscribe again, in insertion order. */
  subscriptions: ReadonlyMap<string, Subscription>;
  /** The session's subscriptions on the Broker. */
  active: readonly ActiveSubscription[];
} & ReturnType<typeof buttonAvailability>;

type TextKey = Exclude<keyof ConnectionForm, 'tls' | 'aesOnlyBrokerPublicKey'>;

/** The required connection fields, in form order; each a text input unless it says otherwise. */
const CONNECTION_FIELDS: readonly { key: TextKey; label: string; input?: InputHTMLAttributes<HTMLInputElement> }[] = [
  { key: 'host', label: 'Broker host' },
  { key: 'port', label: 'Port', input: { type: 'number', min: 1, max: 65535, step: 1, inputMode: 'numeric' } },
  { key: 'clientId', label: 'Client ID' },
  { key: 'username', label: 'Username' },
  { key: 'password', label: 'Password', input: { type: 'password' } },
];

const REPLAY_OPTIONS = [
  ['latest', 'Latest'],
  ['earliest', 'Earliest available'],
  ['resume', 'Resume after ACK'],
] as const;

const replayLabel = (from: string) => REPLAY_OPTIONS.find(([value]) => value === from)?.[1] ?? from;

/** A labelled form control: the label (with an optional hint) above, an optional note below. */
function Field({ label, hint, note, children }: { label: string; hint?: string; note?: ReactNode; children: ReactNode }) {
  return (
    <label className="field">
      <span className="field-label">
        {label}
        {hint !== undefined && <span className="hint">{hint}</span>}
      </span>
      {children}
      {note}
    </label>
  );
}

/** A card's kicker and heading, with what goes beside them. */
function CardHead({ kicker, title, id, children }: { kicker: string; title: string; id: string; children?: ReactNode }) {
  return (
    <div className="card-head">
      <div>
        <p className="kicker">{kicker}</p>
        <h2 id={id}>{title}</h2>
      </div>
      {children}
    </div>
  );
}

/** A free-text field for identifiers and topics: monospaced, not spell-checked. */
function MonoInput({ value, onValue }: { value: string; onValue: (value: string) => void }) {
  return <input className="mono" spellCheck={false} value={value} onChange={(e) => onValue(e.target.value)} />;
}

/** The session's subscriptions on the Broker, each with its Remove button. */
function ActiveList({
  active,
  canRemove,
  onRemove,
}: {
  active: readonly ActiveSubscription[];
  canRemove: boolean;
  onRemove: (sub: ActiveSubscription) => void;
}) {
  return (
    <div className="restore active-subscriptions">
      <h3 className="field-label" id="active-heading">
        Active subscriptions
      </h3>
      {active.length === 0 ? (
        <p className="hint">None. Subscriptions the Broker accepted in this session are listed here.</p>
      ) : (
        <ul className="restore-list active-list" aria-labelledby="active-heading">
          {active.map((sub) => (
            <li key={sub.subscriptionId}>
              <span className="active-text">
                <code>{sub.filter}</code> · {replayLabel(sub.from)} · worker <span className="mono">{sub.workerId}</span>
              </span>
              <button
                type="button"
                className="btn btn-small"
                disabled={!canRemove}
                aria-label={`Remove subscription to ${sub.filter} for ${sub.workerId}`}
                onClick={() => onRemove(sub)}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The subscriptions a reconnect restores; emptied by a manual Connect or Disconnect. */
function RestoreList({ subscriptions }: { subscriptions: ReadonlyMap<string, Subscription> }) {
  const list = [...subscriptions.entries()];
  return (
    <div className="restore">
      <h3 className="field-label" id="restore-heading">
        Subscriptions to restore after a reconnect
      </h3>
      {list.length === 0 ? (
        <p className="hint">None. Subscriptions the Broker accepted since the last Connect are listed here.</p>
      ) : (
        <ul className="restore-list" aria-labelledby="restore-heading">
          {list.map(([key, sub]) => (
            <li key={key}>
              <code>{sub.filter}</code> · {replayLabel(sub.from)} · worker <span className="mono">{sub.workerId}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export const SettingsTab = memo(function SettingsTab({
  actions,
  encrypted,
  udpBound,
  subscriptions,
  active,
  ...available
}: Props) {
  const [form, setForm] = useState<ConnectionForm>(DEFAULT_CONNECTION_FORM);
  const [sub, setSub] = useState<Subscription>(DEFAULT_SUBSCRIPTION);
  const [pub, setPub] = useState(DEFAULT_PUBLISH);

  const field = <K extends keyof ConnectionForm>(key: K, value: ConnectionForm[K]) =>
    setForm((f) => ({ ...f, [key]: value }));

  const publish = () => void actions.publish(pub.topic, pub.payload);

  const onConnect = (e: FormEvent<HTMLFormElement>) => {
    // Only a valid form gets here: the browser checks the required fields and the port range.
    e.preventDefault();
    void actions.connect(form);
  };

  return (
    <div className="settings">
      <section className="card" aria-labelledby="connection-heading">
        <CardHead kicker="Session" title="Connection" id="connection-heading">
          <ul className="facts" aria-label="Session protection">
            <li>
              AES session: <strong className={encrypted ? 'fact-on' : 'fact-off'}>{encrypted ? 'active' : 'not active'}</strong>
            </li>
            <li>
              UDP: <strong className={udpBound ? 'fact-on' : 'fact-off'}>{udpBound ? 'bound' : 'not bound'}</strong>
            </li>
          </ul>
        </CardHead>

        <form className="connection-form" onSubmit={onConnect} aria-labelledby="connection-heading">
          <div className="field-grid connection-fields">
            {CONNECTION_FIELDS.map(({ key, label, input }) => (
              <Field key={key} label={label}>
                <input
                  className={input?.type === 'password' ? undefined : 'mono'}
                  name={key}
                  required
                  autoComplete="off"
                  spellCheck={false}
                  {...input}
                  value={form[key]}
                  onChange={(e) => field(key, e.target.value)}
                />
              </Field>
            ))}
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
            <Field
              label="Broker AES-only X25519 public key "
              hint="Required only for AES without TLS"
              note={
                <span className="field-note" id="record-protection-note">
                  Without TLS, record protection encrypts payloads only: record headers, the sign-in credentials among
                  them, travel in the clear.
                </span>
              }
            >
              <input
                className="mono"
                name="aesOnlyBrokerPublicKey"
                autoComplete="off"
                spellCheck={false}
                placeholder="Paste the pinned Broker public key for AES-only mode"
                aria-describedby="record-protection-note"
                value={form.aesOnlyBrokerPublicKey}
                onChange={(e) => field('aesOnlyBrokerPublicKey', e.target.value)}
              />
            </Field>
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
          <CardHead kicker="Inbound" title="Subscriptions" id="subscriptions-heading" />
          <div className="field-grid sub-fields">
            <Field label="Topic filter">
              <MonoInput value={sub.filter} onValue={(filter) => setSub((s) => ({ ...s, filter }))} />
            </Field>
            <Field label="Replay">
              <select value={sub.from} onChange={(e) => setSub((s) => ({ ...s, from: e.target.value }))}>
                {REPLAY_OPTIONS.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            </Field>
            <Field label="Worker ID">
              <MonoInput value={sub.workerId} onValue={(workerId) => setSub((s) => ({ ...s, workerId }))} />
            </Field>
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
          <ActiveList active={active} canRemove={available.subscribe} onRemove={(sub) => void actions.unsubscribe(sub)} />
          <RestoreList subscriptions={subscriptions} />
        </section>

        <section className="card" aria-labelledby="publish-heading">
          <CardHead kicker="Outbound" title="Publish QoS 1" id="publish-heading" />
          <Field label="Concrete topic">
            <MonoInput value={pub.topic} onValue={(topic) => setPub((p) => ({ ...p, topic }))} />
          </Field>
          <Field label="Opaque UTF-8 payload">
            <textarea
              className="mono"
              rows={4}
              spellCheck={false}
              aria-keyshortcuts="Control+Enter Meta+Enter"
              value={pub.payload}
              onChange={(e) => setPub((p) => ({ ...p, payload: e.target.value }))}
              onKeyDown={(e) => {
                // Ctrl+Enter (Cmd+Enter on a Mac) publishes; a plain Enter is a new line.
                if (e.key !== 'Enter' || !(e.ctrlKey || e.metaKey)) return;
                e.preventDefault();
                if (available.publish) publish();
              }}
            />
          </Field>
          <div className="actions">
            <button
              type="button"
              className="btn btn-primary"
              disabled={!available.publish}
              onClick={publish}
            >
              Publish
            </button>
          </div>
        </section>
      </div>
    </div>
  );
});
