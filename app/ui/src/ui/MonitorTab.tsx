import { memo } from 'react';
import { consoleLine, type ConsoleField } from '../logic/monitor';
import type { MonitorItem } from '../types';
import { BinIcon } from './icons';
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
        <button type="button" className="btn btn-danger" disabled={monitor.length === 0} onClick={onClear}>
          <BinIcon />
          Clear monitor
        </button>
      </div>
      {/* column-reverse keeps the view pinned to the newest lines at the bottom without measuring */}
      <div className="console" role="log" aria-label="Monitor console" tabIndex={0}>
        <div className="console-lines">
          {monitor.length === 0 ? (
            <div className="console-line">
              No monitor records yet. Connect to a Broker or run a client command to start the trace.
            </div>
          ) : (
            monitor.map((entry) => <MonitorLine key={entry.id} entry={entry} />)
          )}
        </div>
      </div>
    </section>
  );
});

function Field({ field }: { field: ConsoleField }) {
  return (
    <>
      {' '}
      <span className="f-name">{field.name}</span>=<span className={field.code ? 'f-code' : 'f-value'}>{field.value}</span>
    </>
  );
}

/** One console line; entries never change once drained, so a line is drawn once. */
const MonitorLine = memo(function MonitorLine({ entry }: { entry: MonitorItem }) {
  const line = consoleLine(entry);
  return (
    <div className="console-line">
      [<TimeText at={entry.at} />]
      {line.head.map((f) => (
        <Field key={f.name} field={f} />
      ))}
      {' — '}
      <span className="f-detail">{line.detail}</span>
      {line.tail.map((f) => (
        <Field key={f.name} field={f} />
      ))}
    </div>
  );
});
