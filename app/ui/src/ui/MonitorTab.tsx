import { memo } from 'react';
import { consoleSegments } from '../logic/monitor';
import type { MonitorItem } from '../types';
import { monitorFile } from '../logic/export';
import { ListActions } from './ListActions';
import { TimeText } from './TimeText';

interface Props {
  monitor: readonly MonitorItem[];
  onClear: () => void;
}

export const MonitorTab = memo(function MonitorTab({ monitor, onClear }: Props) {
  return (
    <section className="card monitor" aria-labelledby="monitor-heading">
      <div className="card-head">
        <div>
          <p className="kicker">Current client diagnostics</p>
          <h2 id="monitor-heading">Monitor</h2>
          <p className="hint">
            Plain-text client output. Field names are highlighted; credentials, keys, full headers, and payload contents are
            never recorded.
          </p>
        </div>
        <ListActions
          exportFile={() => monitorFile(monitor, new Date())}
          clearLabel="Clear monitor"
          canClear={monitor.length > 0}
          onClear={onClear}
        />
      </div>
      {/* column-reverse keeps the view pinned to the newest lines at the bottom without measuring */}
      <div className="console" role="log" aria-label="Monitor console" tabIndex={0}>
        <div className="console-lines">
          {monitor.length === 0 ? (
            <div className="console-line">
              No monitor records yet. Connect to a Broker or run a client command to start the trace.
            </div>
          ) : (
            chunks(monitor).map((lines) => <MonitorChunk key={chunkOf(lines[0]!)} lines={lines} />)
          )}
        </div>
      </div>
    </section>
  );
});

/*
 * Lines are drawn in chunks of consecutive ids. Ids grow along the list (batches are appended in
 * arrival order and numbered as drained), so a refresh changes only the first chunk (trimmed)
 * and the last (grown); the others are neither compared line by line nor laid out again, and
 * chunks out of view are skipped by the browser (content-visibility).
 */
const CHUNK = 50;

const chunkOf = (entry: MonitorItem) => Math.floor(entry.id / CHUNK);

function chunks(monitor: readonly MonitorItem[]): MonitorItem[][] {
  const out: MonitorItem[][] = [];
  let current: MonitorItem[] = [];
  for (const entry of monitor) {
    if (current.length > 0 && chunkOf(current[0]!) !== chunkOf(entry)) {
      out.push(current);
      current = [];
    }
    current.push(entry);
  }
  if (current.length > 0) out.push(current);
  return out;
}

const MonitorChunk = memo(
  function MonitorChunk({ lines }: { lines: MonitorItem[] }) {
    return (
      <div className="console-chunk">
        {lines.map((entry) => (
          <MonitorLine key={entry.id} entry={entry} />
        ))}
      </div>
    );
  },
  (prev, next) =>
    prev.lines.length === next.lines.length && prev.lines[0] === next.lines[0] && prev.lines.at(-1) === next.lines.at(-1),
);

/** One console line; entries never change once drained, so a line is drawn once. */
const MonitorLine = memo(function MonitorLine({ entry }: { entry: MonitorItem }) {
  return (
    <div className="console-line">
      [<TimeText at={entry.at} />]
      {consoleSegments(entry).map((seg, i) =>
        seg.style === 'text' ? (
          seg.text
        ) : (
          <span key={i} className={seg.style}>
            {seg.text}
          </span>
        ),
      )}
    </div>
  );
});
