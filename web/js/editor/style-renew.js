// The engine's style resolver keeps something of every editor view it has styled: some
// 0.2 MiB for each file a pane is switched to, which neither the script heap's collections nor
// the engine's lighter memory release give back, for as long as the resolver lives. Any change
// to the page's style sheets makes the resolver anew. So after every RENEW_EVERY views this
// changes the text of a style sheet of its own, whose one rule matches no element; the engine
// makes its resolver anew in the next style pass. The change waits a moment after the view
// that counts, so it never falls in the frame that builds and shows a view.

/** How many views a pane builds between two renewals of the engine's style resolver. */
export const RENEW_EVERY = 10;
/** How long after the counting view the sheet changes. */
export const RENEW_DELAY_MS = 1000;

/**
 * A counter of the views the editor builds, for one document. `viewBuilt()` is called after a
 * pane is switched to another model; every RENEW_EVERY calls the sheet's text is set to change
 * RENEW_DELAY_MS later, to a text the engine has not seen last (the same text again would
 * change nothing). `schedule(fn, ms)` is the page's setTimeout.
 */
export function styleRenewal(doc, schedule = (fn, ms) => setTimeout(fn, ms)) {
  let built = 0;
  let turn = 0;
  let sheet = null;
  let pending = false;
  const renew = () => {
    pending = false;
    if (!sheet) {
      sheet = doc.createElement('style');
      sheet.id = 'style-renewal';
      doc.head.append(sheet);
    }
    turn = 1 - turn;
    sheet.textContent = `vermole-style-renewal-${turn} { color: inherit; }`;
  };
  return {
    viewBuilt() {
      built += 1;
      if (built < RENEW_EVERY) return;
      built = 0;
      if (pending) return;
      pending = true;
      schedule(renew, RENEW_DELAY_MS);
    },
  };
}
