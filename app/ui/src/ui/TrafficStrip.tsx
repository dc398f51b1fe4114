import { memo } from 'react';
import { ROUND_TRIPS_KEPT, sparkPoints, trafficSummary, type RoundTrip, type Traffic } from '../logic/traffic';

const W = 240;
const H = 40;

const sameNumbers = (a: readonly number[], b: readonly number[]) =>
  a.length === b.length && a.every((v, i) => v === b[i]);

/** Messages per second over the last two minutes, and the last ping round trips. */
export const TrafficStrip = memo(function TrafficStrip({ traffic }: { traffic: Traffic }) {
  const { received, published, roundTrips } = traffic;
  return (
    <section className="traffic" aria-label="Traffic">
      <p className="visually-hidden">{trafficSummary(traffic)}</p>
      <Rates received={received} published={published} />
      <div className="traffic-pings" aria-hidden="true">
        {(['tcp', 'udp'] as const).map((protocol) => (
          <PingRow
            key={protocol}
            protocol={protocol}
            trips={roundTrips.filter((r) => r.protocol === protocol).slice(-ROUND_TRIPS_KEPT)}
          />
        ))}
      </div>
    </section>
  );
});

// Each refresh brings a new copy of the figures: the parts redraw only when what they show changed.
const Rates = memo(
  function Rates({ received, published }: { received: readonly number[]; published: readonly number[] }) {
    const max = Math.max(1, ...received, ...published);
    const now = (xs: readonly number[]) => xs[xs.length - 2] ?? 0; // the last whole second
    return (
      <div className="traffic-rates" aria-hidden="true">
        <svg className="spark" viewBox={`0 0 ${W} ${H}`} preserveAspectRatio="none" focusable="false">
          <line className="spark-base" x1="0" y1={H - 0.5} x2={W} y2={H - 0.5} />
          {received.length > 0 && <polyline className="spark-received" points={sparkPoints(received, max, W, H)} />}
          {published.length > 0 && <polyline className="spark-published" points={sparkPoints(published, max, W, H)} />}
        </svg>
        <p className="traffic-legend">
          <span className="legend-received">received {now(received)}/s</span>
          <span className="legend-published">published {now(published)}/s</span>
          <span className="traffic-scale">2 min · peak {max}/s</span>
        </p>
      </div>
    );
  },
  (prev, next) => sameNumbers(prev.received, next.received) && sameNumbers(prev.published, next.published),
);

const PingRow = memo(
  function PingRow({ protocol, trips }: { protocol: RoundTrip['protocol']; trips: readonly RoundTrip[] }) {
    return (
      <p className="ping-row">
        <span className="ping-label">{protocol.toUpperCase()}</span>
        {trips.length === 0 ? (
          <span className="ping-none">no ping yet</span>
        ) : (
          trips.map((r, i) => (
            // Keyed by time, so a new round trip adds one dot and drops the oldest instead of
            // redrawing them all; the same time twice tells its dots apart by their order.
            <span key={`${r.at}-${trips.slice(0, i).filter((t) => t.at === r.at).length}`} className="ping-dot">
              <svg viewBox="0 0 8 8" width="8" height="8" focusable="false">
                <circle cx="4" cy="4" r="3.5" />
              </svg>
              {r.ms} ms
            </span>
          ))
        )}
      </p>
    );
  },
  (prev, next) =>
    prev.protocol === next.protocol &&
    prev.trips.length === next.trips.length &&
    prev.trips.every((r, i) => r.at === next.trips[i]!.at && r.ms === next.trips[i]!.ms),
);
