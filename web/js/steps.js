// The one way a lower area of the page reaches a higher one. The lower module declares the steps
// it needs, by name, with what each does while nobody fills it in; the higher area fills them in
// when it starts. The names are one namespace for the whole page, so one fill serves every area
// that declared the name (the session's `saveSession` serves the editor, the explorer and the
// browser alike).
//
// A step nobody filled in runs its fallback, or does nothing. A step that throws or rejects is
// logged once, here, and answers undefined: a failing area never stops the one that asked.

const filled = new Map();

/**
 * Runs `fn` with `args` for the step `name`: its answer, or undefined (and one warning) when it
 * throws; a promise it returns resolves to undefined instead of rejecting.
 */
export function runGuarded(name, fn, args = []) {
  if (typeof fn !== 'function') return undefined;
  try {
    const result = fn(...args);
    if (result && typeof result.then === 'function') {
      return result.then(undefined, (e) => {
        console.warn(`${name} failed:`, e);
        return undefined;
      });
    }
    return result;
  } catch (e) {
    console.warn(`${name} failed:`, e);
    return undefined;
  }
}

/**
 * The steps a module needs of the areas above it: { name: fallback or null }. Answers an object
 * with one function per name that runs the filled-in step, looked up at each call.
 */
export function declareSteps(fallbacks) {
  const steps = {};
  for (const [name, fallback] of Object.entries(fallbacks)) {
    steps[name] = (...args) => runGuarded(name, filled.get(name) ?? fallback, args);
  }
  return Object.freeze(steps);
}

/** Fills in steps by name: { name: fn }; a value that is not a function empties the step again. */
export function fillSteps(fns) {
  for (const [name, fn] of Object.entries(fns ?? {})) {
    if (typeof fn === 'function') filled.set(name, fn);
    else filled.delete(name);
  }
}

/** Runs `owner[name]` guarded as a step, looked up now (a module's export that may not exist yet). */
export function callOn(owner, name, ...args) {
  return runGuarded(name, owner?.[name], args);
}
