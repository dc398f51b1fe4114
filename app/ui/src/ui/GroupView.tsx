import { useMemo, useRef, useState } from 'react';
import {
  TIMELINE_PER_PAGE,
  directionWord,
  eventCategory,
  inspectorText,
  payloadPieces,
  type EventGroup,
  type InspectorMode,
  type PayloadPiece,
} from '../logic/events';
import { clampPage, pageCount, pageSlice } from '../logic/paging';
import { Pager } from './Pager';
import { TimeText } from './TimeText';

interface Props {
  group: EventGroup;
  mode: InspectorMode;
  onMode: (mode: InspectorMode) => void;
  onBack: () => void;
}

/** One group's facts, payload inspector and timeline. Mounted per group, so its state is per group. */
export function GroupView({ group, mode, onMode, onBack }: Props) {
  const [timelinePage, setTimelinePage] = useState(1);
  const n = group.events.length;
  const newest = group.events[0]!;
  const oldest = group.events[n - 1]!;
  const pages = pageCount(n, TIMELINE_PER_PAGE);
  const current = clampPage(timelinePage, pages);
  if (current !== timelinePage) setTimelinePage(current);

  return (
    <section className="card group-view" aria-labelledby="group-heading">
      <button type="button" className="btn btn-quiet back" onClick={onBack}>
        ← Event groups
      </button>
      <div className="card-head">
        <div>
          <p className="kicker">Dedicated topic view</p>
          <h2 id="group-heading" className={group.topic === null ? undefined : 'mono'}>
            {group.topic ?? 'Session activity'}
          </h2>
          <p className="hint">
            {n} {n === 1 ? 'event' : 'events'}
          </p>
        </div>
      </div>

      <dl className="fact-grid">
        <div>
          <dt>Client ID</dt>
          <dd className="mono">{group.clientId ?? 'Unknown'}</dd>
        </div>
        <div>
          <dt>User</dt>
          <dd className="mono">{group.username ?? 'Unknown'}</dd>
        </div>
        <div>
          <dt>First tracked</dt>
          <dd>
            <TimeText at={oldest.at} />
          </dd>
        </div>
        <div>
          <dt>Latest</dt>
          <dd>
            <TimeText at={newest.at} />
          </dd>
        </div>
      </dl>

      <Inspector group={group} mode={mode} onMode={onMode} />

      <section className="subsection" aria-labelledby="timeline-heading">
        <div className="subsection-head">
          <div>
            <p className="kicker">Complete history</p>
            <h3 id="timeline-heading">Topic timeline</h3>
          </div>
          <p className="count-text">
            Page {current} of {pages}
          </p>
        </div>
        <ol className="timeline">
          {pageSlice(group.events, current, TIMELINE_PER_PAGE).map((event) => (
            <li key={event.id} className={`timeline-entry cat-${eventCategory(event.kind)}`}>
              <span className="timeline-top">
                <strong>{event.kind}</strong> <TimeText at={event.at} />
              </span>{' '}
              <span className="timeline-detail">{event.detail}</span>{' '}
              {event.sequence !== null && <span className="hint">Sequence {event.sequence}</span>}
            </li>
          ))}
        </ol>
        {pages > 1 && <Pager label="Topic timeline pages" current={current} count={pages} onChange={setTimelinePage} />}
      </section>
    </section>
  );
}

function Inspector({ group, mode, onMode }: { group: EventGroup; mode: InspectorMode; onMode: (m: InspectorMode) => void }) {
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const [active, setActive] = useState<number | null>(null);

  // The group is rebuilt on every refresh; decode again only when its payloads changed.
  const piecesKey = group.events
    .filter((e) => e.payloadBase64 !== null)
    .map((e) => e.id)
    .join(',');
  const pieces = useMemo(() => payloadPieces(group), [piecesKey]);
  const inspector = useMemo(() => inspectorText(pieces, mode), [pieces, mode]);
  const [markedFor, setMarkedFor] = useState(piecesKey);
  if (markedFor !== piecesKey) {
    // New pieces shift the offsets (they are in time order), so an old mark would be wrong.
    setMarkedFor(piecesKey);
    setActive(null);
  }

  const select = (index: number) => {
    const area = areaRef.current;
    const range = inspector.ranges[index];
    if (!area || !range) return;
    area.focus();
    area.setSelectionRange(range.start, range.end);
    revealSelection(area, range.start);
    setActive(index);
  };

  const switchMode = (next: InspectorMode) => {
    if (next === mode) return;
    setActive(null);
    onMode(next);
  };

  return (
    <section className="subsection" aria-labelledby="inspector-heading">
      <div className="subsection-head">
        <div>
          <p className="kicker">Appended payload data</p>
          <h3 id="inspector-heading">Topic data inspector</h3>
          <p className="hint">
            Payloads are appended in time order. Select a boundary to mark the exact data received or sent at that time.
          </p>
        </div>
        <div className="segmented" role="group" aria-label="Payload representation">
          <button type="button" className="segment" aria-pressed={mode === 'text'} onClick={() => switchMode('text')}>
            Text
          </button>
          <button type="button" className="segment" aria-pressed={mode === 'hex'} onClick={() => switchMode('hex')}>
            Hex
          </button>
        </div>
      </div>
      {pieces.length === 0 ? (
        <p className="empty-inline">This topic group has no captured payload data.</p>
      ) : (
        <div className="inspector">
          <textarea
            ref={areaRef}
            className="mono inspector-text"
            readOnly
            spellCheck={false}
            aria-label={`Appended topic payload in ${mode} mode`}
            value={inspector.text}
          />
          <div className="boundaries">
            <div className="boundaries-head">
              <h4 id="boundaries-heading">Data boundaries</h4>
              <span className="hint">{pieces.length} pieces</span>
            </div>
            <ol className="boundary-list" aria-labelledby="boundaries-heading">
              {pieces.map((piece, i) => (
                <li key={piece.event.id}>
                  <Boundary piece={piece} range={inspector.ranges[i]!} active={active === i} onSelect={() => select(i)} />
                </li>
              ))}
            </ol>
          </div>
        </div>
      )}
    </section>
  );
}

/**
 * Scrolls the text area so that the character at `start` is in view; browsers do not do it for a
 * selection set by script. The height of the text before it is measured by showing only that part.
 */
function revealSelection(area: HTMLTextAreaElement, start: number) {
  const { value, selectionStart, selectionEnd } = area;
  area.value = value.slice(0, start);
  const before = area.scrollHeight;
  area.value = value;
  area.setSelectionRange(selectionStart, selectionEnd);
  area.scrollTop = before <= area.clientHeight ? 0 : before - area.clientHeight / 3;
}

function Boundary(props: { piece: PayloadPiece; range: { start: number; end: number }; active: boolean; onSelect: () => void }) {
  const { piece, range, active, onSelect } = props;
  const size = piece.bytes.length;
  return (
    <button type="button" className={active ? 'boundary is-active' : 'boundary'} aria-pressed={active} onClick={onSelect}>
      <span className="boundary-top">
        <strong>{directionWord(piece.event.kind)}</strong>{' '}
        <span>
          {size} {size === 1 ? 'byte' : 'bytes'}
          {!piece.decoded && ' (not valid Base64)'}
        </span>
      </span>{' '}
      <TimeText at={piece.event.at} />{' '}
      <span className="hint">
        {`${piece.event.sequence === null ? 'No sequence' : `Sequence ${piece.event.sequence}`} · characters ${range.start}–${range.end}`}
      </span>
    </button>
  );
}
