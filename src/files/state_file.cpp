#include "files/state_file.h"

#include <exception>
#include <string_view>

#include "files/file_commands.h"
#include "core/text.h"

namespace vermole::files {

Result<std::string> read_state_file(const std::filesystem::path& path) {
  try {
    Result<std::string> bytes = read_file_bytes(path.string(), kStateFileLimit);
    if (!bytes) return bytes;
    // Some editors save UTF-8 with a byte-order mark; the text is the same without it.
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    if (std::string_view(*bytes).starts_with(kBom)) bytes->erase(0, kBom.size());
    if (!is_valid_utf8(*bytes)) return error("stream did not contain valid UTF-8");
    return bytes;
  } catch (const std::exception& e) {
    return error(e.what());
  } catch (...) {
    return error("the file could not be read");
  }
}

}  // namespace vermole::files
