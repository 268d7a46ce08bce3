#include "account/sign_in_record.h"

#include "platform/private_file.h"

namespace vermole::account {

namespace {

std::filesystem::path resolved(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  if (ec) return p.lexically_normal();
  std::filesystem::path canonical = std::filesystem::weakly_canonical(abs, ec);
  return ec ? abs.lexically_normal() : canonical;
}

}  // namespace

bool is_sign_in_record(const std::string& path, const std::filesystem::path& exe_dir) {
  std::filesystem::path given(path);
  if (path.empty() || exe_dir.empty() || given.filename() != "auth.json") return false;
  // The folders are compared, not the file: a record that is a link is still the record.
  return resolved(given.parent_path()) == resolved(exe_dir);
}

Status write_sign_in_record(const std::string& path, const std::string& content) {
  return platform::replace_private_file(path, content);
}

}  // namespace vermole::account
