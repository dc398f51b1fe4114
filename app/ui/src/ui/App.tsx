import { useCallback, useState, useSyncExternalStore } from 'react';
import type { SessionActions } from '../session/actions';
import { buttonAvailability, statusView } from '../session/statusView';
import type { Supervisor } from '../session/supervisor';
import { EventsTab } from './EventsTab';
import { ErrorBanner, Header } from './Header';
import { MonitorTab } from './MonitorTab';
import type { Seat } from '../web/access';
import { OperationDialog } from './OperationDialog';
import { SeatNotice } from './SeatNotice';
import { SettingsTab } from './SettingsTab';
import { TabBar, TabPanel, type TabId, type TabInfo } from './TabBar';

/** The tab's seat at zorv-web (a browser only). */
export interface SeatControl {
  getSeat: () => Seat;
  subscribeSeat: (listener: () => void) => () => void;
  useHere: () => Promise<void>;
}

const alwaysHeld: Pick<SeatControl, 'getSeat' | 'subscribeSeat'> = {
  getSeat: () => 'held',
  subscribeSeat: () => () => undefined,
};

interface Props {
  supervisor: Supervisor;
  actions: SessionActions;
  seat?: SeatControl | null;
}

export function App({ supervisor, actions, seat = null }: Props) {
  const state = useSyncExternalStore(supervisor.subscribe, supervisor.getState);
  const { events, monitor, eventsDropped, monitorDropped, traffic } = useSyncExternalStore(
    supervisor.logs.subscribe,
    supervisor.logs.getState,
  );
  const { banner, dialog } = useSyncExternalStore(supervisor.operations.subscribe, supervisor.operations.getState);
  const seatState = useSyncExternalStore((seat ?? alwaysHeld).subscribeSeat, (seat ?? alwaysHeld).getSeat);
  const elsewhere = seat !== null && seatState === 'elsewhere';
  const [tab, setTab] = useState<TabId>('settings');

  const { udpBound, encrypted } = state.status;

  const clearEvents = useCallback(() => void supervisor.clearEvents(), [supervisor]);
  const clearMonitor = useCallback(() => void supervisor.clearMonitor(), [supervisor]);
  const closeDialog = useCallback(() => supervisor.operations.close(), [supervisor]);

  const tabs: TabInfo[] = [
    { id: 'settings', title: 'Settings', subtitle: 'Connect, subscribe, and publish', count: null },
    { id: 'events', title: 'Events', subtitle: 'Inspect grouped topic activity', count: events.length },
    { id: 'monitor', title: 'Monitor', subtitle: 'Commands and client transport trace', count: monitor.length },
  ];

  return (
    <>
      <div className="app" inert={dialog !== null || elsewhere}>
        <Header {...statusView(state)} />
        {banner && <ErrorBanner banner={banner} />}
        <TabBar tabs={tabs} active={tab} onSelect={setTab} />
        <main className="panels">
          <TabPanel id="settings" active={tab === 'settings'}>
            <SettingsTab
              actions={actions}
              encrypted={encrypted}
              udpBound={udpBound}
              subscriptions={state.subscriptions}
              active={state.active}
              {...buttonAvailability(state)}
            />
          </TabPanel>
          <TabPanel id="events" active={tab === 'events'}>
            <EventsTab events={events} dropped={eventsDropped} traffic={traffic} onClear={clearEvents} />
          </TabPanel>
          <TabPanel id="monitor" active={tab === 'monitor'}>
            <MonitorTab monitor={monitor} dropped={monitorDropped} onClear={clearMonitor} />
          </TabPanel>
        </main>
      </div>
      {dialog && !elsewhere && <OperationDialog dialog={dialog} onClose={closeDialog} />}
      {elsewhere && <SeatNotice onUseHere={seat.useHere} />}
    </>
  );
}
