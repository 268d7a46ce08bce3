#pragma once
// Small files only their owner may read (the sign-in token's key, the sign-in record), and the
// identities that tie a protected value to this user on this machine.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::platform {

// Makes `folder` (and its parents) with mode 0700 where missing; an existing one is left as it is.
Status make_private_folder(const std::filesystem::path& folder);

// The bytes of `file`, which must be a regular file (not a link), exactly `size` bytes long,
// owned by this user and readable by nobody else. ENOENT when it does not exist.
Result<std::string> read_private_file(const std::filesystem::path& file, size_t size);

// Writes `bytes` to a new file of mode 0600 beside `file` and links it in at `file` without
// replacing anything. Answers false when `file` existed already (another writer won).
Result<bool> create_private_file(const std::filesystem::path& file, const std::string& bytes);

// Puts `bytes` in place of `file` in one rename: a new file of mode 0600 beside it (never a
// link), flushed, renamed over whatever `file` was, so no other user can read it at any moment.
Status replace_private_file(const std::filesystem::path& file, const std::string& bytes);

// The systemd machine id, empty when the machine has none.
std::string machine_id();
// The user's numeric id, as text.
std::string user_id();

}  // namespace vermole::platform
