/*
 * Prints the message on stderr, flushes it, and aborts the process.
 */
#include <cstdio>
#include <cstdlib>

#include "shell/shell.h"

namespace vermole::shell {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace vermole::shell
