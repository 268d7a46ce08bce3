#pragma once
// Handing an address to the desktop's default handler (the system browser, the mail client).
#include <string>

#include "core/result.h"

namespace vermole::platform {

// Opens `uri` with the handler the desktop has chosen for its scheme; does not wait for it.
Status open_uri(const std::string& uri);

}  // namespace vermole::platform
