// Icons named by the backend (a profile's preset icon, the icons a profile may choose) can be
// any icon of Material Symbols, while the page's icon face holds only the icons the page itself
// uses. A name the face lacks is drawn with the whole font, a face loaded on its first use.
import { SUBSET_ICONS } from './icon-subset.js';

export const ICON_CLASS = 'material-symbols-outlined';
export const ALL_ICONS_CLASS = 'material-symbols-all';

/** The class list of a glyph element drawing the icon `name`, with `extra` classes after it. */
export function iconClass(name, extra = '', subset = SUBSET_ICONS) {
  const classes = [ICON_CLASS];
  if (subset && !subset.includes(String(name))) classes.push(ALL_ICONS_CLASS);
  if (extra) classes.push(extra);
  return classes.join(' ');
}
