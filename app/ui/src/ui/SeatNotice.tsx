import { useEffect, useRef, useState } from 'react';
import { errorText } from '../logic/errors';
import { OTHER_TAB } from '../web/access';
import { OtherTabIcon } from './icons';

interface Props {
  /** Makes this tab the one the client serves; rejects with the reason it could not. */
  onUseHere: () => Promise<void>;
}

/** Shown while another browser tab drives the client; this tab neither polls nor pings. */
export function SeatNotice({ onUseHere }: Props) {
  const buttonRef = useRef<HTMLButtonElement>(null);
  const [busy, setBusy] = useState(false);
  const [problem, setProblem] = useState<string | null>(null);

  useEffect(() => buttonRef.current?.focus(), []);

  const useHere = async () => {
    setBusy(true);
    setProblem(null);
    try {
      await onUseHere();
    } catch (error) {
      setProblem(errorText(error));
      setBusy(false);
    }
  };

  return (
    <div className="dialog-backdrop">
      <div
        className="dialog seat-notice"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="seat-title"
        aria-describedby="seat-detail"
      >
        <div className="dialog-mark" aria-hidden="true">
          <OtherTabIcon />
        </div>
        <div className="dialog-body">
          <p className="kicker">ZORV Client</p>
          <h2 id="seat-title" className="dialog-title">
            {OTHER_TAB}
          </h2>
          <p id="seat-detail" className="dialog-detail">
            One tab at a time drives the client, so that every event and monitor entry reaches one page. This tab has
            stopped; the other one keeps the session.
          </p>
          {problem !== null && (
            <p className="seat-problem" role="alert">
              {problem}
            </p>
          )}
        </div>
        <div className="dialog-actions">
          <button ref={buttonRef} type="button" className="btn btn-primary" disabled={busy} onClick={() => void useHere()}>
            Use it here
          </button>
        </div>
      </div>
    </div>
  );
}
