// @vitest-environment jsdom
import { fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { event } from '../test/factories';
import { NO_TRAFFIC } from '../logic/traffic';
import { EventsTab } from './EventsTab';

const noop = () => {};

describe('event list', () => {
  it('shows the empty state of a filter while the counters still count every event', () => {
    render(<EventsTab events={[event({ kind: 'message' }), event({ kind: 'message', topic: 'x' })]} onClear={noop} />);
    fireEvent.click(screen.getByRole('button', { name: /^Published/ }));
    expect(screen.getByText('No published events yet')).toBeTruthy();
    expect(screen.getByText('Choose another filter or generate new protocol activity.')).toBeTruthy();
    const filters = screen.getByRole('group', { name: 'Filter protocol events' });
    expect(within(filters).getAllByRole('button').map((b) => [b.textContent, b.getAttribute('aria-pressed')])).toEqual([
      ['All events 2', 'false'],
      ['Subscribed 2', 'false'],
      ['Published 0', 'true'],
    ]);
  });

  it('pages nine groups as eight and one', () => {
    const events = Array.from({ length: 9 }, (_, i) => event({ topic: `t/${i}`, at: String(1000 - i) }));
    render(<EventsTab events={events} onClear={noop} />);
    expect(screen.getByText('9 grouped entries')).toBeTruthy();
    expect(screen.getAllByRole('listitem')).toHaveLength(8);
    const nav = screen.getByRole('navigation', { name: 'ZORV event group pages' });
    expect(within(nav).getByRole('button', { name: '← Previous' }).hasAttribute('disabled')).toBe(true);
    fireEvent.click(within(nav).getByRole('button', { name: 'Page 2' }));
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
    const cards = screen.getAllByRole('listitem');
    expect(cards).toHaveLength(1);
    expect(cards[0]!.textContent).toContain('t/8');
    expect(within(nav).getAllByRole('button', { name: /^Page/ }).map((b) => b.textContent)).toEqual(['1', '2']);
    expect(within(nav).getByRole('button', { name: 'Next →' }).hasAttribute('disabled')).toBe(true);
  });

  it('describes a group on its card', () => {
    render(
      <EventsTab
        events={[
          event({ at: '3000', kind: 'connected', topic: null, clientId: null }),
          event({ at: '2000', kind: 'published', payloadBase64: 'aGk' }),
          event({ at: '1000', kind: 'message', payloadBase64: 'IQ' }),
        ]}
        onClear={noop}
      />,
    );
    // Card text with the (locale-dependent) time label replaced.
    const cards = () =>
      screen.getAllByRole('listitem').map((li) => {
        const copy = li.cloneNode(true) as HTMLElement;
        copy.querySelector('time')!.textContent = 'TIME';
        return copy.textContent;
      });
    expect(cards()).toEqual([
      'Topic Session activity Client ID Unknown User alice connected 1 events 0 data pieces TIME→',
      'Topic a/b Client ID client-1 User alice published message 2 events 2 data pieces TIME→',
    ]);
    fireEvent.click(screen.getByRole('button', { name: /^Published/ }));
    expect(cards()).toEqual(['Topic a/b Client ID client-1 User alice published message 1 published events 2 data pieces TIME→']);
  });
});

describe('group view', () => {
  const events = [
    event({ at: '2000', kind: 'published', payloadBase64: 'IQ', sequence: 4 }), // "!"
    event({ at: '1000', kind: 'message', payloadBase64: 'aGk', sequence: 9 }), // "hi"
  ];

  function openGroup() {
    const view = render(<EventsTab events={events} onClear={noop} />);
    fireEvent.click(screen.getByRole('button', { name: /a\/b/ }));
    return view;
  }

  it('marks exactly the characters of a piece in both modes', () => {
    openGroup();
    expect(screen.getByRole('heading', { name: 'a/b' })).toBeTruthy();
    const area = () => screen.getByRole('textbox') as HTMLTextAreaElement;
    expect(area().getAttribute('aria-label')).toBe('Appended topic payload in text mode');
    expect(area().value).toBe('hi!');

    const boundary = (name: RegExp) => screen.getByRole('button', { name });
    expect(boundary(/^Received/).textContent).toMatch(/^Received 2 bytes .* Sequence 9 · characters 0–2$/);
    fireEvent.click(boundary(/^Sent/));
    expect([area().selectionStart, area().selectionEnd]).toEqual([2, 3]);
    expect(document.activeElement).toBe(area());
    expect(boundary(/^Sent/).getAttribute('aria-pressed')).toBe('true');

    fireEvent.click(screen.getByRole('button', { name: 'Hex' }));
    expect(area().value).toBe('68 69 21');
    expect(area().getAttribute('aria-label')).toBe('Appended topic payload in hex mode');
    expect(boundary(/^Sent/).getAttribute('aria-pressed')).toBe('false');
    expect(boundary(/^Sent/).textContent).toMatch(/^Sent 1 byte .* Sequence 4 · characters 6–8$/);
    fireEvent.click(boundary(/^Received/));
    expect([area().selectionStart, area().selectionEnd]).toEqual([0, 5]);
  });

  it('returns to the empty list when the events are cleared', () => {
    const view = openGroup();
    view.rerender(<EventsTab events={[]} onClear={noop} />);
    expect(screen.getByText('No protocol events yet')).toBeTruthy();
    view.rerender(<EventsTab events={events} onClear={noop} />);
    expect(screen.queryByRole('heading', { name: 'a/b' })).toBeNull();
  });

  it('pages the timeline by fifteen and lowers the page when the group shrinks', () => {
    const many = Array.from({ length: 31 }, (_, i) => event({ at: String(5000 - i), detail: `d${i}` }));
    const view = render(<EventsTab events={many} onClear={noop} />);
    fireEvent.click(screen.getByRole('button', { name: /a\/b/ }));
    const nav = screen.getByRole('navigation', { name: 'Topic timeline pages' });
    fireEvent.click(within(nav).getByRole('button', { name: 'Page 3' }));
    expect(screen.getByText('Page 3 of 3')).toBeTruthy();
    view.rerender(<EventsTab events={many.slice(0, 20)} onClear={noop} />);
    expect(screen.getByText('Page 2 of 2')).toBeTruthy();
    view.rerender(<EventsTab events={many.slice(0, 3)} onClear={noop} />);
    expect(screen.queryByRole('navigation', { name: 'Topic timeline pages' })).toBeNull();
    expect(screen.getByText('This topic group has no captured payload data.')).toBeTruthy();
  });
});

describe('search and the list limit', () => {
  const events = [
    event({ kind: 'published', topic: 'plant/boiler', at: '3000' }),
    event({ kind: 'message', topic: 'plant/boiler', at: '2000' }),
    event({ kind: 'message', topic: 'orders/new', at: '1000' }),
  ];

  it('combines the search with the kind filter, says how many match and clears with Escape', () => {
    render(<EventsTab events={events} onClear={noop} />);
    const search = screen.getByRole('searchbox', { name: 'Search events' });
    expect(screen.queryByText(/ of 3$/)).toBeNull();
    fireEvent.change(search, { target: { value: 'BOILER' } });
    expect(screen.getByText('2 of 3')).toBeTruthy();
    expect(screen.getByText('1 grouped entry')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^Published/ }));
    expect(screen.getByText('1 grouped entry')).toBeTruthy();
    fireEvent.change(search, { target: { value: 'orders' } });
    expect(screen.getByText('1 of 3')).toBeTruthy();
    expect(screen.getByText('No events match “orders”')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: /^All events/ }));
    expect(screen.getByText('1 grouped entry')).toBeTruthy();
    fireEvent.keyDown(search, { key: 'Escape' });
    expect((search as HTMLInputElement).value).toBe('');
    expect(screen.getByText('2 grouped entries')).toBeTruthy();
    expect(screen.queryByText(/ of 3$/)).toBeNull();
  });

  it('opens a group with all of its events while a search narrows the list, and again after a search that matches all', () => {
    const payload = (text: string) => btoa(text).replace(/=+$/, '');
    const group = [
      event({ kind: 'message', topic: 'plant/boiler', at: '5000', payloadBase64: payload('hot') }),
      event({ kind: 'message', topic: 'plant/boiler', at: '4000', payloadBase64: payload('cold') }),
    ];
    render(<EventsTab events={[...group, ...events]} onClear={noop} />);
    for (const [query, count] of [
      ['hot', '1 of 5'],
      ['', null],
      ['e', '5 of 5'],
    ] as const) {
      // The list (and its search field) is drawn anew on the way back from a group.
      fireEvent.change(screen.getByRole('searchbox', { name: 'Search events' }), { target: { value: query } });
      if (count !== null) expect(screen.getByText(count)).toBeTruthy();
      expect(screen.getByText(query === 'hot' ? '1 grouped entry' : '2 grouped entries')).toBeTruthy();
      fireEvent.click(screen.getAllByRole('button', { name: /plant\/boiler/ })[0]!);
      expect(screen.getByRole('heading', { name: 'plant/boiler' })).toBeTruthy();
      expect(screen.getByText('4 events')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: '← Event groups' }));
    }
  });

  it('says how many older events the list dropped', () => {
    const { rerender } = render(<EventsTab events={events} dropped={0} onClear={noop} />);
    expect(screen.queryByRole('note')).toBeNull();
    rerender(<EventsTab events={events} dropped={17} onClear={noop} />);
    expect(screen.getByRole('note').textContent).toBe('17 older events are no longer shown (the list keeps the newest 250)');
  });

  it('describes the traffic strip in words', () => {
    render(<EventsTab events={events} onClear={noop} />);
    const strip = screen.getByRole('region', { name: 'Traffic' });
    expect(strip.textContent).toContain('Last two minutes: 0 messages received');
    expect(strip.querySelector('svg.spark')).toBeTruthy();
  });

  it('on a refresh keeps the search field and the ping dots that are still shown', () => {
    const trip = (at: number) => ({ protocol: 'tcp' as const, ms: at % 100, at });
    const traffic = (ats: number[]) => ({ ...NO_TRAFFIC, roundTrips: ats.map(trip) });
    const { rerender } = render(<EventsTab events={events} traffic={traffic([101, 102, 103, 104])} onClear={noop} />);
    fireEvent.change(screen.getByRole('searchbox', { name: 'Search events' }), { target: { value: 'boiler' } });
    const dots = () => [...screen.getByRole('region', { name: 'Traffic' }).querySelectorAll('.ping-dot')];
    const before = dots();
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(screen.getByRole('searchbox', { name: 'Search events' }), { attributes: true });

    const newer = [event({ kind: 'message', topic: 'plant/boiler', at: '4000' }), ...events];
    rerender(<EventsTab events={newer} traffic={traffic([102, 103, 104, 105])} onClear={noop} />);
    changes.push(...observer.takeRecords());
    observer.disconnect();

    expect(screen.getByText('3 of 4')).toBeTruthy();
    expect(changes).toEqual([]);
    expect(dots().map((d) => d.textContent)).toEqual(['2 ms', '3 ms', '4 ms', '5 ms']);
    expect(dots().slice(0, 3)).toEqual(before.slice(1));
  });
});
