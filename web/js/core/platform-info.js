// What the shell tells the page about the platform and the app.
// The OS-information and app services are wired here once the shell offers them.

/** The platform's name ("linux", "windows", "macos"). */
export function platform() {
  return 'linux';
}

/** The app's version text. */
export async function appVersion() {
  throw 'app version service unavailable';
}
