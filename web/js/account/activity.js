// The activity log.
// Not built yet: each export is a no-op so that start-up and the areas that feed it keep their order.

/** Counters fed by the editor, the console and the chat; null until the log is built. */
export const activityTracker = null;

/** Starts counting activity. */
export function initActivityTracking() {}

/** Sends what was counted since the last entry. */
export async function flushActivityLog(_trigger) {}

/** Records one exchange with the AI. */
export async function logAiInteraction(_type, _details) {}

/** Drops what was counted (a sign-out). */
export function resetActivity() {}
