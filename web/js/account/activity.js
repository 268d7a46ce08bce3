// The activity log.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Starts counting activity. */
export function initActivityTracking() {}
