#pragma once
// What the page is told about the operating system.
#include <string>

namespace vermole::platform {

struct OsInfo {
  std::string platform;  // "linux", "windows", "macos"
  std::string family;    // "unix" or "windows"
  std::string version;
  std::string arch;
  std::string eol;
  std::string exe_extension;
};

OsInfo os_info();

}  // namespace vermole::platform
