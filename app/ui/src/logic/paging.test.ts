import { describe, expect, it } from 'vitest';
import { clampPage, pageCount, pageSlice, pageWindow } from './paging';

describe('paging', () => {
  it('splits nine groups into two pages with one on the second', () => {
    const groups = Array.from({ length: 9 }, (_, i) => i);
    expect(pageCount(groups.length, 8)).toBe(2);
    expect(pageSlice(groups, 2, 8)).toEqual([8]);
    expect(pageWindow(2, 2).numbers).toEqual([1, 2]);
  });

  it('has one page when there is nothing to show', () => {
    expect(pageCount(0, 8)).toBe(1);
    expect(clampPage(3, 1)).toBe(1);
  });

  it.each([
    // current, count, numbers, previous, next
    [1, 1, [1], false, false],
    [1, 5, [1, 2, 3], false, true],
    [2, 5, [1, 2, 3], true, true],
    [3, 5, [2, 3, 4], true, true],
    [5, 5, [3, 4, 5], true, false],
    [4, 5, [3, 4, 5], true, true],
    [2, 3, [1, 2, 3], true, true],
  ])('page %i of %i shows %j', (current, count, numbers, hasPrevious, hasNext) => {
    expect(pageWindow(current, count)).toEqual({ numbers, hasPrevious, hasNext });
  });
});
