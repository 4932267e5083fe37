// Setting the page's wall clock, as a user (or NTP) setting the system time
// would: every later `Date` of the page reads `ms` off the real time, while
// the page's monotonic clock (performance.now) and its timers run on.
export function stepPageWallClock(session, ms) {
  return session.exec(
    `const step = arguments[0];
     const Real = window.__realDate ?? Date;
     window.__realDate = Real;
     window.__wallStep = (window.__wallStep ?? 0) + step;
     function Stepped(...args) {
       if (!new.target) return new Stepped().toString();
       return args.length === 0 ? new Real(Real.now() + window.__wallStep) : new Real(...args);
     }
     Stepped.now = () => Real.now() + window.__wallStep;
     Stepped.parse = Real.parse;
     Stepped.UTC = Real.UTC;
     Stepped.prototype = Real.prototype;
     window.Date = Stepped;
     return Date.now() - Real.now();`,
    [ms],
  );
}
