// What the app says about itself.
import { shellCall } from '../bridge.js';

export const getVersion = () => shellCall('app', 'version');
export const getName = () => shellCall('app', 'name');
export const getIdentifier = () => shellCall('app', 'identifier');
