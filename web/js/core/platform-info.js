// What the shell tells the page about the platform and the app.
export { platform } from '../shell/os.js';
export { getVersion as appVersion } from '../shell/app.js';
