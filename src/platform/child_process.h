#pragma once
// The one way the application starts a child process, and the small descriptor toolkit its
// supervisors use: non-blocking reads, the leader's exit seen without reaping it.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace vermole::platform {

// Owns one file descriptor and closes it when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

struct ChildSpec {
  // An absolute or relative path is used as it is; a bare name is looked up on this
  // process's PATH before the child is created.
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<EnvChange> env;
  std::optional<std::filesystem::path> working_dir;
  // A pipe for standard input; otherwise the null device, never the application's own.
  bool pipe_stdin = false;
  // The child is killed when the thread that started it ends. The starting thread must then
  // outlive the child.
  bool die_with_thread = false;
  // Non-blocking read ends for standard output and error (the supervisors poll them).
  bool nonblocking_reads = false;
};

// A started child: the leader of a new session and process group whose id is `pid`.
struct Child {
  int pid = -1;
  UniqueFd stdin_write;  // when piped; non-blocking
  UniqueFd stdout_read;
  UniqueFd stderr_read;
};

struct SpawnOutcome {
  std::optional<Child> child;
  int error = 0;  // why it could not be started: the errno of chdir or exec, or of the set-up
};

// Starts the child with only 0, 1 and 2 open: nothing else this process holds (another
// run's pipe ends, the web engine's descriptors) reaches it. A folder or program that is
// missing is a start failure reported here, never a child that exits at once.
SpawnOutcome spawn_child(const ChildSpec& spec);

enum class ReadStatus { Data, Nothing, Closed, Error };
struct ReadResult {
  ReadStatus status;
  size_t size = 0;  // bytes read, for Data
};
// Reads at most `capacity` bytes from a non-blocking descriptor without waiting.
ReadResult read_available(int fd, char* buffer, size_t capacity);

struct ExitCheck {
  enum class State { Running, Exited, Failed };
  State state = State::Running;
  int exit_code = -1;  // its exit status, or 128 + the signal that ended it
  int error = 0;       // for Failed
};
// Whether the child `pid` has ended. It is not reaped: as a zombie it keeps its pid and its
// group id from being given to another process.
ExitCheck check_exit(int pid);

// A supervisor's wait for its child: it wakes as soon as output can be read or a pipe has
// closed, or the child has ended, and never later than its timeout. Without descriptors it is a
// pause that the child's end cuts short.
class ChildWatch {
 public:
  // `pid` is a child of this process, not yet reaped.
  explicit ChildWatch(int pid);
  // Waits on the descriptors (those below 0 left out) and on the child's end. Where the system
  // cannot watch the end, only the timeout brings it to notice.
  void wait(std::initializer_list<int> fds, std::chrono::milliseconds timeout) const;
  bool sees_exit() const { return pidfd_.valid(); }

 private:
  UniqueFd pidfd_;
};

}  // namespace vermole::platform

namespace vermole::platform {

// A wake-up another thread can give to one that waits on a descriptor.
class CancelSignal {
 public:
  CancelSignal();
  void trigger();
  bool ok() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

struct WriteResult {
  enum class Status { Done, Cancelled, Failed };
  Status status = Status::Done;
  int error = 0;  // for Failed
};
// Writes all of `bytes` to the non-blocking `fd`, waiting as long as the reader does not
// read, until `cancel` is triggered.
WriteResult write_all(int fd, std::string_view bytes, const CancelSignal& cancel);

}  // namespace vermole::platform
