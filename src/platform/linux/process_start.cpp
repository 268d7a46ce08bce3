#include "platform/process_start.h"

#include <signal.h>

namespace vermole::platform {

void prepare_process_signals() { ::signal(SIGPIPE, SIG_IGN); }

}  // namespace vermole::platform
