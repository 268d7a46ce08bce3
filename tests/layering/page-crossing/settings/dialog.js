// The settings may use the editor; with the editor's import above this closes a circle.
import { open } from '../editor/reaches-up.js';
import { fillSteps } from '../steps.js';

fillSteps({ neverFiled: () => {} });
export const dialog = () => open;
