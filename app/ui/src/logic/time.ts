export interface TimeLabel {
  /** What the user reads: local date and time with milliseconds. */
  text: string;
  /** The machine-readable value for a <time> element: ISO 8601 in UTC. */
  dateTime: string;
}

const format = new Intl.DateTimeFormat(undefined, {
  year: 'numeric',
  month: 'short',
  day: '2-digit',
  hour: '2-digit',
  minute: '2-digit',
  second: '2-digit',
  fractionalSecondDigits: 3,
});

/** Label of an `at` value (milliseconds since the epoch as decimal text). */
export function timeLabel(at: string): TimeLabel {
  const ms = Number(at);
  const date = new Date(ms);
  // Also guards values beyond the range of Date, which would make toISOString throw.
  if (!Number.isFinite(ms) || Number.isNaN(date.getTime())) return { text: at, dateTime: at };
  return { text: format.format(date), dateTime: date.toISOString() };
}

/** Numeric `at` for ordering; text that is not a number sorts as the epoch. */
export function atValue(at: string): number {
  const ms = Number(at);
  return Number.isFinite(ms) ? ms : 0;
}
