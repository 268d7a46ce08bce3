/*
 * Keeps owner-only files and folders. New content is written to a 0600 temporary beside the target
 * and synced. It is then hard-linked in when the name is free (create) or renamed over the target
 * (replace), so readers see whole files. Reads accept only a regular file owned by this user, with
 * no group or other bits and exactly the expected size. Folders are made 0700, each missing parent
 * first.
 */
#include "platform/private_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/random.h"
#include "platform/system_error.h"

namespace vermole::platform {

namespace {

Error os_error(int e) { return error(system_error_text(e)); }

// Loops over short writes and retries on signals; a write of zero bytes counts as failure, so the
// loop cannot spin.
bool write_all(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// A new file of mode 0600 named `file` plus a random tail, holding `bytes` on disk.
Result<std::filesystem::path> write_private_temp(const std::filesystem::path& file,
                                                 const std::string& bytes) {
  std::filesystem::path temp = file;
  // Eight random bytes give a 16-digit hex tail in the target's own folder, so the later link or
  // rename stays on one file system.
  temp += ".new-" + random_hex(8);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os_error(errno);
  // The umask may take bits away from 0600 but never adds any; an explicit mode keeps it exact.
  bool written = ::fchmod(fd, 0600) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
  // errno is taken before close can change it; if a step failed without setting it, EIO is
  // reported.
  int write_fault = errno;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return os_error(write_fault ? write_fault : EIO);
  }
  return temp;
}

}  // namespace

Status make_private_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  // An existing directory is accepted whatever its mode; only folders made here get 0700.
  if (std::filesystem::is_directory(folder, ec)) return ok();
  // Recursion stops at the root, whose parent is itself, or at the first part of a relative path.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    Status parent = make_private_folder(folder.parent_path());
    if (!parent) return parent;
  }
  // EEXIST counts as success, e.g. when another process made the folder in between.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  return ok();
}

Result<std::string> read_private_file(const std::filesystem::path& file, size_t size) {
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // Under O_NOFOLLOW a symlink gives ELOOP, reported as EPERM; O_NONBLOCK keeps a FIFO at the name
  // from hanging the open.
  if (fd < 0) return os_error(errno == ELOOP ? EPERM : errno);
  struct stat st {};
  std::string bytes(size, '\0');
  int fault = 0;
  if (::fstat(fd, &st) != 0) {
    fault = errno;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0 ||
             static_cast<size_t>(st.st_size) != size) {
    // Not a regular file, another owner, any group or other bit, or a size other than `size` (31
    // bytes where 32 are expected) is refused as EPERM.
    fault = EPERM;
  } else {
    size_t done = 0;
    while (done < size) {
      ssize_t n = ::read(fd, bytes.data() + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      // An end of file before `size` bytes is reported as EIO.
      if (n <= 0) {
        fault = n < 0 ? errno : EIO;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  if (fault) return os_error(fault);
  return bytes;
}

Result<bool> create_private_file(const std::filesystem::path& file, const std::string& bytes) {
  auto made = write_private_temp(file, bytes);
  if (!made) return error(made.error_text());
  const std::filesystem::path& temp = *made;
  // link() never replaces: of two first starts, one key is linked in and both use it.
  int linked = ::link(temp.c_str(), file.c_str());
  int link_fault = errno;
  ::unlink(temp.c_str());
  // The temporary's name is removed in every case; after a successful link the data lives on under
  // `file`.
  if (linked == 0) return true;
  // The name was taken; the file already there is left untouched.
  if (link_fault == EEXIST) return false;
  return os_error(link_fault);
}

Status replace_private_file(const std::filesystem::path& file, const std::string& bytes) {
  auto made = write_private_temp(file, bytes);
  if (!made) return error(made.error_text());
  // rename replaces the target in one step, so readers see the old content or the new, never a
  // mix.
  if (::rename(made->c_str(), file.c_str()) != 0) {
    int fault = errno;
    ::unlink(made->c_str());
    return os_error(fault);
  }
  // The rename is durable once the folder is.
  std::filesystem::path folder = file.parent_path();
  // A name with no folder part syncs the current directory; a folder that cannot be opened or
  // synced is not reported.
  int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

std::string machine_id() {
  // Takes the first whitespace-separated word of /etc/machine-id; a missing or empty file gives an
  // empty string.
  std::ifstream in("/etc/machine-id");
  std::string id;
  if (!(in >> id)) return {};
  return id;
}

// The real user id as decimal text.
std::string user_id() { return std::to_string(::getuid()); }

}  // namespace vermole::platform
