// The agent usage summary that the activity popover shows, refreshed in the background
// by the main layout: at mount, every 5 minutes and whenever the window gains focus.
import { create } from 'zustand';
import { agentUsage, planUsage } from '../bridge/commands';
import { hostCaps } from '../bridge/host';

export const USAGE_REFRESH_MS = 5 * 60 * 1000;

interface UsageState {
  usage: unknown;
  plan: unknown;
  refresh(): Promise<void>;
}

// Local midnight today and local midnight six days before: the week the popover counts is
// the last seven days, today included. Days are counted on the calendar, so a change of the
// clocks inside the week does not shift the start by an hour.
export function usageWindows(now: Date): { todayStartMs: number; weekStartMs: number } {
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const week = new Date(today.getFullYear(), today.getMonth(), today.getDate() - 6);
  return { todayStartMs: today.getTime(), weekStartMs: week.getTime() };
}

let loading = 0;

export const useUsageStore = create<UsageState>()((set) => ({
  usage: null,
  plan: null,
  async refresh() {
    if (!hostCaps.desktop) return;
    const mine = ++loading;
    const [usage, plan] = await Promise.all([agentUsage(usageWindows(new Date())).catch(() => null), planUsage().catch(() => null)]);
    // Only the newest load is used.
    if (mine === loading) set({ usage, plan });
  },
}));
