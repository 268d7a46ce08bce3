// The page's shipped faces that start-up does not need. Each is one file, loaded whole; loaded at
// idle after start-up, they are there before a dialog or bold output first asks for them, so no
// text waits (or shows as boxes, on a machine without Japanese fonts) when it first appears.
export const IDLE_FACES = Object.freeze([
  '500 13px "Noto Sans JP"',
  '700 13px "Noto Sans JP"',
  '700 13px "HackGen Console"',
]);

/** Loads `IDLE_FACES` once the page is idle; a face that fails to load is only logged. */
export function preloadFontsWhenIdle({ fonts = globalThis.document?.fonts, idle = globalThis.requestIdleCallback, log = console } = {}) {
  if (!fonts) return Promise.resolve([]);
  const later = idle ?? ((fn) => setTimeout(fn, 0));
  return new Promise((resolve) => {
    later(() => {
      resolve(Promise.all(IDLE_FACES.map((face) => fonts.load(face).catch((e) => {
        log.warn(`Failed to load ${face}:`, e);
        return [];
      }))));
    });
  });
}
