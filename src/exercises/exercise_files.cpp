#include "exercises/exercise_files.h"

#include <system_error>

#include "core/names.h"
#include "core/text.h"
#include "platform/system_error.h"

namespace vermole::exercises {

Result<std::string> get_temp_exercise_path(const Result<std::filesystem::path>& exe_dir,
                                           const std::string& filename) {
  if (!exe_dir) return error(exe_dir.error_text());
  // Checked before anything is made: "/x" would replace the folder, "../x" climb out of it.
  if (!is_plain_name(filename)) return error(refused_name_text(filename));
  std::filesystem::path folder = *exe_dir / "exercises";
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return error(platform::system_error_text(ec.value()));
  }
  return page_text(folder / filename);
}

}  // namespace vermole::exercises
