// Key events as the page's fields read them.

/**
 * True for a key press that belongs to an input method's composition: the Enter that picks a
 * kana-kanji conversion, say. Such a key is the input method's, never a field's confirm; some
 * engines send it with only the legacy key code 229.
 */
export function isComposingKey(event) {
  return Boolean(event?.isComposing) || event?.keyCode === 229;
}
