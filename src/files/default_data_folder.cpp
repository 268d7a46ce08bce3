#include "files/default_data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "core/text.h"
#include "platform/system_error.h"

namespace vermole::files {

namespace fs = std::filesystem;

namespace {

void seed(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ignored;
    fs::path target = to / it->path().filename();
    if (fs::exists(fs::symlink_status(target, ignored))) continue;
    // Refuses folders, which is how sub-folders of the seed stay behind.
    fs::copy_file(it->path(), target, fs::copy_options::none, ignored);
  }
}

}  // namespace

Result<std::string> get_default_data_folder(const Result<fs::path>& exe_dir,
                                            const Result<fs::path>& resource_dir) {
  if (!exe_dir) return error(exe_dir.error_text());
  const fs::path data = *exe_dir / "data";
  std::error_code ec;
  if (fs::exists(data, ec)) return page_text(data);

  fs::create_directories(data.parent_path(), ec);
  if (ec) return error(platform::system_error_text(ec.value()));
  // mkdir itself decides who made the folder, so a second process starting at the same time
  // seeds nothing.
  if (::mkdir(data.c_str(), 0777) != 0) {
    if (errno == EEXIST) return page_text(data);
    return error(platform::system_error_text(errno));
  }
  if (resource_dir) seed(*resource_dir / "resources" / "data", data);
  return page_text(data);
}

}  // namespace vermole::files
