import { describe, expect, it } from 'vitest';
import { timeLabel } from './time';

describe('time label', () => {
  it('shows "0" as the local time of the epoch', () => {
    const label = timeLabel('0');
    expect(label.dateTime).toBe('1970-01-01T00:00:00.000Z');
    const local = new Intl.DateTimeFormat(undefined, {
      year: 'numeric',
      month: 'short',
      day: '2-digit',
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      fractionalSecondDigits: 3,
    }).format(new Date(0));
    expect(label.text).toBe(local);
    expect(label.text).toMatch(/1970|1969/); // west of UTC the epoch is still 1969
  });

  it.each(['soon', '1e400', '99999999999999999999'])('shows %j as it is', (at) => {
    expect(timeLabel(at)).toEqual({ text: at, dateTime: at });
  });
});
