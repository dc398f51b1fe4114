import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { claimSeat, invoke, pageBridge } from './bridge';
import { SessionActions } from './session/actions';
import { Supervisor } from './session/supervisor';
import './styles.css';
import { App } from './ui/App';

const supervisor = new Supervisor(invoke);
const actions = new SessionActions(supervisor, invoke);
supervisor.start();

// In a browser: a pasted address brings a new token, and only one tab drives the client.
const { access } = pageBridge();
const seat = access && {
  getSeat: access.getSeat,
  subscribeSeat: access.subscribeSeat,
  useHere: () => claimSeat(access),
};
access?.onToken(() => {
  // A tab that gave way stays stopped until the user takes the client back.
  if (access.getSeat() === 'held') supervisor.resume();
});
access?.subscribeSeat(() => {
  if (access.getSeat() === 'elsewhere') supervisor.stop();
  else supervisor.resume();
});

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App supervisor={supervisor} actions={actions} seat={seat} />
  </StrictMode>,
);
