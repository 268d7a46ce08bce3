#include "core/exe_dir.h"

#include "platform/executable.h"

namespace vermole {

Result<std::filesystem::path> exe_dir_of(const Result<std::filesystem::path>& executable) {
  if (!executable) return error(executable.error_text());
  const auto& p = *executable;
  // A bare name or a root has no parent folder.
  if (!p.has_relative_path() || p.parent_path().empty()) return error(kNoExeDirText);
  return p.parent_path();
}

Result<std::filesystem::path> exe_dir() { return exe_dir_of(platform::executable_path()); }

}  // namespace vermole
