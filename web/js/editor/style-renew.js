// The engine's style resolver keeps something of every editor view it has styled: some
// 0.2 MiB for each file a pane is switched to, which neither the script heap's collections nor
// the engine's lighter memory release give back, for as long as the resolver lives. Any change
// to the page's style sheets makes the resolver anew. So after every RENEW_EVERY views this
// changes the text of a style sheet of its own, whose one rule matches no element; the engine
// makes its resolver anew in the next style pass, the one that styles the new view anyway.

/** How many views a pane builds between two renewals of the engine's style resolver. */
export const RENEW_EVERY = 10;

/**
 * A counter of the views the editor builds, for one document. `viewBuilt()` is called after a
 * pane is switched to another model; every RENEW_EVERY calls the sheet's text changes, to one
 * the engine has not seen last (the same text again would change nothing).
 */
export function styleRenewal(doc) {
  let built = 0;
  let turn = 0;
  let sheet = null;
  return {
    viewBuilt() {
      built += 1;
      if (built < RENEW_EVERY) return;
      built = 0;
      if (!sheet) {
        sheet = doc.createElement('style');
        sheet.id = 'style-renewal';
        doc.head.append(sheet);
      }
      turn = 1 - turn;
      sheet.textContent = `vermole-style-renewal-${turn} { color: inherit; }`;
    },
  };
}
