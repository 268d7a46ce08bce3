// The operating system, as the shell publishes it to the page at document start.
const info = () => globalThis.__VERMOLE_OS__ ?? {};

/** "linux", "windows" or "macos". */
export const platform = () => info().platform ?? 'linux';
export const family = () => info().family ?? 'unix';
export const version = () => info().version ?? '';
export const arch = () => info().arch ?? '';
export const eol = () => info().eol ?? '\n';
export const exeExtension = () => info().exeExtension ?? '';
