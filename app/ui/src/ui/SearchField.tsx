import { useId } from 'react';

interface Props {
  label: string;
  value: string;
  onChange: (value: string) => void;
  /** Shown while a search is active: "{n} of {m}". */
  shown: number;
  total: number;
}

/** A search box for a list: Escape clears it; while it holds text it says how many entries match. */
export function SearchField({ label, value, onChange, shown, total }: Props) {
  const countId = useId();
  const active = value.trim() !== '';
  return (
    <div className="search">
      <input
        type="search"
        className="search-input"
        aria-label={label}
        aria-describedby={active ? countId : undefined}
        placeholder={label}
        spellCheck={false}
        autoComplete="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Escape' && value !== '') {
            e.preventDefault();
            onChange('');
          }
        }}
      />
      {active && (
        <span className="search-count" id={countId} role="status">
          {shown} of {total}
        </span>
      )}
    </div>
  );
}

/** Says that the oldest entries of a list were dropped to keep it within its limit. */
export function DroppedNotice({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p className="dropped" role="note">
      {text}
    </p>
  );
}
