// The settings may use the editor; with the editor's import above this closes a circle.
import { open } from '../editor/reaches-up.js';

export const dialog = () => open;
