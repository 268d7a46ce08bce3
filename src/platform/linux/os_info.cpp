/*
 * Describes the system as linux/unix; the kernel release and machine come from uname and stay
 * empty if uname fails.
 */
#include "platform/os_info.h"

#include <sys/utsname.h>

namespace vermole::platform {

OsInfo os_info() {
  OsInfo info{"linux", "unix", "", "", "\n", ""};
  struct utsname u {};
  if (uname(&u) == 0) {
    info.version = u.release;
    info.arch = u.machine;
  }
  return info;
}

}  // namespace vermole::platform
