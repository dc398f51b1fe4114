import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { invoke } from './bridge';
import { SessionActions } from './session/actions';
import { Supervisor } from './session/supervisor';
import './styles.css';
import { App } from './ui/App';

const supervisor = new Supervisor(invoke);
const actions = new SessionActions(supervisor, invoke);
supervisor.start();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App supervisor={supervisor} actions={actions} />
  </StrictMode>,
);
