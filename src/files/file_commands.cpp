#include "files/file_commands.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string_view>
#include <vector>

#include "core/names.h"
#include "core/text.h"
#include "files/save_temp.h"
#include "platform/rename.h"
#include "platform/system_error.h"
#include "platform/trash.h"

namespace vermole::files {
namespace fs = std::filesystem;
namespace {

std::string err_text(int e) { return platform::system_error_text(e); }
std::string err_text(const std::error_code& ec) { return err_text(ec.value()); }

// Something answers to this name, following links (the page's sense of "exists").
bool item_exists(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

// Something occupies this name, a dangling link included.
bool occupied(const fs::path& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

bool is_folder(const fs::path& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "a/b/" names the same item as "a/b"; std::filesystem would give it no file name.
fs::path without_trailing_slashes(const std::string& s) {
  size_t end = s.size();
  while (end > 1 && s[end - 1] == '/') --end;
  return fs::path(s.substr(0, end));
}

// The folder that holds `p`: none for the root or an empty path; "" for a bare name, which
// joins as the current folder does.
bool parent_of(const fs::path& p, fs::path& parent) {
  if (p.empty() || !p.has_relative_path()) return false;
  parent = p.parent_path();
  return true;
}

bool name_of(const fs::path& p, std::string& name) {
  name = p.filename().string();
  return !name.empty() && name != "." && name != "..";
}

// Where an item lives with its last component taken as it is (a link is not followed).
fs::path location_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  fs::path parent = fs::weakly_canonical(abs.parent_path(), ec);
  return parent / abs.filename();
}

// Where an item's content lives, links followed.
fs::path content_of(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  return fs::weakly_canonical(abs, ec);
}

bool is_or_lies_within(const fs::path& inner, const fs::path& outer) {
  auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return o == outer.end();
}

mode_t current_umask() {
  // Read, not set: setting it to learn it would race with other threads creating files.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
  }
  return 022;
}

// Follows links from `p` to the file they finally name, which need not exist yet.
Result<fs::path> link_target(fs::path p) {
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (hops == 40) return error(err_text(ELOOP));
    std::error_code ec;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return error(err_text(ec));
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
}

Status copy_item(const fs::path& from, const fs::path& to, const char* folder_failed,
                 const char* file_failed) {
  if (is_folder(from)) {
    Status s = copy_dir_recursive(from, to);
    if (!s) return error(folder_failed + s.error_text());
    return ok();
  }
  std::error_code ec;
  fs::copy_file(from, to, fs::copy_options::none, ec);
  if (ec) return error(file_failed + err_text(ec));
  return ok();
}

// A save that never finished (the app was killed during it) leaves its temporary file behind;
// it goes when its target is next written. A save still under way holds a lock on its file,
// so a second instance's save never removes it.
void remove_stale_temps(const fs::path& folder, const std::string& prefix) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  int dfd = dirfd(dir);
  while (dirent* entry = readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name.size() != prefix.size() + kSaveTempRandom + kSaveTempSuffix.size() ||
        !name.starts_with(prefix) || !is_save_temp_name(name)) {
      continue;
    }
    int fd = openat(dfd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlinkat(dfd, entry->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

constexpr const char* kFolderCopyFailed = "フォルダのコピーに失敗しました: ";
constexpr const char* kFileCopyFailed = "ファイルのコピーに失敗しました: ";

}  // namespace

const FileSeams& system_seams() {
  static const FileSeams seams{
      platform::rename_no_replace,
      [](const fs::path& p) { return unlink(p.c_str()) == 0 ? 0 : errno; },
      [](const fs::path& p) {
        std::error_code ec;
        fs::remove_all(p, ec);
        return ec.value();
      },
      [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
  };
  return seams;
}

Status copy_dir_recursive(const fs::path& from, const fs::path& to) {
  // The entries are listed before the target is made, so even a target inside the source
  // cannot feed the walk.
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path().filename());
  }
  if (ec) return error(err_text(ec));
  fs::create_directories(to, ec);
  if (ec) return error(err_text(ec));
  for (const fs::path& name : entries) {
    fs::path src = from / name, dst = to / name;
    struct stat st;
    if (lstat(src.c_str(), &st) != 0) return error(err_text(errno));
    if (S_ISLNK(st.st_mode)) {
      fs::copy_symlink(src, dst, ec);
    } else if (S_ISDIR(st.st_mode)) {
      if (Status s = copy_dir_recursive(src, dst); !s) return s;
    } else {
      fs::copy_file(src, dst, fs::copy_options::none, ec);
    }
    if (ec) return error(err_text(ec));
  }
  return ok();
}

// Reads a regular file whole. A folder, FIFO, socket or device is refused before it is opened,
// and again after, so that nothing can leave the event-loop thread waiting for a writer.
Result<std::string> read_file_bytes(const std::string& path, size_t limit) {
  auto refuse = [limit](const struct stat& st) -> int {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if (static_cast<uintmax_t>(st.st_size) > limit) return EFBIG;
    return 0;
  };
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return error(err_text(errno));
  if (int e = refuse(st)) return error(err_text(e));
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return error(err_text(errno));
  std::string bytes;
  int e = fstat(fd, &st) == 0 ? refuse(st) : errno;
  if (e == 0) {
    bytes.reserve(static_cast<size_t>(st.st_size));
    char buf[65536];
    for (;;) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) {
        // A file that grows while it is read is held to the same limit.
        if (static_cast<size_t>(n) > limit - bytes.size()) {
          e = EFBIG;
          break;
        }
        bytes.append(buf, static_cast<size_t>(n));
      } else if (n == 0) {
        break;
      } else if (errno != EINTR) {
        e = errno;
        break;
      }
    }
  }
  close(fd);
  if (e) return error(err_text(e));
  return bytes;
}

Result<std::string> read_file(const std::string& path) {
  Result<std::string> bytes = read_file_within_limit(path);
  if (!bytes) return bytes;
  if (!is_valid_utf8(*bytes)) return error("stream did not contain valid UTF-8");
  return bytes;
}

namespace {

// A stamp's parts, as in its text "dev:ino:size:mtime_s:mtime_ns:taken_s:taken_ns:hash".
struct Stamp {
  unsigned long long dev = 0, ino = 0, size = 0;
  long long mtime_s = 0, mtime_ns = 0, taken_s = 0, taken_ns = 0;
  unsigned long long hash = 0;
};

// Modification times are kept in ticks of a coarse clock, and some file systems keep whole
// seconds or two: a write this close to the stamp can leave the time unchanged.
constexpr long long kStampTrustedAfterNs = 2'000'000'000;

long long ns_of(long long s, long long ns) { return s * 1'000'000'000 + ns; }

unsigned long long hash_of(std::string_view bytes) { return std::hash<std::string_view>{}(bytes); }

struct timespec clock_now() {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

// `taken`: a time no later than the status was read, so that a stamp is never trusted early.
Stamp stamp_of(const struct stat& st, std::string_view bytes, const struct timespec& now) {
  return {static_cast<unsigned long long>(st.st_dev),
          static_cast<unsigned long long>(st.st_ino),
          static_cast<unsigned long long>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          now.tv_sec,
          now.tv_nsec,
          hash_of(bytes)};
}

std::string stamp_text(const Stamp& s) {
  char text[200];
  std::snprintf(text, sizeof text, "%llu:%llu:%llu:%lld:%lld:%lld:%lld:%llu", s.dev, s.ino, s.size,
                s.mtime_s, s.mtime_ns, s.taken_s, s.taken_ns, s.hash);
  return text;
}

std::optional<Stamp> parse_stamp(const std::string& text) {
  Stamp s;
  int used = 0;
  if (std::sscanf(text.c_str(), "%llu:%llu:%llu:%lld:%lld:%lld:%lld:%llu%n", &s.dev, &s.ino,
                  &s.size, &s.mtime_s, &s.mtime_ns, &s.taken_s, &s.taken_ns, &s.hash, &used) != 8 ||
      static_cast<size_t>(used) != text.size()) {
    return std::nullopt;
  }
  return s;
}

bool same_file(const Stamp& s, const struct stat& st) {
  return s.dev == static_cast<unsigned long long>(st.st_dev) &&
         s.ino == static_cast<unsigned long long>(st.st_ino) &&
         s.size == static_cast<unsigned long long>(st.st_size) && s.mtime_s == st.st_mtim.tv_sec &&
         s.mtime_ns == st.st_mtim.tv_nsec;
}

bool trusted(const Stamp& s) {
  return ns_of(s.taken_s, s.taken_ns) - ns_of(s.mtime_s, s.mtime_ns) >= kStampTrustedAfterNs;
}

// The whole file within the size limit, refused with too_large_text when bigger; `st` receives
// the status taken before the read.
Result<std::string> read_opened(const std::string& path, struct stat* st) {
  struct stat before;
  if (stat(path.c_str(), &before) == 0 && S_ISREG(before.st_mode) &&
      static_cast<unsigned long long>(before.st_size) > kMaxOpenedFileBytes) {
    return error(too_large_text(static_cast<unsigned long long>(before.st_size)));
  }
  if (st != nullptr) *st = before;
  Result<std::string> bytes = read_file_bytes(path, kMaxOpenedFileBytes);
  if (!bytes && bytes.error_text() == err_text(EFBIG)) {
    // It grew past the limit while it was read.
    struct stat now;
    unsigned long long size = stat(path.c_str(), &now) == 0
                                  ? static_cast<unsigned long long>(now.st_size)
                                  : kMaxOpenedFileBytes + 1;
    return error(too_large_text(std::max(size, kMaxOpenedFileBytes + 1)));
  }
  return bytes;
}

}  // namespace

Result<std::string> read_file_within_limit(const std::string& path) {
  return read_opened(path, nullptr);
}

std::string too_large_text(unsigned long long size) {
  // The size with one decimal below 100 of its unit, so that just over the limit still reads as
  // more; the limit, a round figure, without.
  auto amount = [](unsigned long long bytes, bool round) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1024 && unit < 4) {
      value /= 1024;
      ++unit;
    }
    char text[32];
    if (round || unit == 0 || value >= 100) {
      std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    } else {
      std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    }
    return std::string(text);
  };
  return "ファイルが大きすぎます（" + amount(size, false) + "、上限 " +
         amount(kMaxOpenedFileBytes, true) + "）";
}

void to_json(nlohmann::ordered_json& j, const StampedText& t) {
  j = nlohmann::ordered_json::object();
  j["stamp"] = t.stamp;
  j["text"] = t.text ? nlohmann::ordered_json(*t.text) : nlohmann::ordered_json(nullptr);
}

Result<StampedText> read_file_stamped(const std::string& path,
                                      const std::optional<std::string>& since) {
  std::optional<Stamp> given = since ? parse_stamp(*since) : std::nullopt;
  struct stat st;
  if (given && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same_file(*given, st) &&
      trusted(*given)) {
    return StampedText{*since, std::nullopt};
  }
  // The status is taken before the bytes: a write during the read leaves a stamp older than
  // the file, which the next check reads again, never one newer than the text.
  struct timespec taken = clock_now();
  struct stat read_st;
  Result<std::string> bytes = read_opened(path, &read_st);
  if (!bytes) return error(bytes.error_text());
  if (!is_valid_utf8(*bytes)) return error("stream did not contain valid UTF-8");
  Stamp now = stamp_of(read_st, *bytes, taken);
  if (given && given->size == now.size && given->hash == now.hash) {
    return StampedText{stamp_text(now), std::nullopt};
  }
  return StampedText{stamp_text(now), std::move(*bytes)};
}

Result<std::string> write_file_stamped(const std::string& path, const std::string& content) {
  struct timespec taken = clock_now();
  struct stat st;
  Status wrote = write_file(path, content, system_seams(), &st);
  if (!wrote) return error(wrote.error_text());
  return stamp_text(stamp_of(st, content, taken));
}

Result<std::string> read_file_base64(const std::string& path) {
  Result<std::string> bytes = read_opened(path, nullptr);
  if (!bytes) return bytes;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes->data()), bytes->size());
  std::string text = encoded;
  g_free(encoded);
  return text;
}

Status create_new_file(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return error(err_text(errno));
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int e = n < 0 ? errno : EIO;
      close(fd);
      unlink(path.c_str());
      return error(err_text(e));
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    int e = errno;
    unlink(path.c_str());
    return error(err_text(e));
  }
  return ok();
}

Result<unsigned long long> file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return error(err_text(errno));
  if (S_ISDIR(st.st_mode)) return error(err_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return error(err_text(EINVAL));
  return static_cast<unsigned long long>(st.st_size);
}

Status write_file(const std::string& path, const std::string& content, const FileSeams& seams,
                  struct stat* written) {
  // The new text goes to a temporary file beside the target, which then replaces the target in
  // one rename: a failure at any point leaves the old file whole.
  Result<fs::path> resolved = link_target(fs::path(path));
  if (!resolved) return error(resolved.error_text());
  const fs::path& target = *resolved;

  struct stat st;
  bool existed = stat(target.c_str(), &st) == 0;
  if (existed && S_ISDIR(st.st_mode)) return error(err_text(EISDIR));
  if (existed && !S_ISREG(st.st_mode)) return error(err_text(EINVAL));
  // Replacing the file needs only the folder's permission; a read-only file stays refused, as an
  // in-place write would be.
  if (existed && access(target.c_str(), W_OK) != 0) return error(err_text(errno));
  mode_t mode = existed ? (st.st_mode & 07777) : (0666 & ~current_umask());

  fs::path folder = target.parent_path();
  fs::path where = folder.empty() ? fs::path(".") : folder;
  std::string prefix = save_temp_prefix(target.filename().string());
  remove_stale_temps(where, prefix);
  std::string temp = (where / (prefix + "XXXXXX" + std::string(kSaveTempSuffix))).string();
  int fd = mkostemps(temp.data(), static_cast<int>(kSaveTempSuffix.size()), O_CLOEXEC);
  if (fd < 0) return error(err_text(errno));
  // The lock marks the file as in use until the rename; a duplicate keeps it past the close
  // whose result is checked below.
  flock(fd, LOCK_EX);
  int in_use = dup(fd);
  auto fail = [&](int e) {
    if (fd >= 0) close(fd);
    unlink(temp.c_str());
    if (in_use >= 0) close(in_use);
    return error(err_text(e));
  };

  // Ownership before mode: a change of owner clears set-id bits.
  if (existed && (st.st_uid != geteuid() || st.st_gid != getegid())) {
    (void)!fchown(fd, st.st_uid, st.st_gid);
  }
  if (fchmod(fd, mode) != 0) return fail(errno);
  const char* data = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = seams.write(fd, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(n < 0 ? errno : EIO);
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail(errno);
  // Taken before the rename, which leaves the file's size and time as they are: a change by
  // anyone else after it shows in the stamp.
  if (written != nullptr && fstat(fd, written) != 0) return fail(errno);
  int closing = fd;
  fd = -1;
  if (close(closing) != 0) return fail(errno);
  if (rename(temp.c_str(), target.c_str()) != 0) return fail(errno);
  if (in_use >= 0) close(in_use);

  // The rename is durable once the folder is; a folder that cannot be synced still holds the
  // new file, so that is not reported as a failed write.
  int dir = open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return ok();
}

Result<std::string> rename_file(const std::string& old_path, const std::string& new_name,
                                const FileSeams& seams) {
  if (!is_plain_name(new_name)) return error(refused_name_text(new_name));
  fs::path old_item = without_trailing_slashes(old_path), folder;
  if (!parent_of(old_item, folder)) return error("親ディレクトリが取得できません");
  fs::path new_path = folder / new_name;
  std::string taken = "「" + new_name + "」は既に存在します";
  if (occupied(new_path)) return error(taken);
  int e = seams.rename(old_item, new_path);
  if (e == EEXIST) return error(taken);
  if (e) return error("名前の変更に失敗しました: " + err_text(e));
  return page_text(new_path);
}

Status copy_file(const std::string& source_path, const std::string& dest_path) {
  fs::path source(source_path), dest(dest_path);
  if (!item_exists(source)) return error("コピー元が存在しません");
  if (occupied(dest)) return error("コピー先に同じ名前のファイルが既に存在します");
  if (is_folder(source) && is_or_lies_within(content_of(dest), content_of(source))) {
    return error("フォルダを自身の中にコピーできません");
  }
  return copy_item(source, dest, kFolderCopyFailed, kFileCopyFailed);
}

Result<std::string> move_file(const std::string& source_path, const std::string& dest_folder,
                              const FileSeams& seams) {
  fs::path source = without_trailing_slashes(source_path);
  if (!item_exists(source)) return error("移動元が存在しません");
  if (!is_folder(dest_folder)) return error("移動先フォルダが存在しません");
  std::string name;
  if (!name_of(source, name)) return error("ファイル名が取得できません");
  fs::path target = fs::path(dest_folder) / name;
  std::string taken = "「" + name + "」は移動先に既に存在します";
  if (occupied(target)) return error(taken);
  // The item itself moves, so a link is judged where it lies, not where it points.
  if (is_or_lies_within(location_of(target), location_of(source))) {
    return error("フォルダを自身の中に移動できません");
  }

  int e = seams.rename(source, target);
  if (e == EEXIST) return error(taken);
  if (e && e != EXDEV) return error("ファイルの移動に失敗しました: " + err_text(e));
  if (e == 0) return page_text(target);

  // Another file system: copy, then remove the source. A failure after the copy keeps it.
  struct stat st;
  if (lstat(source.c_str(), &st) != 0) return error(kFileCopyFailed + err_text(errno));
  if (S_ISDIR(st.st_mode)) {
    Status s = copy_dir_recursive(source, target);
    if (!s) return error(kFolderCopyFailed + s.error_text());
    if (int r = seams.remove_folder(source)) {
      return error("元フォルダの削除に失敗しました: " + err_text(r));
    }
  } else {
    std::error_code ec;
    if (S_ISLNK(st.st_mode)) {
      fs::copy_symlink(source, target, ec);
    } else {
      fs::copy_file(source, target, fs::copy_options::none, ec);
    }
    if (ec) return error(kFileCopyFailed + err_text(ec));
    if (int r = seams.remove_file(source)) {
      return error("元ファイルの削除に失敗しました: " + err_text(r));
    }
  }
  return page_text(target);
}

Status delete_file(const std::string& path, bool /*is_folder*/) {
  // A dangling link is listed in the tree, so it must be deletable too.
  if (!occupied(path)) return error("ファイルが存在しません");
  Status s = platform::move_to_trash(path);
  if (!s) return error("ゴミ箱への移動に失敗しました: " + s.error_text());
  return ok();
}

bool file_exists(const std::string& path) { return item_exists(path); }

Status create_folder(const std::string& path) {
  const char* taken = "同じ名前のフォルダが既に存在します";
  if (occupied(path)) return error(taken);
  if (mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return error(taken);
    return error("フォルダの作成に失敗しました: " + err_text(errno));
  }
  return ok();
}

Status ensure_dir_exists(const std::string& path) {
  if (item_exists(path)) return ok();
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return error("フォルダの作成に失敗しました: " + err_text(ec));
  return ok();
}

Result<std::string> duplicate_file(const std::string& path) {
  fs::path source = without_trailing_slashes(path), folder;
  if (!item_exists(source)) return error("コピー元が存在しません");
  if (!parent_of(source, folder)) return error("親ディレクトリが取得できません");
  std::string name;
  if (!name_of(source, name)) return error("ファイル名が取得できません");
  // The last extension stays at the end; a name whose only dot leads it (.env) is all stem.
  std::string stem = name, extension;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    stem = name.substr(0, dot);
    extension = name.substr(dot);
  }
  fs::path copy = folder / (stem + " - コピー" + extension);
  for (unsigned long n = 1; occupied(copy); ++n) {
    copy = folder / (stem + " - コピー (" + std::to_string(n) + ")" + extension);
  }
  Status s = copy_item(source, copy, kFolderCopyFailed, kFileCopyFailed);
  if (!s) return error(s.error_text());
  return page_text(copy);
}

Status show_in_explorer(const std::string& path, platform::Revealer& revealer) {
  if (!item_exists(path)) return error("パスが存在しません");
  Status s = revealer.reveal(path);
  if (!s) return error("エクスプローラーの起動に失敗しました: " + s.error_text());
  return ok();
}

}  // namespace vermole::files
