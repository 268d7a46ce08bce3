#include "platform/child_process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iterator>

extern char** environ;

namespace vermole::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

std::vector<std::string> build_environment(const std::vector<EnvChange>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool changed = std::any_of(changes.begin(), changes.end(),
                               [&](const EnvChange& c) { return c.name == name; });
    if (!changed) env.emplace_back(entry);
  }
  for (const EnvChange& c : changes) {
    if (c.value) env.push_back(c.name + "=" + *c.value);
  }
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// A descriptor the child will move onto 0, 1 or 2 must not itself be one of those, or an
// earlier dup2 could overwrite it; this happens only when the application runs with one of
// its standard descriptors closed.
bool lift_above_standard(UniqueFd& fd) {
  if (fd.get() > STDERR_FILENO) return true;
  int lifted = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (lifted < 0) return false;
  fd.reset(lifted);
  return true;
}

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return lift_above_standard(read_end) && lift_above_standard(write_end);
}

// Output read at a cadence: a larger pipe lets a child that prints fast write on between two
// reads instead of waiting for each one. Best effort: the system may hold pipes smaller.
constexpr int kPolledPipeBytes = 1 << 20;

void grow_pipe(int fd) { (void)::fcntl(fd, F_SETPIPE_SZ, kPolledPipeBytes); }

bool set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

int exit_code_of(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return info.si_status;
  if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) return 128 + info.si_status;
  return -1;
}

// Everything the child does between its start and exec, async-signal-safe calls only.
[[noreturn]] void become_child(const char* program, char* const* argv, char* const* envp,
                               const char* working_dir, int in_fd, int out_fd, int err_fd,
                               int report_fd, pid_t parent, bool die_with_thread, int max_fd) {
  auto fail = [report_fd](int e) {
    while (::write(report_fd, &e, sizeof e) < 0 && errno == EINTR) {
    }
    ::_exit(127);
  };
  // Default handling for every signal, nothing blocked: the application ignores SIGPIPE and
  // the web engine may have its own handlers; none of that belongs to a learner's program.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // A session of its own: its own process group, to be ended as one, and no terminal.
  if (::setsid() < 0) fail(errno);
  if (die_with_thread) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail(errno);
    // The spawner may have gone before the death signal was armed.
    if (::getppid() != parent) ::_exit(127);
  }
  if (::dup2(in_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 ||
      ::dup2(err_fd, STDERR_FILENO) < 0) {
    fail(errno);
  }
  // Only 0, 1, 2 and the report pipe (closed by exec) stay open.
  bool closed = true;
  if (report_fd > 3 &&
      ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report_fd - 1), 0u) != 0) {
    closed = false;
  }
  if (closed && ::syscall(SYS_close_range, static_cast<unsigned>(report_fd + 1), ~0u, 0u) != 0) {
    closed = false;
  }
  if (!closed) {
    for (int fd = 3; fd <= max_fd; ++fd) {
      if (fd != report_fd) ::close(fd);
    }
  }
  if (working_dir && ::chdir(working_dir) != 0) fail(errno);
  ::execve(program, argv, envp);
  fail(errno);
  __builtin_unreachable();
}

struct ChildStart {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_dir;
  int in_fd, out_fd, err_fd, report_fd;
  pid_t parent;
  bool die_with_thread;
  int max_fd;
};

int child_entry(void* data) {
  const auto* c = static_cast<const ChildStart*>(data);
  become_child(c->program, c->argv, c->envp, c->working_dir, c->in_fd, c->out_fd, c->err_fd,
               c->report_fd, c->parent, c->die_with_thread, c->max_fd);
}

// The child runs in this process's memory on a stack of its own until its exec, this thread
// held meanwhile: nothing of this process (the web engine's many mappings) is copied for it,
// as a fork would. It only touches its own stack and the descriptors it is handed; its signal
// handlers are its own copy.
constexpr size_t kChildStackBytes = 256 * 1024;

pid_t start_in_shared_memory(ChildStart& start) {
  void* stack = ::mmap(nullptr, kChildStackBytes, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return -1;
  pid_t pid = ::clone(child_entry, static_cast<char*>(stack) + kChildStackBytes,
                      CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
  int e = errno;
  ::munmap(stack, kChildStackBytes);
  errno = e;
  return pid;
}

}  // namespace

SpawnOutcome spawn_child(const ChildSpec& spec) {
  SpawnOutcome outcome;
  // Everything the child needs is made here, before it starts.
  std::filesystem::path program = spec.program;
  if (program.native().find('/') == std::string::npos) {
    auto found = find_in_search_path(program.native(), search_path_variable());
    if (found.empty()) {
      outcome.error = ENOENT;
      return outcome;
    }
    program = found.front();
  }
  std::vector<std::string> argv_text{spec.program.native()};
  argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
  std::vector<std::string> env_text = build_environment(spec.env);
  std::vector<char*> argv = pointers(argv_text);
  std::vector<char*> envp = pointers(env_text);
  std::string working_dir = spec.working_dir ? spec.working_dir->native() : std::string();

  UniqueFd in_read, in_write, out_read, out_write, err_read, err_write, report_read, report_write;
  auto failed = [&outcome]() -> SpawnOutcome {
    outcome.error = errno;
    return std::move(outcome);
  };
  if (spec.pipe_stdin) {
    if (!make_pipe(in_read, in_write)) return failed();
  } else {
    in_read.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_read.valid() || !lift_above_standard(in_read)) return failed();
  }
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write) ||
      !make_pipe(report_read, report_write)) {
    return failed();
  }
  if (spec.nonblocking_reads &&
      (!set_nonblocking(out_read.get()) || !set_nonblocking(err_read.get()))) {
    return failed();
  }
  if (spec.nonblocking_reads) {
    grow_pipe(out_read.get());
    grow_pipe(err_read.get());
  }
  if (in_write.valid() && !set_nonblocking(in_write.get())) return failed();

  struct rlimit limit {};
  int max_fd = 65535;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    max_fd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 1 << 20));
  }
  pid_t parent = ::getpid();

  // No signal handler of this process may run in the child before it has reset them.
  sigset_t all, old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ChildStart start{program.c_str(), argv.data(),
                   envp.data(),     spec.working_dir ? working_dir.c_str() : nullptr,
                   in_read.get(),   out_write.get(),
                   err_write.get(), report_write.get(),
                   parent,          spec.die_with_thread,
                   max_fd};
  pid_t pid = start_in_shared_memory(start);
  int start_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (pid < 0) {
    outcome.error = start_error;
    return outcome;
  }

  in_read.reset();
  out_write.reset();
  err_write.reset();
  report_write.reset();
  // The report pipe closes at exec (nothing to read) or carries the errno of what failed.
  int reported = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &reported, sizeof reported);
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(sizeof reported)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    outcome.error = reported;
    return outcome;
  }
  outcome.child = Child{pid, std::move(in_write), std::move(out_read), std::move(err_read)};
  return outcome;
}

ReadResult read_available(int fd, char* buffer, size_t capacity) {
  for (;;) {
    ssize_t n = ::read(fd, buffer, capacity);
    if (n > 0) return {ReadStatus::Data, static_cast<size_t>(n)};
    if (n == 0) return {ReadStatus::Closed};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadStatus::Nothing};
    return {ReadStatus::Error};
  }
}

ExitCheck check_exit(int pid) {
  for (;;) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      return {ExitCheck::State::Failed, -1, errno};
    }
    if (info.si_pid == 0) return {ExitCheck::State::Running};
    return {ExitCheck::State::Exited, exit_code_of(info)};
  }
}

ChildWatch::ChildWatch(int pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0u);
  // Made close-on-exec by the system.
  if (fd >= 0) pidfd_.reset(static_cast<int>(fd));
#else
  (void)pid;
#endif
}

void ChildWatch::wait(std::initializer_list<int> fds, std::chrono::milliseconds timeout) const {
  pollfd polled[8];
  nfds_t n = 0;
  for (int fd : fds) {
    if (fd >= 0 && n < std::size(polled) - 1) polled[n++] = {fd, POLLIN, 0};
  }
  if (pidfd_.valid()) polled[n++] = {pidfd_.get(), POLLIN, 0};
  // An interrupted wait only makes the caller look again early.
  (void)::poll(polled, n, static_cast<int>(timeout.count()));
}

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void CancelSignal::trigger() {
  uint64_t one = 1;
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

WriteResult write_all(int fd, std::string_view bytes, const CancelSignal& cancel) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return {WriteResult::Status::Failed, errno};
    }
    // The pipe is full: wait until the reader takes some, or the wait is called off. A reader
    // that has gone wakes the poll too, and the next write tells why.
    pollfd fds[2] = {{fd, POLLOUT, 0}, {cancel.fd(), POLLIN, 0}};
    int ready = ::poll(fds, cancel.ok() ? 2 : 1, -1);
    if (ready < 0 && errno != EINTR) return {WriteResult::Status::Failed, errno};
    if (ready > 0 && cancel.ok() && fds[1].revents) return {WriteResult::Status::Cancelled};
  }
  return {};
}

}  // namespace vermole::platform
