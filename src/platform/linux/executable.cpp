/*
 * Reads the /proc/self/exe link for the running executable's path, doubling the buffer until the
 * whole target fits.
 */
#include "platform/executable.h"

#include <errno.h>
#include <unistd.h>

#include <vector>

#include "platform/system_error.h"

namespace vermole::platform {

Result<std::filesystem::path> executable_path() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return error(system_error_text(errno));
    // readlink truncates without saying so, so a result that fills the buffer (4096 of 4096) may
    // be cut short; only a shorter one is known whole.
    if (static_cast<size_t>(n) < buf.size())
      return std::filesystem::path(std::string(buf.data(), n));
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vermole::platform
