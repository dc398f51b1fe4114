// Shared by the tests' factories and the stand-in core of e2e/mock-server.mjs (plain JavaScript,
// so that Node runs it without a build step).

/** Every optional field of a monitor entry, null: a note that names no address or record. */
export const NO_MONITOR_FIELDS = Object.freeze({
  direction: null,
  protocol: null,
  record: null,
  local: null,
  remote: null,
  encrypted: null,
  headerBytes: null,
  payloadBytes: null,
  wireBytes: null,
  topic: null,
  sequence: null,
  requestId: null,
});
