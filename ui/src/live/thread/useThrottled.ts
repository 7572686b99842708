// A value that follows its source at most once per interval, always ending on the latest
// one; an interval of 0 follows it at once. A streamed reply whose growing part is costly to
// read again is drawn at most every 90 ms instead of per delta.
import { useEffect, useRef, useState } from 'react';
import { stepWithDrawing } from '../../base/motion';

export function useThrottled<T>(value: T, ms: number): T {
  const [shown, setShown] = useState(value);
  const last = useRef(0);
  const latest = useRef(value);
  latest.current = value;
  // Whether `shown` follows the source: not while the interval is 0, when the source is
  // returned as it is.
  const following = useRef(ms > 0);
  useEffect(() => {
    if (ms <= 0) {
      following.current = false;
      return;
    }
    const wait = following.current ? last.current + ms - Date.now() : 0;
    following.current = true;
    if (wait <= 0) {
      last.current = Date.now();
      setShown(value);
      return;
    }
    const timer = setTimeout(() => {
      last.current = Date.now();
      setShown(latest.current);
    }, wait);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return ms > 0 && following.current ? shown : value;
}

// The current time, refreshed every second while `on` (with the page's next drawing while a
// reply streams).
export function useNow(on: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) return;
    const tick = () => setNow(Date.now());
    const timer = setInterval(() => stepWithDrawing(tick), 1000);
    return () => clearInterval(timer);
  }, [on]);
  return now;
}
