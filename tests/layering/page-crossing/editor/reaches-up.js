// The editor reaching up to the settings.
import { dialog } from '../settings/dialog.js';

export const open = () => dialog();
