// The exercise detail's rules without the page: what a link click does, the hint button's
// steps, and the best score the detail shows.

/** The best score shown in the badge (the exercise's, else the local record's), or null. */
export function detailBestScore(exercise, local) {
  const best = exercise?.bestScore ?? local?.bestScore ?? null;
  return typeof best === 'number' && Number.isFinite(best) ? best : null;
}

/** The exercise's hints as a list of texts (anything that is not a list gives none). */
export function hintsOf(exercise) {
  const hints = exercise?.hints;
  return Array.isArray(hints) ? hints.map((h) => (h === null || h === undefined ? '' : String(h))) : [];
}

/** True when the exercise carries code (template or best) worth showing. */
export function hasCode(code) {
  return typeof code === 'string' && code !== '';
}

export const HIDE_HINTS_LABEL = 'ヒントを隠す';
export const hintLabel = (n) => `Hint ${n} を見る`;

/**
 * One press of the hint button. `state` is {total, shown, open}; the answer is the next state
 * with the button's `label`. Closed: open with the first hint. Open with hints left: one more.
 * All shown: close again, leaving the first one for the next pass.
 */
export function nextHintState({ total, shown, open }) {
  if (total <= 0) return { total, shown: 0, open: false, label: hintLabel(1) };
  if (!open) return { total, shown: 1, open: true, label: total > 1 ? hintLabel(2) : HIDE_HINTS_LABEL };
  if (shown < total) {
    const next = shown + 1;
    return { total, shown: next, open: true, label: next < total ? hintLabel(next + 1) : HIDE_HINTS_LABEL };
  }
  return { total, shown: 0, open: false, label: hintLabel(1) };
}

/**
 * What a click on a link of the detail does, from its address as written: 'browser' for an
 * http or https address (any case), 'mail' for mailto:, 'none' for everything else (relative
 * addresses would resolve inside the app, other schemes have nothing to open them).
 */
export function linkAction(href) {
  const address = String(href ?? '').trim();
  if (/^https?:\/\//i.test(address)) return 'browser';
  if (/^mailto:/i.test(address)) return 'mail';
  return 'none';
}

/** The best-code dialog's score line: "" without a score. */
export function bestScoreLine(score) {
  return typeof score === 'number' && Number.isFinite(score) ? `最高得点: ${score}点` : '';
}
