import { memo, useLayoutEffect, useRef } from 'react';
import { consoleSegments } from '../logic/monitor';
import type { MonitorItem } from '../types';
import { monitorFile } from '../logic/export';
import { ListActions } from './ListActions';
import { timeLabel } from '../logic/time';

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
    const box = useRef<HTMLDivElement>(null);
    const drawn = useRef<DrawnLine[]>([]);
    // Before the browser can paint or the user can select: the chunk is never shown without its lines.
    useLayoutEffect(() => {
      drawn.current = drawLines(box.current!, drawn.current, lines);
    }, [lines]);
    return <div className="console-chunk" ref={box} />;
  },
  (prev, next) =>
    prev.lines.length === next.lines.length && prev.lines[0] === next.lines[0] && prev.lines.at(-1) === next.lines.at(-1),
);

/*
 * The lines themselves are plain DOM kept by their chunk: a refresh adds and drops about twenty
 * lines of some ten nodes each, and as components every one of those nodes would also be created,
 * committed and torn down again as a fiber, which cost more than the nodes.
 */
interface DrawnLine {
  entry: MonitorItem;
  el: HTMLElement;
}

/**
 * Brings `box` to one line per entry of `lines`, in order. Entries never change once drained, so
 * a line already drawn for the same entry keeps its node (and a selection in it).
 */
function drawLines(box: HTMLElement, drawn: readonly DrawnLine[], lines: readonly MonitorItem[]): DrawnLine[] {
  const wanted = new Set(lines);
  const kept = new Map<MonitorItem, HTMLElement>();
  for (const line of drawn) {
    if (wanted.has(line.entry)) kept.set(line.entry, line.el);
    else line.el.remove();
  }
  const next: DrawnLine[] = [];
  let cursor = box.firstChild;
  for (const entry of lines) {
    const el = kept.get(entry) ?? lineElement(entry);
    if (el === cursor) cursor = cursor.nextSibling;
    else box.insertBefore(el, cursor);
    next.push({ entry, el });
  }
  return next;
}

/** One console line: `[`, the time, `]`, then the runs of the line, one node each. */
function lineElement(entry: MonitorItem): HTMLElement {
  const line = document.createElement('div');
  line.className = 'console-line';
  const label = timeLabel(entry.at);
  const time = document.createElement('time');
  time.setAttribute('datetime', label.dateTime);
  time.textContent = label.text;
  line.append('[', time, ']');
  for (const seg of consoleSegments(entry)) {
    if (seg.style === 'text') {
      line.append(seg.text);
    } else {
      const span = document.createElement('span');
      span.className = seg.style;
      span.textContent = seg.text;
      line.append(span);
    }
  }
  return line;
}
