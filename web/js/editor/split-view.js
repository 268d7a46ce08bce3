// Split view: the right pane and moving tabs between the panes.
// Not built yet: each export is a no-op, so closing a pane's last tab can already end a split.

/** Starts split view, or ends it when it is on. */
export function toggleSplitEditor(copyActive = true) {} // eslint-disable-line no-unused-vars

/** Shows a text file in the right pane. */
export function openFileInSecondEditor(key, text, model) {} // eslint-disable-line no-unused-vars

/** Moves a tab and its record from one pane to the other. */
export function moveTabToPane(key, fromPane, toPane) {} // eslint-disable-line no-unused-vars

/** Ends split view, moving the right pane's tabs into the left one when `mergeBack` is set. */
export function closeSplitView(mergeBack = false) {} // eslint-disable-line no-unused-vars
