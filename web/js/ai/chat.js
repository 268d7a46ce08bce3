// The AI chat.
// Not built yet: the calls the courses make into it are no-ops so that they can be wired first.

/** Opens the AI sidebar if it is closed. */
export function ensureAiSidebarOpen() {}

/** Empties the chat before a graded submission is shown. */
export function clearChatForExercise() {}

/** Shows a grading's score card and types its feedback. */
export async function addScoreMessage(_score, _passed, _feedback, _bestScore, _mood) {}
