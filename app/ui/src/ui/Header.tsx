import { memo, useState, type KeyboardEvent } from 'react';
import type { StatusView } from '../session/statusView';
import type { Banner } from '../session/operations';

function StatusBlock({ view }: { view: StatusView }) {
  return (
    <div className={`status status-${view.tone}`} data-phase={view.phase}>
      <span className="status-dot" aria-hidden="true" />
      <div className="status-text">
        <p className="status-title" role="status">
          {view.title}
        </p>
        <p className="status-line">{view.line}</p>
        {view.issue !== null && <IssueLine issue={view.issue} />}
      </div>
    </div>
  );
}

/**
 * The last reconnect problem: a tooltip on hover, and the same text shown beside the line while
 * it has keyboard focus or after a tap (touch has no hover); Escape or leaving it hides it again.
 */
function IssueLine({ issue }: { issue: string }) {
  const [shown, setShown] = useState(false);
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape') setShown(false);
  };
  return (
    <p className="status-issue-wrap">
      <button
        type="button"
        className="status-issue"
        title={issue}
        aria-expanded={shown}
        aria-describedby="status-issue-detail"
        onFocus={() => setShown(true)}
        onBlur={() => setShown(false)}
        onClick={() => setShown(true)}
        onKeyDown={onKeyDown}
      >
        Last attempt failed — hover for details
      </button>
      <span id="status-issue-detail" className="status-issue-detail" hidden={!shown}>
        {issue}
      </span>
    </p>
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
