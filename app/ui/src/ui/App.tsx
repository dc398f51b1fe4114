import { useCallback, useState, useSyncExternalStore, type ReactNode } from 'react';
import type { SessionActions } from '../session/actions';
import { buttonAvailability, statusView } from '../session/statusView';
import type { Supervisor } from '../session/supervisor';
import { EventsTab } from './EventsTab';
import { ErrorBanner, Header } from './Header';
import { MonitorTab } from './MonitorTab';
import { OperationDialog } from './OperationDialog';
import { SettingsTab } from './SettingsTab';
import { TabBar, panelId, tabId, type TabId, type TabInfo } from './TabBar';

interface Props {
  supervisor: Supervisor;
  actions: SessionActions;
}

export function App({ supervisor, actions }: Props) {
  const state = useSyncExternalStore(supervisor.subscribe, supervisor.getState);
  const [tab, setTab] = useState<TabId>('settings');

  const { udpBound, encrypted } = state.status;

  const clearEvents = useCallback(() => void supervisor.clearEvents(), [supervisor]);
  const clearMonitor = useCallback(() => void supervisor.clearMonitor(), [supervisor]);
  const closeDialog = useCallback(() => supervisor.closeDialog(), [supervisor]);

  const tabs: TabInfo[] = [
    { id: 'settings', title: 'Settings', subtitle: 'Connect, subscribe, and publish', count: null },
    { id: 'events', title: 'Events', subtitle: 'Inspect grouped topic activity', count: state.events.length },
    { id: 'monitor', title: 'Monitor', subtitle: 'Commands and client transport trace', count: state.monitor.length },
  ];

  const panel = (id: TabId, content: ReactNode) => (
    <div role="tabpanel" id={panelId(id)} aria-labelledby={tabId(id)} hidden={tab !== id} className="panel">
      {content}
    </div>
  );

  return (
    <>
      <div className="app" inert={state.dialog !== null}>
        <Header {...statusView(state)} />
        {state.banner && <ErrorBanner banner={state.banner} />}
        <TabBar tabs={tabs} active={tab} onSelect={setTab} />
        <main className="panels">
          {panel('settings', <SettingsTab actions={actions} encrypted={encrypted} udpBound={udpBound} {...buttonAvailability(state)} />)}
          {panel('events', <EventsTab events={state.events} onClear={clearEvents} />)}
          {panel('monitor', <MonitorTab monitor={state.monitor} onClear={clearMonitor} />)}
        </main>
      </div>
      {state.dialog && <OperationDialog dialog={state.dialog} onClose={closeDialog} />}
    </>
  );
}
