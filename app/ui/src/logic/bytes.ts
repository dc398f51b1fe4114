/**
 * Decodes URL-safe Base64 with or without padding. Returns null for text that is not Base64,
 * so that one damaged payload cannot break a view.
 */
export function decodeBase64Url(text: string): Uint8Array | null {
  let standard = text.replace(/-/g, '+').replace(/_/g, '/');
  while (standard.length % 4 !== 0) standard += '=';
  let binary: string;
  try {
    binary = atob(standard);
  } catch {
    return null;
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

const utf8 = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

/** UTF-8 text of the bytes; invalid sequences become U+FFFD. */
export function bytesToText(bytes: Uint8Array): string {
  return utf8.decode(bytes);
}

/** Two lower-case hex digits per byte, separated by single spaces. */
export function bytesToHex(bytes: Uint8Array): string {
  let out = '';
  for (let i = 0; i < bytes.length; i++) {
    if (i > 0) out += ' ';
    out += (bytes[i] as number).toString(16).padStart(2, '0');
  }
  return out;
}

/** "512 B", "4.9 KiB", "12 KiB", "1.5 MiB"; nothing for null. */
export function byteLabel(n: number | null | undefined): string | null {
  if (n === null || n === undefined) return null;
  if (n < 1024) return `${n} B`;
  if (n < 1048576) return `${(n / 1024).toFixed(n < 10240 ? 1 : 0)} KiB`;
  return `${(n / 1048576).toFixed(1)} MiB`;
}
