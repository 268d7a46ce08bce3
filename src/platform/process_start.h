#pragma once
// What the process sets up for itself before anything else runs.

namespace vermole::platform {

// Ignores SIGPIPE for the whole process: a write to a child that has ended fails with EPIPE
// instead of ending the application. Children start with default handling again.
void prepare_process_signals();

}  // namespace vermole::platform
