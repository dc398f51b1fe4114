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

/** Export and Clear for a list tab. */
export function ListActions({ exportFile, clearLabel, canClear, onClear }: Props) {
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
}
