import { Fragment, memo, useCallback, useMemo, useState } from 'react';
import {
  FILTERS,
  GROUPS_PER_PAGE,
  cardFacts,
  filterCounts,
  groupEvents,
  sameCardFacts,
  visibleGroups,
  type CardFacts,
  type FilterId,
  type InspectorMode,
} from '../logic/events';
import { clampPage, pageCount, pageSlice } from '../logic/paging';
import { eventSearchText, normalizeQuery, searchList } from '../logic/search';
import { NO_TRAFFIC, type Traffic } from '../logic/traffic';
import { EVENT_LIMIT } from '../session/logStore';
import type { EventItem } from '../types';
import { DroppedNotice, SearchField } from './SearchField';
import { TrafficStrip } from './TrafficStrip';
import { GroupView } from './GroupView';
import { eventsFile } from '../logic/export';
import { ListActions, useLatestCallback } from './ListActions';
import { Pager } from './Pager';
import { TimeText } from './TimeText';

interface Props {
  events: readonly EventItem[];
  /** Events the list dropped to keep the newest 250, since it was last cleared. */
  dropped?: number;
  traffic?: Traffic;
  onClear: () => void;
}

export function droppedEventsText(dropped: number): string | null {
  return dropped > 0 ? `${dropped} older events are no longer shown (the list keeps the newest ${EVENT_LIMIT})` : null;
}

export const EventsTab = memo(function EventsTab({ events, dropped = 0, traffic = NO_TRAFFIC, onClear }: Props) {
  const [filter, setFilter] = useState<FilterId>('all');
  const [search, setSearch] = useState('');
  const query = normalizeQuery(search);
  const [page, setPage] = useState(1);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const [mode, setMode] = useState<InspectorMode>('text');

  const found = useMemo(() => searchList(events, query, eventSearchText), [events, query]);
  const narrowed = found !== events;
  // A search narrows the groups to the events it finds; an open group still shows all of its own,
  // so the groups of every event are made only without a search or for an open group.
  const allGroups = useMemo(
    () => (narrowed && selectedKey === null ? null : groupEvents(events)),
    [events, narrowed, selectedKey],
  );
  const groups = useMemo(() => (allGroups !== null && !narrowed ? allGroups : groupEvents(found)), [allGroups, narrowed, found]);
  const counts = useMemo(() => filterCounts(events), [events]);
  const visible = useMemo(() => visibleGroups(groups, filter), [groups, filter]);
  const pages = pageCount(visible.length, GROUPS_PER_PAGE);
  const current = clampPage(page, pages);
  if (current !== page) setPage(current);

  const selected = selectedKey === null ? undefined : allGroups?.find((g) => g.key === selectedKey);
  if (selectedKey !== null && !selected) setSelectedKey(null);

  const open = useCallback((key: string) => setSelectedKey(key), []);
  const searchFor = useCallback((value: string) => {
    setSearch(value);
    setPage(1);
  }, []);
  const clear = useLatestCallback(() => {
    setSelectedKey(null);
    setPage(1);
    onClear();
  });
  const exportFile = useLatestCallback(() => eventsFile(events, new Date(), dropped > 0));

  if (selected) {
    return (
      <GroupView
        key={selected.key}
        group={selected}
        mode={mode}
        onMode={setMode}
        onBack={() => setSelectedKey(null)}
      />
    );
  }

  const n = visible.length;
  return (
    <section className="card events" aria-labelledby="events-heading">
      <div className="card-head">
        <div>
          <p className="kicker">Live activity</p>
          <h2 id="events-heading">Events</h2>
          <p className="hint">Events with the same client ID, user, credential, and topic are combined into one trackable entry.</p>
        </div>
        <ListActions
          exportFile={exportFile}
          clearLabel="Clear events"
          canClear={events.length > 0}
          onClear={clear}
        />
      </div>

      <TrafficStrip traffic={traffic} />

      <div className="toolbar">
        <SearchField
          label="Search events"
          value={search}
          onChange={searchFor}
          shown={found.length}
          total={events.length}
        />
        <div className="segmented" role="group" aria-label="Filter protocol events">
          {FILTERS.map((f) => (
            <button
              key={f.id}
              type="button"
              className="segment"
              aria-pressed={filter === f.id}
              onClick={() => {
                setFilter(f.id);
                setPage(1);
              }}
            >
              {f.label} <span className="count">{counts[f.id]}</span>
            </button>
          ))}
        </div>
        <p className="summary">
          <span className="count-text">
            {n} grouped entr{n === 1 ? 'y' : 'ies'}
          </span>
          <span className="count-text">
            Page {current} of {pages}
          </span>
        </p>
      </div>

      <DroppedNotice text={droppedEventsText(dropped)} />

      {n === 0 && query !== '' && events.length > 0 ? (
        <div className="empty">
          <span className="empty-mark" aria-hidden="true">
            ↔
          </span>
          <p className="empty-title">No events match “{search.trim()}”</p>
          <p className="hint">Press Escape in the search field to see every event again.</p>
        </div>
      ) : n === 0 ? (
        <div className="empty">
          <span className="empty-mark" aria-hidden="true">
            ↔
          </span>
          <p className="empty-title">{events.length === 0 ? 'No protocol events yet' : `No ${filter} events yet`}</p>
          <p className="hint">
            {events.length === 0
              ? 'Connect to a Broker and start subscribing or publishing to see activity here.'
              : 'Choose another filter or generate new protocol activity.'}
          </p>
        </div>
      ) : (
        <>
          <ul className="group-list">
            {pageSlice(visible, current, GROUPS_PER_PAGE).map((group) => (
              <GroupCard key={group.key} onOpen={open} filter={filter} {...cardFacts(group, filter)} />
            ))}
          </ul>
          <Pager label="ZORV event group pages" current={current} count={pages} onChange={setPage} />
        </>
      )}
    </section>
  );
});

type CardProps = CardFacts & { filter: FilterId; onOpen: (key: string) => void };

const GroupCard = memo(
  function GroupCard(props: CardProps) {
    return (
      <li>
        <button type="button" className={`group-card cat-${props.category}`} onClick={() => props.onOpen(props.groupKey)}>
          <span className="group-card-main">
            <span className="group-topic">
              <span className="label">Topic</span>{' '}
              {props.topic === null ? <span className="topic-none">Session activity</span> : <code>{props.topic}</code>}
            </span>{' '}
            <span className="group-ids">
              <span>
                <span className="label">Client ID</span> <span className="mono">{props.clientId ?? 'Unknown'}</span>
              </span>{' '}
              <span>
                <span className="label">User</span> <span className="mono">{props.username ?? 'Unknown'}</span>
              </span>
            </span>{' '}
            <span className="kinds">
              {props.kinds.map((kind) => (
                <Fragment key={kind}>
                  <span className="chip">{kind}</span>{' '}
                </Fragment>
              ))}
            </span>
            <span className="group-meta">
              <span>
                {props.matching} {props.filter === 'all' ? 'events' : `${props.filter} events`}
              </span>{' '}
              <span>{props.pieces} data pieces</span> <TimeText at={props.newestAt} />
            </span>
          </span>
          <span className="arrow" aria-hidden="true">
            →
          </span>
        </button>
      </li>
    );
  },
  (prev, next) => prev.filter === next.filter && prev.onOpen === next.onOpen && sameCardFacts(prev, next),
);
