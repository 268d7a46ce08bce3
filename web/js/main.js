// Page entry.
import { invoke } from './bridge.js';

invoke('get_settings_path').then(
  (path) => { document.getElementById('app').dataset.settingsPath = path; },
  (err) => console.warn('Failed to read the settings path:', err),
);
