import { memo, useId } from 'react';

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
      <SearchInput label={label} value={value} onChange={onChange} countId={active ? countId : undefined} />
      {active && (
        <span className="search-count" id={countId} role="status">
          {shown} of {total}
        </span>
      )}
    </div>
  );
}

// The count changes with every refresh, the field only when typed in: it is left alone meanwhile
// (an input's every render sets its attributes again).
const SearchInput = memo(function SearchInput({
  label,
  value,
  onChange,
  countId,
}: Omit<Props, 'shown' | 'total'> & { countId: string | undefined }) {
  return (
    <input
      type="search"
      className="search-input"
      aria-label={label}
      aria-describedby={countId}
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
  );
});

/** Says that the oldest entries of a list were dropped to keep it within its limit. */
export function DroppedNotice({ text }: { text: string | null }) {
  if (text === null) return null;
  return (
    <p className="dropped" role="note">
      {text}
    </p>
  );
}
