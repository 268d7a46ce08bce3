// The ground's UI kit reaching into an area.
export { open } from '../editor/reaches-up.js';
