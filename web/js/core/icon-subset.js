// The icons of the cut icon face. The build writes the real list into the embedded page; in
// the sources (and the page tests) null stands for the whole font.
export const SUBSET_ICONS = null;
