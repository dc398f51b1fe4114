import { memo } from 'react';
import type { StatusView } from '../session/statusView';
import type { Banner } from '../session/supervisor';

function StatusBlock({ view }: { view: StatusView }) {
  return (
    <div className={`status status-${view.tone}`} data-phase={view.phase}>
      <span className="status-dot" aria-hidden="true" />
      <div className="status-text">
        <p className="status-title" role="status">
          {view.title}
        </p>
        <p className="status-line">{view.line}</p>
        {view.issue !== null && (
          <p className="status-issue" title={view.issue} tabIndex={0}>
            Last attempt failed — hover for details
            <span className="visually-hidden">: {view.issue}</span>
          </p>
        )}
      </div>
    </div>
  );
}

/** Title and status block; props are plain values so an unchanged status is not drawn again. */
export const Header = memo(function Header(view: StatusView) {
  return (
    <header className="app-header">
      <div className="app-heading">
        <p className="eyebrow">ZORV</p>
        <h1>ZORV Client</h1>
        <p className="lede">Configure the session, manage topic traffic, and inspect protocol activity from one desktop client.</p>
      </div>
      <StatusBlock view={view} />
    </header>
  );
});

export function ErrorBanner({ banner }: { banner: Banner }) {
  return (
    <div className="banner" role="alert">
      <strong className="banner-title">{banner.title}</strong>
      <p className="banner-detail">{banner.detail}</p>
    </div>
  );
}
