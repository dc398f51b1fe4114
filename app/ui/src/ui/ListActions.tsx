import { memo, useCallback, useLayoutEffect, useRef } from 'react';
import type { ExportFile } from '../logic/export';
import { BinIcon, ExportIcon } from './icons';
import { saveFile } from './saveFile';

interface Props {
  /** The file of the list as it is now; made only when the user asks for it. */
  exportFile: () => ExportFile;
  clearLabel: string;
  canClear: boolean;
  onClear: () => void;
}

/**
 * A function that keeps its identity across renders and always calls the latest `fn`: a memoized
 * child given it is not drawn again on every refresh only because a closure was made anew.
 */
export function useLatestCallback<A extends unknown[], R>(fn: (...args: A) => R): (...args: A) => R {
  const latest = useRef(fn);
  useLayoutEffect(() => {
    latest.current = fn;
  });
  return useCallback((...args: A) => latest.current(...args), []);
}

/** Export and Clear for a list tab. Pass callbacks that keep their identity (useLatestCallback). */
export const ListActions = memo(function ListActions({ exportFile, clearLabel, canClear, onClear }: Props) {
  return (
    <div className="export">
      <button type="button" className="btn" onClick={() => saveFile(exportFile())}>
        <ExportIcon />
        Export
      </button>
      <button type="button" className="btn btn-danger" disabled={!canClear} onClick={onClear}>
        <BinIcon />
        {clearLabel}
      </button>
    </div>
  );
});
