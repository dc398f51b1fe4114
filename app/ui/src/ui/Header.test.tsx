// @vitest-environment jsdom
import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Header } from './Header';

const ISSUE = 'connection refused: Broker at 127.0.0.1:6688';

describe('status block', () => {
  it('shows the reason of the last failed reconnect on hover, keyboard focus and tap alike', () => {
    render(<Header phase="interrupted" title="Connection interrupted" line="Reconnect in 5s" tone="reconnecting" issue={ISSUE} />);
    const line = screen.getByRole('button', { name: 'Last attempt failed — hover for details' });
    const detail = document.getElementById(line.getAttribute('aria-describedby')!)!;
    expect(line.getAttribute('title')).toBe(ISSUE);
    expect(detail.textContent).toBe(ISSUE);
    expect(detail.hidden).toBe(true);

    fireEvent.focus(line);
    expect(detail.hidden).toBe(false);
    fireEvent.keyDown(line, { key: 'Escape' });
    expect(detail.hidden).toBe(true);
    fireEvent.blur(line);

    fireEvent.click(line); // a tap
    expect(detail.hidden).toBe(false);
    fireEvent.blur(line);
    expect(detail.hidden).toBe(true);
  });
});
