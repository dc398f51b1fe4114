import type { MonitorEntry } from '../types';

export declare const NO_MONITOR_FIELDS: { readonly [K in Exclude<keyof MonitorEntry, 'at' | 'category' | 'detail'>]: null };
