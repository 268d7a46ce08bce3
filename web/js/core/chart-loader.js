// Chart.js draws only the learning statistics, so it loads when they are first shown, not at
// start-up (its classic script would otherwise be parsed before the page's own).

const CHART_SRC = '/lib/chart.umd.min.js';

let loading = null;

/** Answers the `Chart` constructor, loading Chart.js on the first call. */
export function loadChart({ win = globalThis, doc = globalThis.document } = {}) {
  if (win.Chart) return Promise.resolve(win.Chart);
  if (loading) return loading;
  loading = new Promise((resolve, reject) => {
    // Chart.js's UMD build registers itself as an anonymous AMD module when it sees the AMD
    // loader (Monaco's is on the page) and then never sets `Chart`: the loader is hidden from
    // it until it has run.
    const amd = typeof win.define === 'function' ? win.define : null;
    const hidden = amd && Object.hasOwn(amd, 'amd') ? amd.amd : undefined;
    if (hidden !== undefined) delete amd.amd;
    const restore = () => {
      if (hidden !== undefined && !Object.hasOwn(amd, 'amd')) amd.amd = hidden;
    };
    const script = doc.createElement('script');
    script.src = CHART_SRC;
    script.onload = () => {
      restore();
      if (win.Chart) resolve(win.Chart); else reject(new Error('Chart.js did not load'));
    };
    script.onerror = () => {
      restore();
      reject(new Error(`could not load ${CHART_SRC}`));
    };
    doc.head.appendChild(script);
  });
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
