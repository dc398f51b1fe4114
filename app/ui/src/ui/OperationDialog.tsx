import { useEffect, useRef } from 'react';
import type { Dialog } from '../session/operations';

interface Props {
  dialog: Dialog;
  onClose: () => void;
}

const MARK = { pending: '', success: '✓', error: '!' } as const;

/** The modal report of a user operation. It cannot be closed while the operation runs. */
export function OperationDialog({ dialog, onClose }: Props) {
  const boxRef = useRef<HTMLDivElement>(null);
  const okRef = useRef<HTMLButtonElement>(null);
  const pending = dialog.phase === 'pending';

  // Give focus back to where it was when the dialog goes away.
  useEffect(() => {
    const previous = document.activeElement;
    return () => {
      if (previous instanceof HTMLElement && previous.isConnected) previous.focus();
    };
  }, []);

  useEffect(() => {
    if (pending) boxRef.current?.focus();
    else okRef.current?.focus();
  }, [pending]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        if (!pending) onClose();
      } else if (e.key === 'Tab') {
        // Focus stays inside: the OK button is the only control.
        e.preventDefault();
        (okRef.current ?? boxRef.current)?.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [pending, onClose]);

  return (
    <div className="dialog-backdrop">
      <div
        ref={boxRef}
        className={`dialog dialog-${dialog.phase}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby="operation-title"
        aria-describedby="operation-detail"
        aria-busy={pending}
        tabIndex={-1}
      >
        <div className="dialog-mark" aria-hidden="true">
          {pending ? <span className="spinner" /> : MARK[dialog.phase]}
        </div>
        <div className="dialog-body" aria-live="polite">
          <p className="kicker">ZORV operation</p>
          <h2 id="operation-title" className="dialog-title">
            {dialog.title}
          </h2>
          <p id="operation-detail" className="dialog-detail">
            {dialog.detail}
          </p>
        </div>
        {!pending && (
          <div className="dialog-actions">
            <button ref={okRef} type="button" className="btn btn-primary" onClick={onClose}>
              OK
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
