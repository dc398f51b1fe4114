import { describe, expect, it } from 'vitest';
import { byteLabel, bytesToHex, decodeBase64Url } from './bytes';

describe('base64url', () => {
  it('decodes without padding', () => {
    expect(Array.from(decodeBase64Url('aGk')!)).toEqual([0x68, 0x69]);
  });

  it('decodes the URL-safe alphabet', () => {
    expect(bytesToHex(decodeBase64Url('-_8')!)).toBe('fb ff');
    expect(decodeBase64Url('')!.length).toBe(0);
  });

  it.each(['a', 'a$b=', 'aGk=='])('refuses %j', (text) => {
    expect(decodeBase64Url(text)).toBeNull();
  });
});

describe('byte-size label', () => {
  it.each([
    [null, null],
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KiB'],
    [5000, '4.9 KiB'],
    [10240, '10 KiB'],
    [12000, '12 KiB'],
    [12067, '12 KiB'],
    [1048575, '1024 KiB'],
    [1048576, '1.0 MiB'],
    [1572864, '1.5 MiB'],
  ])('%j gives %j', (n, label) => {
    expect(byteLabel(n)).toBe(label);
  });
});
