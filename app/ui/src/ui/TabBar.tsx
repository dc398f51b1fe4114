import { memo, useRef, type KeyboardEvent, type ReactNode } from 'react';

export type TabId = 'settings' | 'events' | 'monitor';

export interface TabInfo {
  id: TabId;
  title: string;
  subtitle: string;
  count: number | null;
}

interface Props {
  tabs: readonly TabInfo[];
  active: TabId;
  onSelect: (id: TabId) => void;
}

export const tabId = (id: TabId) => `tab-${id}`;
export const panelId = (id: TabId) => `panel-${id}`;

/** Tabs with arrow-key navigation; only the active tab is in the tab order. */
export function TabBar({ tabs, active, onSelect }: Props) {
  const refs = useRef(new Map<TabId, HTMLButtonElement>());

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const index = tabs.findIndex((t) => t.id === active);
    let next = -1;
    if (e.key === 'ArrowRight') next = (index + 1) % tabs.length;
    else if (e.key === 'ArrowLeft') next = (index - 1 + tabs.length) % tabs.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = tabs.length - 1;
    if (next < 0) return;
    e.preventDefault();
    const id = tabs[next]!.id;
    onSelect(id);
    refs.current.get(id)?.focus();
  };

  return (
    <div className="tabs" role="tablist" aria-label="ZORV client pages" onKeyDown={onKeyDown}>
      {tabs.map((tab) => {
        const selected = tab.id === active;
        return (
          <button
            key={tab.id}
            ref={(el) => {
              if (el) refs.current.set(tab.id, el);
              else refs.current.delete(tab.id);
            }}
            type="button"
            role="tab"
            id={tabId(tab.id)}
            aria-selected={selected}
            aria-controls={panelId(tab.id)}
            tabIndex={selected ? 0 : -1}
            className={selected ? 'tab is-active' : 'tab'}
            onClick={() => onSelect(tab.id)}
          >
            <span className="tab-title">{tab.title}</span> <span className="tab-subtitle">{tab.subtitle}</span>
            {tab.count !== null && <> <span className="tab-count count">{tab.count}</span></>}
          </button>
        );
      })}
    </div>
  );
}

/**
 * A tab's panel. Its content stays mounted while another tab is shown, so forms and views keep
 * their state, but it is not drawn again until it is shown: the lists change every 800 ms.
 */
export const TabPanel = memo(
  function TabPanel({ id, active, children }: { id: TabId; active: boolean; children: ReactNode }) {
    return (
      <div role="tabpanel" id={panelId(id)} aria-labelledby={tabId(id)} hidden={!active} className="panel">
        {children}
      </div>
    );
  },
  (prev, next) => !prev.active && !next.active,
);
