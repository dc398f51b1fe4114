export interface PageWindow {
  numbers: number[];
  hasPrevious: boolean;
  hasNext: boolean;
}

/** Number of pages for `count` items, at least one. */
export function pageCount(count: number, perPage: number): number {
  return Math.max(1, Math.ceil(count / perPage));
}

/** The current page kept within 1..count. */
export function clampPage(page: number, count: number): number {
  return Math.min(Math.max(1, page), count);
}

/** The items of one page (pages count from 1). */
export function pageSlice<T>(items: readonly T[], page: number, perPage: number): readonly T[] {
  return items.slice((page - 1) * perPage, page * perPage);
}

/** Up to three consecutive page numbers around the current one. */
export function pageWindow(current: number, count: number): PageWindow {
  const first = Math.max(1, Math.min(current - 1, count - 2));
  const numbers: number[] = [];
  for (let i = 0; i < Math.min(3, count); i++) numbers.push(first + i);
  return { numbers, hasPrevious: current > 1, hasNext: current < count };
}
