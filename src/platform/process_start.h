#pragma once
// What the process sets up for itself before anything else runs.

namespace vermole::platform {

// Ignores SIGPIPE for the whole process: a write to a child that has ended fails with EPIPE
// instead of ending the application. Children start with default handling again.
void prepare_process_signals();

// A crash (a bad address, an abort, an illegal instruction) writes its signal and the stack to
// standard error before the process ends as it would have, so that a crash in the field or in a
// test run leaves more than an exit code. Installed before the web engine sets up its own
// handlers, which hand on to this one the faults that are not theirs.
void report_crashes();

}  // namespace vermole::platform
