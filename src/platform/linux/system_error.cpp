/*
 * Formats an errno value as its description plus its number, e.g. ENOENT gives "No such file or
 * directory (os error 2)".
 */
#include "platform/system_error.h"

#include <string.h>

namespace vermole::platform {

std::string system_error_text(int e) {
  const char* desc = strerrordesc_np(e);
  std::string text = desc ? desc : "Unknown error " + std::to_string(e);
  return text + " (os error " + std::to_string(e) + ")";
}

}  // namespace vermole::platform
