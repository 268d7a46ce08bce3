#include "platform/process_start.h"

#include <execinfo.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

namespace vermole::platform {

void prepare_process_signals() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// Only calls that are safe in a signal handler: write, backtrace (loaded beforehand) and
// backtrace_symbols_fd, which allocates nothing.
void on_crash(int sig) {
  // The default action goes back for the signal whoever's handler is installed now (the web
  // engine hands faults on to this one and would hand the next one on again).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  static volatile sig_atomic_t reported = 0;
  if (reported != 0) {
    ::raise(sig);
    return;
  }
  reported = 1;
  char line[96];
  const char* name = sigabbrev_np(sig);
  const char* head = "vermole-editor: crashed with SIG";
  size_t n = 0;
  for (const char* p = head; *p != '\0' && n < sizeof line - 1; ++p) line[n++] = *p;
  for (const char* p = name ? name : "?"; *p != '\0' && n < sizeof line - 2; ++p) line[n++] = *p;
  line[n++] = '\n';
  (void)!::write(STDERR_FILENO, line, n);
  void* frames[64];
  int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  // Raised again with the default action, the signal ends the process as it would have.
  ::raise(sig);
}

}  // namespace

void report_crashes() {
  // The first call loads the unwinder, which must not happen inside the handler.
  void* warm[1];
  (void)::backtrace(warm, 1);
  struct sigaction action {};
  action.sa_handler = on_crash;
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  for (int sig : kCrashSignals) ::sigaction(sig, &action, nullptr);
}

}  // namespace vermole::platform
