import { timeLabel } from '../logic/time';

export function TimeText({ at }: { at: string }) {
  const label = timeLabel(at);
  return <time dateTime={label.dateTime}>{label.text}</time>;
}
