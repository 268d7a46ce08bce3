#include "platform/gpu.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vermole::platform {

// A DRM render node we may open is what Mesa needs for hardware GL; LIBGL_ALWAYS_SOFTWARE
// asks for software rendering even where one exists.
bool has_hardware_renderer() {
  const char* software = std::getenv("LIBGL_ALWAYS_SOFTWARE");
  if (software != nullptr && *software != '\0' && std::string(software) != "0") return false;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("renderD", 0) == 0 && access(entry.path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace vermole::platform
