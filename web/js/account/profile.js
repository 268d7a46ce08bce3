// The user profile.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Loads the profile. */
export function initProfile() {}
