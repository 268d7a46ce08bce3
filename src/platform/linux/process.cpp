#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/child_process.h"

namespace vermole::platform {
namespace {

// A runaway child could otherwise fill memory before its deadline; what is past this is read
// and dropped so the child never blocks on a full pipe.
constexpr size_t kMaxCaptured = 16u << 20;

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Reaps `pid` (and only it); answers its status or -1 with errno set.
int reap(pid_t pid, int& status, int flags) {
  for (;;) {
    pid_t r = ::waitpid(pid, &status, flags);
    if (r >= 0 || errno != EINTR) return r;
  }
}

// Reads what `fd` has; answers false once it is at its end or broken.
bool read_some(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      size_t keep =
          std::min(static_cast<size_t>(n), kMaxCaptured - std::min(kMaxCaptured, into.size()));
      into.append(buf, keep);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

int remaining_ms(Deadline deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), 1 << 30));
}

}  // namespace

Captured run_and_capture(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const std::vector<EnvChange>& env, Deadline deadline) {
  Captured result;
  ChildSpec spec;
  // Never looked up on PATH: a bare name means a file in the current folder.
  spec.program = program.native().find('/') == std::string::npos ? "./" / program : program;
  spec.args = args;
  spec.env = env;
  SpawnOutcome started = spawn_child(spec);
  if (!started.child) {
    result.error = started.error;
    return result;
  }
  pid_t pid = started.child->pid;
  UniqueFd& out_read = started.child->stdout_read;
  UniqueFd& err_read = started.child->stderr_read;

  // The pidfd turns the child's end into one more descriptor to poll; without it (old
  // kernels) the loop looks at the child every few milliseconds.
  UniqueFd child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  bool out_open = true, err_open = true, exited = false;
  int status = 0;
  bool lost = false;  // someone else reaped it: its pid may already name another process
  auto check_exit = [&] {
    int r = reap(pid, status, WNOHANG);
    if (r == pid) {
      exited = true;
    } else if (r < 0) {
      result.outcome = Captured::Outcome::WaitFailed;
      result.error = errno;
      lost = true;
    }
    return r != 0;
  };

  // Both pipes are read together: reading one to its end while the child fills the other
  // would leave both waiting for ever.
  bool out_of_time = false;
  while (!exited) {
    int wait_ms = remaining_ms(deadline);
    if (wait_ms == 0) {
      out_of_time = true;
      break;
    }
    if (child.get() < 0) wait_ms = wait_ms < 0 ? 10 : std::min(wait_ms, 10);
    pollfd fds[3];
    nfds_t n = 0;
    int out_i = -1, err_i = -1, child_i = -1;
    if (out_open) fds[out_i = n++] = {out_read.get(), POLLIN, 0};
    if (err_open) fds[err_i = n++] = {err_read.get(), POLLIN, 0};
    if (child.get() >= 0) fds[child_i = n++] = {child.get(), POLLIN, 0};
    int ready = ::poll(fds, n, wait_ms);
    if (ready < 0 && errno != EINTR) {
      result.outcome = Captured::Outcome::WaitFailed;
      result.error = errno;
      break;
    }
    if (ready > 0) {
      if (out_i >= 0 && fds[out_i].revents) out_open = read_some(out_read.get(), result.out);
      if (err_i >= 0 && fds[err_i].revents) err_open = read_some(err_read.get(), result.err);
    }
    if (child.get() < 0 || (child_i >= 0 && fds[child_i].revents)) {
      if (check_exit()) break;
    }
  }

  if (lost) return result;
  if (!exited) {
    // Out of time (or the end cannot be watched): end the whole group, then collect the
    // child itself.
    ::kill(-pid, SIGKILL);
    reap(pid, status, 0);
    if (out_of_time) result.outcome = Captured::Outcome::TimedOut;
    return result;
  }

  // What the child wrote before it ended is in the pipes already; a background process that
  // inherited them may keep them open, so only what is there now is taken.
  for (;;) {
    pollfd fds[2];
    nfds_t n = 0;
    int out_i = -1, err_i = -1;
    if (out_open) fds[out_i = n++] = {out_read.get(), POLLIN, 0};
    if (err_open) fds[err_i = n++] = {err_read.get(), POLLIN, 0};
    if (n == 0) break;
    int ready = ::poll(fds, n, 0);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (out_i >= 0 && fds[out_i].revents) out_open = read_some(out_read.get(), result.out);
    if (err_i >= 0 && fds[err_i].revents) err_open = read_some(err_read.get(), result.err);
  }
  result.outcome = Captured::Outcome::Exited;
  result.exit_code = exit_code_of(status);
  return result;
}

std::string search_path_variable() {
  const char* p = std::getenv("PATH");
  return p ? p : "";
}

std::vector<std::filesystem::path> find_in_search_path(std::string_view name,
                                                       std::string_view path_list) {
  std::vector<std::filesystem::path> found;
  size_t start = 0;
  while (start <= path_list.size()) {
    size_t end = path_list.find(':', start);
    if (end == std::string_view::npos) end = path_list.size();
    std::string_view entry = path_list.substr(start, end - start);
    start = end + 1;
    if (entry.empty() || entry.front() != '/') continue;
    std::filesystem::path candidate = std::filesystem::path(entry) / name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      found.push_back(std::move(candidate));
    }
  }
  return found;
}

}  // namespace vermole::platform
