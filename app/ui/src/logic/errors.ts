/** The text shown for any failure: strings as they are, errors by message, anything else as JSON. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  try {
    const json = JSON.stringify(error, null, 2);
    if (json !== undefined) return json;
  } catch {
    // fall through to plain conversion (cycles, BigInt)
  }
  return String(error);
}

const LOSS_PHRASES = [
  'no active zorv session',
  'request timed out',
  'reader stopped',
  'connection reset',
  'connection aborted',
  'connection refused',
  'broken pipe',
  'unexpected eof',
  'connection ended',
  'not connected',
  'network is unreachable',
];

/** True when a failure means the session is gone (as opposed to, say, a Broker rejection). */
export function isConnectionLoss(error: unknown): boolean {
  const text = errorText(error).toLowerCase();
  return LOSS_PHRASES.some((phrase) => text.includes(phrase));
}
