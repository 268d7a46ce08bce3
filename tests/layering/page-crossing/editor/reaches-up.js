// The editor reaching up to the settings.
import { dialog } from '../settings/dialog.js';
import { declareSteps } from '../steps.js';

// One step nobody fills in; one with a fallback, which may stay unfilled.
export const up = declareSteps({ neverFilled: null, kept: () => 1 });
export const open = () => dialog();
