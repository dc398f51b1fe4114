// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { note } from '../test/factories';
import { MonitorTab } from './MonitorTab';

/** The console's lines, with the (locale-dependent) time label replaced. */
const lines = () =>
  [...screen.getByRole('log').querySelectorAll('.console-line')].map((el) => el.textContent!.replace(/^\[[^\]]*\]/, '[time]'));

describe('monitor console', () => {
  it('prints a wire entry with every present field and the sizes', () => {
    const wire = note({
      category: 'transport',
      detail: 'sent PUBLISH record',
      direction: 'sent',
      protocol: 'tcp',
      record: 'PUBLISH',
      local: '127.0.0.1:50000',
      remote: 'broker:6688',
      encrypted: false,
      headerBytes: 40,
      payloadBytes: 12000,
      wireBytes: 12067,
      topic: 'a/b',
      sequence: 0,
      requestId: 'r1',
    });
    render(<MonitorTab monitor={[wire]} onClear={() => {}} />);
    expect(lines()).toEqual([
      '[time] category=transport direction=sent protocol=tcp record=PUBLISH encrypted=false — sent PUBLISH record ' +
        'local=127.0.0.1:50000 broker=broker:6688 topic=a/b sequence=0 request=r1 size=header 40 B · payload 12 KiB · wire 12 KiB',
    ]);
  });

  it('prints a note with only its time, category, detail and addresses', () => {
    const entries = [note({ category: 'command', detail: 'Disconnect requested' }), note({ category: 'connection', detail: 'UDP association bound', remote: 'h:1', direction: '' })];
    render(<MonitorTab monitor={entries} onClear={() => {}} />);
    expect(lines()).toEqual([
      '[time] category=command — Disconnect requested',
      '[time] category=connection — UDP association bound broker=h:1',
    ]);
  });

  it('prints long lists whole and in order', () => {
    const entries = Array.from({ length: 260 }, (_, i) => note({ detail: `n${i}` }));
    render(<MonitorTab monitor={entries} onClear={() => {}} />);
    expect(lines()).toEqual(entries.map((e) => `[time] category=command — ${e.detail}`));
  });

  it('follows refreshes that drop the oldest lines and append new ones', () => {
    // Ids as the store numbers them: growing along the list.
    const run = (from: number, to: number) =>
      Array.from({ length: to - from }, (_, i) => ({ ...note({ detail: `n${from + i}` }), id: from + i }));
    const { rerender } = render(<MonitorTab monitor={run(100, 164)} onClear={() => {}} />);
    for (const [from, to] of [
      [123, 187], // many lines each way
      [125, 190], // a few more appended than dropped
      [125, 190], // nothing new
      [192, 195], // a short list after a clear
      [193, 196], // one dropped and one appended: same length, same neighbourhood
    ] as const) {
      rerender(<MonitorTab monitor={run(from, to)} onClear={() => {}} />);
      const expected = run(from, to).map((e) => `[time] category=command — ${e.detail}`);
      expect(lines(), `${from}..${to}`).toEqual(expected);
    }
  });

  it('draws a line as the time, plain runs and highlighted fields', () => {
    const entry = note({ category: 'transport', detail: 'sent <PUBLISH> & more', record: 'PUBLISH', remote: 'h:1', encrypted: true, wireBytes: 5 });
    render(<MonitorTab monitor={[entry]} onClear={() => {}} />);
    const line = screen.getByRole('log').querySelector('.console-line')!;
    const time = line.querySelector('time')!;
    expect(time.getAttribute('datetime')).toBe('2023-11-14T22:13:20.000Z');
    expect(line.innerHTML.replace(time.outerHTML, '<time/>')).toBe(
      '[<time/>] <span class="f-name">category</span>=transport <span class="f-name">record</span>=' +
        '<span class="f-code">PUBLISH</span> <span class="f-name">encrypted</span>=true — sent &lt;PUBLISH&gt; &amp; more ' +
        '<span class="f-name">broker</span>=<span class="f-code">h:1</span> <span class="f-name">size</span>=wire 5 B',
    );
    // One node per run: the brackets, the time, and each plain run, name and value.
    expect([...line.childNodes].map((n) => (n.nodeType === Node.TEXT_NODE ? n.textContent : (n as Element).tagName))).toEqual([
      '[', 'TIME', ']', ' ', 'SPAN', '=transport ', 'SPAN', '=', 'SPAN', ' ', 'SPAN', '=true — sent <PUBLISH> & more ', 'SPAN', '=', 'SPAN', ' ', 'SPAN', '=wire 5 B',
    ]);
  });

  it('keeps the nodes of lines already drawn when a refresh drops and appends lines', () => {
    const run = (from: number, to: number) =>
      Array.from({ length: to - from }, (_, i) => ({ ...note({ detail: `n${from + i}` }), id: from + i }));
    const first = run(100, 180);
    const { rerender } = render(<MonitorTab monitor={first} onClear={() => {}} />);
    const nodeOf = (detail: string) =>
      [...screen.getByRole('log').querySelectorAll('.console-line')].find((el) => el.textContent!.endsWith(`— ${detail}`));
    const kept = ['n120', 'n149', 'n150', 'n179'].map(nodeOf);
    // The same entries (by id and object) after 20 dropped and 20 appended.
    rerender(<MonitorTab monitor={[...first.slice(20), ...run(180, 200)]} onClear={() => {}} />);
    expect(['n120', 'n149', 'n150', 'n179'].map(nodeOf)).toEqual(kept);
    expect(kept.every((el) => el!.isConnected)).toBe(true);
    expect(nodeOf('n119')).toBeUndefined();
  });

  it('says so when there is nothing yet and offers no clearing', () => {
    render(<MonitorTab monitor={[]} onClear={() => {}} />);
    expect(screen.getByRole('log').textContent).toBe(
      'No monitor records yet. Connect to a Broker or run a client command to start the trace.',
    );
    expect(screen.getByRole('button', { name: 'Clear monitor' }).hasAttribute('disabled')).toBe(true);
  });
});

describe('monitor search and the list limit', () => {
  it('shows only the matching lines with their count, clears with Escape, and notes dropped lines', () => {
    const monitor = [note({ detail: 'Connect requested for h:1' }), note({ detail: 'Disconnect requested' })];
    render(<MonitorTab monitor={monitor} dropped={3} onClear={() => {}} />);
    expect(screen.getByRole('note').textContent).toBe(
      '3 older monitor lines are no longer shown (the list keeps the newest 1000)',
    );
    const search = screen.getByRole('searchbox', { name: 'Search monitor' });
    fireEvent.change(search, { target: { value: 'disconnect' } });
    expect(lines()).toEqual(['[time] category=command — Disconnect requested']);
    expect(screen.getByText('1 of 2')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'absent' } });
    expect(lines()).toEqual(['No monitor line matches “absent”.']);
    fireEvent.keyDown(search, { key: 'Escape' });
    expect(lines()).toHaveLength(2);
  });
});
