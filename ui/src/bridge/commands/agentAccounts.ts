// Agent accounts and usage accounting: the usage summary of the activity popover.
import { call } from '../call';

// The start of today and of this week, in milliseconds, that the usage summary counts from.
export interface UsageWindows {
  todayStartMs: number;
  weekStartMs: number;
}
export const agentUsage = (windows: UsageWindows) =>
  call<unknown>('agent_usage', { todayStartMs: windows.todayStartMs, weekStartMs: windows.weekStartMs });
export const planUsage = () => call<unknown>('plan_usage');
