#include "config/paths.h"

#include <system_error>

#include "core/text.h"

namespace vermole::config {

Result<std::string> get_settings_path(const Result<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return error(exe_dir.error_text());
  return page_text(*exe_dir / "settings.json");
}

bool is_portable(const Result<std::filesystem::path>& executable) {
  if (!executable) return true;
  const auto& p = *executable;
  if (!p.has_relative_path() || p.parent_path().empty()) return true;
  std::error_code ec;
  // Any failure to look the entry up counts as absent.
  return !std::filesystem::exists(p.parent_path() / "uninstall.exe", ec);
}

}  // namespace vermole::config
