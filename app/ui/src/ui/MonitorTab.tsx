import { memo, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { chunkKey, consoleChunks, consoleSegments } from '../logic/monitor';
import type { MonitorItem } from '../types';
import { monitorFile } from '../logic/export';
import { ListActions, useLatestCallback } from './ListActions';
import { timeLabel } from '../logic/time';
import { lineSearchText, normalizeQuery, searchList } from '../logic/search';
import { MONITOR_LIMIT } from '../session/logStore';
import { DroppedNotice, SearchField } from './SearchField';

interface Props {
  monitor: readonly MonitorItem[];
  /** Entries the list dropped to keep the newest 1000, since it was last cleared. */
  dropped?: number;
  onClear: () => void;
}

export function droppedLinesText(dropped: number): string | null {
  return dropped > 0 ? `${dropped} older monitor lines are no longer shown (the list keeps the newest ${MONITOR_LIMIT})` : null;
}

export const MonitorTab = memo(function MonitorTab({ monitor, dropped = 0, onClear }: Props) {
  const [search, setSearch] = useState('');
  const query = normalizeQuery(search);
  const shown = useMemo(() => searchList(monitor, query, lineSearchText), [monitor, query]);
  const last = useRef<MonitorItem[][]>([]);
  const drawnChunks = useMemo(() => (last.current = consoleChunks(shown, last.current)), [shown]);
  const exportFile = useLatestCallback(() => monitorFile(monitor, new Date(), dropped > 0));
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
          exportFile={exportFile}
          clearLabel="Clear monitor"
          canClear={monitor.length > 0}
          onClear={onClear}
        />
      </div>
      <div className="toolbar">
        <SearchField label="Search monitor" value={search} onChange={setSearch} shown={shown.length} total={monitor.length} />
      </div>
      <DroppedNotice text={droppedLinesText(dropped)} />
      {/* column-reverse keeps the view pinned to the newest lines at the bottom without measuring */}
      <div className="console" role="log" aria-label="Monitor console" tabIndex={0}>
        <div className="console-lines">
          {monitor.length === 0 ? (
            <div className="console-line">
              No monitor records yet. Connect to a Broker or run a client command to start the trace.
            </div>
          ) : shown.length === 0 ? (
            <div className="console-line">No monitor line matches “{search.trim()}”.</div>
          ) : (
            drawnChunks.map((lines) => <MonitorChunk key={chunkKey(lines[0]!)} lines={lines} />)
          )}
        </div>
      </div>
    </section>
  );
});

// consoleChunks hands back the same array for a chunk a refresh left as it was, so comparing
// `lines` by identity is enough to skip it.
const MonitorChunk = memo(function MonitorChunk({ lines }: { lines: MonitorItem[] }) {
  const box = useRef<HTMLDivElement>(null);
  const drawn = useRef<DrawnLine[]>([]);
  // Before the browser can paint or the user can select: the chunk is never shown without its lines.
  useLayoutEffect(() => {
    drawn.current = drawLines(box.current!, drawn.current, lines);
  }, [lines]);
  return <div className="console-chunk" ref={box} />;
});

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
