// Sign-in and the stored sign-in record.
// Not built yet: each export is a no-op so that start-up keeps its order.

/** Reads the stored sign-in record. */
export async function loadAuthState() {}

/** Shows the signed-in or signed-out state. */
export function updateAuthUI() {}

/** Wires the user menu. */
export function initUserDropdown() {}
