// A stand-in for zorv-web: serves the built page with the same content-security policy and
// answers POST /invoke with synthetic data, so the page can be driven in a real browser
// without a core or a Broker. Loopback only.
//
//   node e2e/mock-server.mjs [--port N] [--seed] [--live N] [--dist DIR]
//
// --seed fills the core's logs once (250 events, 1000 monitor entries); --live N adds N events
// and 4×N monitor entries before every drain, so the page's lists stay full and keep moving.
import { randomBytes } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { NO_MONITOR_FIELDS } from '../src/test/monitorFields.mjs';

export const CSP =
  "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; " +
  "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const DIST = join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
const FILES = {
  '/': ['index.html', 'text/html; charset=utf-8'],
  '/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/assets/app.js': ['assets/app.js', 'text/javascript; charset=utf-8'],
  '/assets/app.css': ['assets/app.css', 'text/css; charset=utf-8'],
};
const BODY_LIMIT = 1 << 20;

const IDENTITIES = [
  { clientId: 'plant-gateway-01', username: 'operator', credentialFingerprint: 'q1w2e3r4t5y6u7i8o9p0' },
  { clientId: 'plant-gateway-02', username: 'auditor', credentialFingerprint: 'z9x8c7v6b5n4m3l2k1j0' },
];
const TOPICS = ['sensors/boiler/temperature', 'sensors/boiler/pressure', 'orders/new', 'alerts/line-3', 'demo/topic', null];
const RECORDS = ['PUBLISH', 'PUB_ACK', 'MESSAGE', 'MSG_ACK', 'PING', 'PONG', 'SUBSCRIBE', 'SUB_ACK'];

const b64url = (text) => Buffer.from(text, 'utf8').toString('base64url');

/** The answer of a failed connect, in the four-line form the core uses. */
function guidance(s) {
  return [
    `Target: ${s.host}:${s.port}`,
    `Mode: ${s.tls ? 'TLS 1.3' : 'TLS disabled (plaintext or AES-only, depending on the Broker)'}`,
    'Details: authenticate with the Broker: AUTH_ERROR: authentication_failed',
    'Next step: The Broker rejected the login. Verify the exact client ID and username, enabled state, current password, and the Broker authentication-cache delay after a recent change.',
  ].join('\n');
}

export class MockCore {
  constructor({ live = 0 } = {}) {
    this.live = live;
    this.connected = false;
    this.udpBound = false;
    this.settings = null;
    this.events = []; // newest first
    this.monitor = []; // newest first
    this.clock = Date.now() - 3_600_000;
    this.serial = 0;
    this.stats = { invoke: 0, drains: 0 };
    this.subscriptions = [];
  }

  now() {
    this.clock += 137;
    return String(this.clock);
  }

  pushEvent(kind, detail, { topic = null, sequence = null, payload = null, identity = IDENTITIES[0] } = {}) {
    this.events.unshift({
      at: this.now(),
      kind,
      detail,
      topic,
      sequence,
      payloadBase64: payload === null ? null : b64url(payload),
      clientId: identity.clientId,
      username: identity.username,
      credentialFingerprint: identity.credentialFingerprint,
    });
    if (this.events.length > 250) this.events.length = 250;
  }

  pushMonitor(entry) {
    this.monitor.unshift({
      at: this.now(),
      category: 'command',
      detail: '',
      ...NO_MONITOR_FIELDS,
      ...entry,
    });
    if (this.monitor.length > 1000) this.monitor.length = 1000;
  }

  wire(direction, record, extra = {}) {
    const payloadBytes = extra.payloadBytes ?? 0;
    const headerBytes = 60 + (this.serial % 40);
    this.pushMonitor({
      category: 'transport',
      detail: `${direction} ${record} record`,
      direction,
      protocol: extra.protocol ?? 'tcp',
      record,
      local: '127.0.0.1:53412',
      remote: this.remote(),
      encrypted: true,
      headerBytes,
      payloadBytes,
      wireBytes: 11 + headerBytes + payloadBytes + 16,
      topic: extra.topic ?? null,
      sequence: extra.sequence ?? null,
      requestId: extra.requestId ?? null,
    });
  }

  remote() {
    return this.settings ? `${this.settings.host}:${this.settings.port}` : '127.0.0.1:6688';
  }

  /** Some traffic of the kind a busy session produces. */
  synthesize(events, monitorEntries) {
    for (let i = 0; i < events; i++) {
      const n = this.serial++;
      const identity = IDENTITIES[n % 7 === 0 ? 1 : 0];
      const topic = TOPICS[n % TOPICS.length];
      if (topic === null) this.pushEvent('pong', 'TCP pong received', { identity });
      else if (n % 5 === 0) this.pushEvent('published', 'QoS 1 publish acknowledged', { topic, sequence: n, payload: `{"seq":${n},"ok":true}`, identity });
      else if (n % 11 === 0) this.pushEvent('gap', `Retention gap: earliest=${n - 40}, latest=${n - 3}`, { topic, identity });
      else this.pushEvent('message', 'Message received', { topic, sequence: n, payload: `reading ${n}: ${(20 + (n % 17) / 3).toFixed(2)} °C`, identity });
    }
    for (let i = 0; i < monitorEntries; i++) {
      const n = this.serial++;
      if (n % 9 === 0) {
        this.pushMonitor({ category: 'tracking', detail: 'Waiting for PUB_ACK response', remote: this.remote() });
      } else {
        const record = RECORDS[n % RECORDS.length];
        this.wire(n % 2 ? 'received' : 'sent', record, {
          topic: record.includes('PUB') || record.includes('MES') ? TOPICS[n % 5] : null,
          sequence: record === 'MESSAGE' ? n : null,
          requestId: n % 3 === 0 ? `rq${n.toString(36)}` : null,
          payloadBytes: record === 'MESSAGE' || record === 'PUBLISH' ? 20 + ((n * 997) % 14000) : 0,
        });
      }
    }
  }

  seed() {
    this.synthesize(250, 1000);
  }

  requireSession() {
    if (!this.connected) throw 'No active ZORV session';
  }

  run(cmd, args) {
    this.stats.invoke++;
    switch (cmd) {
      case 'session_status':
        return this.connected
          ? { connected: true, connectionId: 'cx-7Hq2LmZ0', encrypted: true, udpBound: this.udpBound, detail: null }
          : { connected: false, connectionId: null, encrypted: false, udpBound: false, detail: null };
      case 'drain_events':
      case 'drain_monitor': {
        if (cmd === 'drain_events') {
          this.stats.drains++;
          if (this.live) {
            // Live traffic is stamped with the present, as a Broker's would be.
            this.clock = Math.max(this.clock, Date.now() - 700);
            this.synthesize(this.live, 4 * this.live);
          }
        }
        const key = cmd === 'drain_events' ? 'events' : 'monitor';
        const drained = this[key];
        this[key] = [];
        return drained;
      }
      case 'clear_events':
        this.events = [];
        return null;
      case 'clear_monitor':
        this.monitor = [];
        return null;
      case 'connect': {
        const s = args.settings;
        for (const key of ['host', 'port', 'tls', 'clientId', 'username', 'password']) {
          if (!s || !(key in s)) throw `missing field \`${key}\``;
        }
        this.settings = s;
        this.pushMonitor({ category: 'command', detail: `Connect requested for ${s.host}:${s.port}`, remote: this.remote() });
        if (s.password === 'wrong') {
          const text = guidance(s);
          this.pushMonitor({ category: 'terminal', detail: `Connection failed: ${text}`, remote: this.remote() });
          throw text;
        }
        this.wire('sent', 'HELLO');
        this.wire('received', 'HELLO_ACK');
        this.wire('sent', 'AUTH');
        this.wire('received', 'AUTH_OK');
        this.pushMonitor({ category: 'connection', detail: 'Connected and authenticated; Broker session cx-7Hq2LmZ0', remote: this.remote() });
        this.connected = true;
        this.udpBound = false;
        this.subscriptions = [];
        this.pushEvent('connected', `Connected to ${s.host}:${s.port}`, { identity: { ...IDENTITIES[0], clientId: s.clientId, username: s.username } });
        return null;
      }
      case 'disconnect':
        this.pushMonitor({ category: 'command', detail: 'Disconnect requested' });
        if (this.connected) this.wire('sent', 'CLOSE');
        this.connected = false;
        this.udpBound = false;
        return null;
      case 'tcp_ping':
        this.requireSession();
        this.wire('sent', 'PING');
        this.wire('received', 'PONG');
        return null;
      case 'udp_bind':
        this.requireSession();
        this.wire('sent', 'UDP_BIND', { protocol: 'udp' });
        this.wire('received', 'UDP_BIND_ACK', { protocol: 'udp' });
        this.udpBound = true;
        return null;
      case 'udp_ping':
        this.requireSession();
        this.wire('sent', 'PING', { protocol: 'udp' });
        this.wire('received', 'PONG', { protocol: 'udp' });
        return null;
      case 'subscribe':
        this.requireSession();
        this.wire('sent', 'SUBSCRIBE', { topic: args.filter });
        this.subscriptions.push({ filter: args.filter, from: args.from, workerId: args.workerId, subscriptionId: `sub${++this.serial}` });
        this.pushEvent('subscribed', `Subscription active (${args.from}) for ${args.workerId}`, { topic: args.filter });
        return null;
      case 'list_subscriptions':
        return this.connected ? this.subscriptions : [];
      case 'unsubscribe': {
        this.requireSession();
        const matches = this.subscriptions.filter(
          (s) => s.filter === args.filter && s.workerId === args.workerId && (!args.subscriptionId || s.subscriptionId === args.subscriptionId),
        );
        const target = matches.at(-1);
        if (!target) throw `no active subscription to ${args.filter} for ${args.workerId}`;
        this.wire('sent', 'UNSUBSCRIBE');
        this.subscriptions = this.subscriptions.filter((s) => s !== target);
        this.pushEvent('unsubscribed', `Subscription removed for ${args.workerId}`, { topic: args.filter });
        return null;
      }
      case 'publish_utf8':
        this.requireSession();
        this.wire('sent', 'PUBLISH', { topic: args.topic, payloadBytes: Buffer.byteLength(String(args.payload)) });
        this.pushEvent('published', 'QoS 1 publish acknowledged', { topic: args.topic, sequence: ++this.serial, payload: String(args.payload) });
        return null;
      default:
        if (String(cmd).startsWith('management_')) throw 'The mock core has no management listener';
        throw `unknown command: ${cmd}`;
    }
  }
}

/** Starts the server; resolves with its address, the token and a way to stop it. */
export async function startMockServer({
  port = 0,
  seed = false,
  live = 0,
  dist = DIST,
  token = randomBytes(32).toString('base64url'),
} = {}) {
  const core = new MockCore({ live });
  if (seed) core.seed();
  const files = {};
  for (const [path, [file, type]] of Object.entries(FILES)) files[path] = { body: await readFile(join(dist, file)), type };

  const server = createServer((req, res) => {
    const send = (status, type, body) => {
      res.writeHead(status, {
        'Content-Type': type,
        'Content-Security-Policy': CSP,
        'X-Content-Type-Options': 'nosniff',
        'Cache-Control': 'no-store',
      });
      res.end(body);
    };
    const json = (status, value) => send(status, 'application/json', JSON.stringify(value));
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');

    if (req.method === 'GET' && files[url.pathname]) {
      const { body, type } = files[url.pathname];
      return send(200, type, body);
    }
    if (req.method === 'GET' && url.pathname === '/favicon.ico') return send(204, 'text/plain', '');
    // The mock serves every tab: it has no seat to give (zorv-web's process test covers that).
    if (req.method === 'POST' && url.pathname.startsWith('/page/')) return json(200, { ok: null });
    if (req.method !== 'POST' || url.pathname !== '/invoke') return json(404, { error: 'not found' });
    if (req.headers.authorization !== `Bearer ${token}`) return json(401, { error: 'missing or wrong access token' });
    if (req.headers.origin && req.headers.origin !== `http://${req.headers.host}`) return json(403, { error: 'foreign origin' });

    const chunks = [];
    let size = 0;
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > BODY_LIMIT) req.destroy();
      else chunks.push(chunk);
    });
    req.on('end', () => {
      let request;
      try {
        request = JSON.parse(Buffer.concat(chunks).toString('utf8'));
      } catch {
        return json(400, { error: 'the request body is not JSON' });
      }
      if (typeof request?.cmd !== 'string') return json(400, { error: 'the request has no command name' });
      try {
        json(200, { ok: core.run(request.cmd, request.args ?? {}) });
      } catch (error) {
        json(200, { error: String(error) });
      }
    });
  });

  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const address = server.address();
  const origin = `http://127.0.0.1:${address.port}`;
  return {
    core,
    token,
    origin,
    url: `${origin}/#token=${token}`,
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections();
        server.close(resolve);
      }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const arg = (name) => {
    const i = process.argv.indexOf(name);
    return i < 0 ? undefined : process.argv[i + 1];
  };
  const server = await startMockServer({
    port: Number(arg('--port') ?? 0),
    seed: process.argv.includes('--seed'),
    live: Number(arg('--live') ?? 0),
    dist: arg('--dist') ?? DIST,
  });
  console.log(server.url);
  const stop = () => server.close().then(() => process.exit(0));
  process.on('SIGINT', stop);
  process.on('SIGTERM', stop);
}
