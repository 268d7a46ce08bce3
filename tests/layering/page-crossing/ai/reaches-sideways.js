// Two areas of one layer know nothing of each other.
import { history } from '../browser/history.js';

export const chat = history;
