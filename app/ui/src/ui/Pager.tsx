import { pageWindow } from '../logic/paging';

interface PagerProps {
  label: string;
  current: number;
  count: number;
  onChange: (page: number) => void;
}

/** "← Previous", up to three page numbers, "Next →". */
export function Pager({ label, current, count, onChange }: PagerProps) {
  const pages = pageWindow(current, count);
  return (
    <nav className="pager" aria-label={label}>
      <button type="button" className="btn btn-quiet" disabled={!pages.hasPrevious} onClick={() => onChange(current - 1)}>
        ← Previous
      </button>
      <span className="pager-numbers">
        {pages.numbers.map((n) => (
          <button
            key={n}
            type="button"
            className={n === current ? 'btn btn-page is-current' : 'btn btn-page'}
            aria-current={n === current ? 'page' : undefined}
            aria-label={`Page ${n}`}
            onClick={() => onChange(n)}
          >
            {n}
          </button>
        ))}
      </span>
      <button type="button" className="btn btn-quiet" disabled={!pages.hasNext} onClick={() => onChange(current + 1)}>
        Next →
      </button>
    </nav>
  );
}
