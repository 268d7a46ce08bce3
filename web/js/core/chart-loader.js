// Chart.js draws only the learning statistics, so it loads when they are first shown, not at
// start-up (its classic script would otherwise be parsed before the page's own).

const CHART_SRC = '/lib/chart.umd.min.js';

let loading = null;

/** Answers the `Chart` constructor, loading Chart.js on the first call. */
export function loadChart({ win = globalThis, doc = globalThis.document } = {}) {
  if (win.Chart) return Promise.resolve(win.Chart);
  if (loading) return loading;
  loading = new Promise((resolve, reject) => {
    const script = doc.createElement('script');
    script.src = CHART_SRC;
    script.onload = () => {
      if (win.Chart) resolve(win.Chart); else reject(new Error('Chart.js did not load'));
    };
    script.onerror = () => reject(new Error(`could not load ${CHART_SRC}`));
    doc.head.appendChild(script);
  });
  loading.catch(() => {
    loading = null;
  });
  return loading;
}
