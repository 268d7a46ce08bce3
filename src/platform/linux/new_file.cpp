/*
 * Creates an empty file only if nothing has that name, not even a symlink: true when made, false
 * when it existed, else the system's error text.
 */
#include "platform/new_file.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/system_error.h"

namespace vermole::platform {

Result<bool> create_new_file(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    return error(system_error_text(errno));
  }
  ::close(fd);
  return true;
}

}  // namespace vermole::platform
