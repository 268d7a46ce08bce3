#pragma once
// The file and folder commands the page manages the work folder with. Paths arrive as the page
// gives them and are used as given; errors are the texts the page shows.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/reveal.h"

namespace vermole::files {

// The system calls the commands make where a test needs to put a failure, each answering 0 or
// an errno value (`write` answers as write(2) does).
struct FileSeams {
  std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<int(const std::filesystem::path&)> remove_file;
  std::function<int(const std::filesystem::path&)> remove_folder;  // with everything in it
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
};

const FileSeams& system_seams();

// The largest file opened as text or read whole as bytes for the page. A bigger one would hold
// hundreds of megabytes in the bridge and the page and freeze the window while it crossed, so
// it is refused before anything is read.
inline constexpr unsigned long long kMaxOpenedFileBytes = 50ull << 20;
// The refusal of a file of `size` bytes: "ファイルが大きすぎます（2.0 GB、上限 50 MB）".
std::string too_large_text(unsigned long long size);

// Refuses a file larger than kMaxOpenedFileBytes with too_large_text.
Result<std::string> read_file(const std::string& path);
// read_file_bytes held to kMaxOpenedFileBytes, refused with too_large_text.
Result<std::string> read_file_within_limit(const std::string& path);
// A regular file's bytes, whole; a folder, FIFO, socket or device is refused without waiting,
// and so is a file larger than `limit` bytes ("File too large").
Result<std::string> read_file_bytes(const std::string& path,
                                    size_t limit = std::numeric_limits<size_t>::max());
// Writes a temporary file beside the target (named as save_temp.h says), then renames it over
// the target; a stale temporary file of the same target is removed first.
// `written`, when given, receives the new file's status as it was written.
Status write_file(const std::string& path, const std::string& content,
                  const FileSeams& seams = system_seams(), struct stat* written = nullptr);

Result<std::string> read_file_base64(const std::string& path);

// A file's text with the stamp of what was read: the file's identity, size and modification
// time, when the stamp was taken, and a hash of the bytes. Handed back as `since`, a stamp that
// still matches the file answers no text, so an unchanged file costs a stat. A file changed
// within a moment of its stamp may keep size and time, so such a stamp is checked by the hash
// of the bytes, read again but not sent.
struct StampedText {
  std::string stamp;
  std::optional<std::string> text;  // none when the file is as `since` says
};
void to_json(nlohmann::ordered_json& j, const StampedText& t);

Result<StampedText> read_file_stamped(const std::string& path,
                                      const std::optional<std::string>& since);
// write_file, answering the stamp of the file as written.
Result<std::string> write_file_stamped(const std::string& path, const std::string& content);
// Writes a new file and never an existing one: a taken name (a link included) fails with EEXIST.
Status create_new_file(const std::string& path, const std::string& content);
// The size in bytes of a regular file, read without opening it.
Result<unsigned long long> file_size(const std::string& path);
Result<std::string> rename_file(const std::string& old_path, const std::string& new_name,
                                const FileSeams& seams = system_seams());
Status copy_file(const std::string& source_path, const std::string& dest_path);
Result<std::string> move_file(const std::string& source_path, const std::string& dest_folder,
                              const FileSeams& seams = system_seams());
// `is_folder` is part of the page's call; files and folders are treated alike.
Status delete_file(const std::string& path, bool is_folder);
bool file_exists(const std::string& path);
Status create_folder(const std::string& path);
Status ensure_dir_exists(const std::string& path);
Result<std::string> duplicate_file(const std::string& path);
Status show_in_explorer(const std::string& path,
                        platform::Revealer& revealer = platform::desktop_revealer());

// Copies the folder `from` to `to` (created with its parents). Links are copied as links and
// never followed, so a link loop cannot make the copy endless. The first failure ends the copy
// and leaves what was copied; its text is the system error text.
Status copy_dir_recursive(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vermole::files
