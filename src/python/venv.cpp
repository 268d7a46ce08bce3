/*
 * Creates, removes, inspects and mends the one `.venv` beside the executable. `setup_venv`
 * resolves the interpreter, claims the venv path in a process-wide set and starts a detached
 * thread that runs `create_venv` through `ReleasingEvents`, which drops the claim as the
 * completion goes out; `delete_venv` refuses while a claim is held. `create_venv` runs the
 * interpreter's venv module and reports every outcome as `python-output` lines followed by a
 * `python-complete`. `resolve_venv_target` rewrites a stale pyvenv.cfg before `get_venv_info`
 * reads whether the venv interpreter exists.
 */
#include "python/venv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/system_error.h"
#include "python/probe_text.h"

namespace vermole::python {
namespace {

// The environments being created in this process. A second creation, or a deletion, of one
// of them would meet a half-built folder.
std::mutex creations_lock;
// Keyed by the path as given: the set compares paths lexically, so one folder spelled two ways
// counts as two entries.
std::set<std::filesystem::path> creations;

// False when the path is already claimed; `setup_venv` turns that into the busy error.
bool begin_creation(const std::filesystem::path& venv) {
  std::lock_guard g(creations_lock);
  return creations.insert(venv).second;
}

void end_creation(const std::filesystem::path& venv) {
  std::lock_guard g(creations_lock);
  creations.erase(venv);
}

void emit_output(EventSink& events, const std::string& text, bool is_stderr) {
  // The `venv` mark lets delivery pass these events whichever run is the current one.
  events.emit("python-output", {{"output", text}, {"is_stderr", is_stderr}, {"venv", true}});
}

void emit_complete(EventSink& events, int exit_code) {
  events.emit("python-complete", {{"exit_code", exit_code}, {"venv", true}});
}

// Nullopt on an open or read failure; an empty file gives an empty string.
std::optional<std::string> read_whole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return s.str();
}

// Writes `text` to a temporary file beside `target` and renames it over, so a reader never
// sees half a file. Failures leave the old file in place.
void write_atomically(const std::filesystem::path& target, const std::string& text) {
  // `mkstemp` replaces the six X's in place, so `tmpl` afterwards names the temporary file used
  // for the rename or the unlink.
  std::string tmpl = target.native() + ".XXXXXX";
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return;
  bool written = true;
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // An interrupted write is retried; any other error abandons the file.
      if (errno == EINTR) continue;
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  ::fchmod(fd, 0644);
  // Synced before the rename so the new name never points at bytes still unwritten; `close` runs
  // even after a failure so the descriptor is not kept.
  written = written && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  // On any failure the temporary file is removed and the target keeps its old contents.
  if (!written || ::rename(tmpl.c_str(), target.c_str()) != 0) ::unlink(tmpl.c_str());
}

// Passes the creation's events on and ends its mark just before the completion goes out, so
// a page that reacts to the completion at once may start the next creation.
class ReleasingEvents final : public EventSink {
 public:
  ReleasingEvents(EventSink& inner, std::filesystem::path venv)
      : inner_(inner), venv_(std::move(venv)) {}
  void emit(const std::string& name, const EventPayload& payload) override {
    if (name == "python-complete") {
      // `completed_` is set before forwarding, so if the inner sink throws on the completion it
      // still counts as sent and no second one follows.
      end_creation(venv_);
      completed_ = true;
    }
    inner_.emit(name, payload);
  }
  bool completed() const { return completed_; }

 private:
  EventSink& inner_;
  std::filesystem::path venv_;
  bool completed_ = false;
};

// The creation on its thread. Its end is always reported, even when it failed in a way it
// could not report itself, since the page waits for that completion.
void create_venv_reporting_its_end(EventSink& events, const std::filesystem::path& interpreter,
                                   const std::filesystem::path& venv,
                                   const std::string& search_path) {
  ReleasingEvents relay(events, venv);
  std::string reason;
  try {
    // A normal return needs nothing more: `create_venv` sends its completion on each of its paths.
    create_venv(relay, interpreter, venv, search_path);
    return;
  } catch (const std::exception& e) {
    reason = lossy_utf8(e.what());
  } catch (...) {
    reason = "unknown error";
  }
  if (relay.completed()) return;
  try {
    emit_output(relay, "エラー: venv作成に失敗: " + reason + "\n", true);
  } catch (...) {  // the completion below is what matters
  }
  try {
    emit_complete(relay, 1);
  } catch (...) {
    end_creation(venv);  // nobody can be told; at least the next creation may start
  }
}

}  // namespace

std::filesystem::path venv_folder(const std::filesystem::path& exe_dir) {
  return exe_dir / ".venv";
}

std::filesystem::path venv_interpreter(const std::filesystem::path& venv) {
  return venv / "bin" / "python";
}

std::filesystem::path venv_activate_script(const std::filesystem::path& venv) {
  return venv / "bin" / "activate";
}

void repair_pyvenv_cfg(const std::filesystem::path& venv, const std::filesystem::path& runtime) {
  std::filesystem::path cfg = venv / "pyvenv.cfg";
  std::optional<std::string> text = read_whole(cfg);
  if (!text) return;
  std::vector<std::string> lines = split_lines(*text);

  const std::string* home_line = nullptr;
  for (const std::string& line : lines) {
    // Only the first line starting with "home" that has an '=' is read.
    if (line.starts_with("home") && line.find('=') != std::string::npos) {
      home_line = &line;
      break;
    }
  }
  if (!home_line) return;
  std::string_view recorded =
      trimmed(std::string_view(*home_line).substr(home_line->find('=') + 1));
  if (recorded.empty()) return;
  // Strips the Windows extended-length prefix `\\?\` a recorded path may carry.
  if (recorded.starts_with("\\\\?\\")) recorded.remove_prefix(4);
  std::error_code ec;
  // `exists` with an error code returns false when the check itself fails, so an unreadable home
  // is rewritten too.
  if (std::filesystem::exists(std::filesystem::path(recorded), ec)) return;

  // The recorded home is the base interpreter's folder, as venv writes it.
  const std::string& h = runtime.native();
  std::string out;
  // Example: runtime `/opt/rt` and venv `/x/.venv` give `home = /opt/rt/bin`, `executable =
  // /opt/rt/bin/python3` and `command = /opt/rt/bin/python3 -m venv /x/.venv`; other lines are
  // kept.
  for (const std::string& line : lines) {
    if (line.starts_with("home")) {
      out += "home = " + h + "/bin";
    } else if (line.starts_with("executable")) {
      out += "executable = " + h + "/bin/python3";
    } else if (line.starts_with("command")) {
      out += "command = " + h + "/bin/python3 -m venv " + venv.native();
    } else {
      out += line;
    }
    // Every line gets a line feed, so the rewritten file always ends with one.
    out += '\n';
  }
  write_atomically(cfg, out);
}

void to_json(nlohmann::ordered_json& j, const VenvInfo& v) {
  // Ordered JSON keeps the keys in this order on the page side.
  j = nlohmann::ordered_json{{"python_path", v.python_path},
                             {"venv_path", v.venv_path},
                             {"venv_exists", v.venv_exists},
                             {"activate_command", v.activate_command}};
}

void create_venv(EventSink& events, const std::filesystem::path& interpreter,
                 const std::filesystem::path& venv, const std::string& search_path) {
  std::error_code ec;
  // Existence is judged by the venv interpreter, not the folder: a folder without it is created
  // over.
  if (std::filesystem::exists(venv_interpreter(venv), ec)) {
    emit_output(events, "仮想環境は既に存在します。\n", false);
    emit_complete(events, 0);
    return;
  }
  emit_output(events, "仮想環境を作成中... (Python: " + page_text(interpreter) + ")\n", false);

  // User site-packages are kept out and an inherited PYTHONHOME is removed so the interpreter uses
  // its own home; without a search path the inherited PYTHONPATH stays.
  std::vector<platform::EnvChange> env{{"PYTHONNOUSERSITE", "1"}, {"PYTHONHOME", std::nullopt}};
  if (!search_path.empty()) env.push_back({"PYTHONPATH", search_path});
  // Copies, not links: a linked interpreter points at the runtime's absolute path and
  // dangles once the installation moves.
  platform::Captured c = platform::run_and_capture(
      interpreter,
      {"-m", "venv", "--system-site-packages", "--without-pip", "--copies", venv.native()}, env);

  using Outcome = platform::Captured::Outcome;
  if (c.outcome == Outcome::NotStarted) {
    emit_output(events, "エラー: Python実行に失敗: " + platform::system_error_text(c.error) + "\n",
                true);
    emit_complete(events, 1);
    return;
  }
  // A non-zero exit reports the child's stderr; any other outcome reports the system error.
  if (c.outcome != Outcome::Exited || c.exit_code != 0) {
    std::string reason =
        c.outcome == Outcome::Exited ? lossy_utf8(c.err) : platform::system_error_text(c.error);
    emit_output(events, "エラー: venv作成に失敗: " + reason + "\n", true);
    emit_complete(events, 1);
    return;
  }
  emit_output(events, "仮想環境の作成が完了しました。\n", false);
  emit_output(events, "同梱ライブラリを使用します。\n", false);
  emit_complete(events, 0);
}

bool venv_creation_running(const std::filesystem::path& venv) {
  std::lock_guard g(creations_lock);
  return creations.contains(venv);
}

Status setup_venv(AppState& state, const Result<std::filesystem::path>& exe_dir, EventSink& events,
                  const Probe& probe) {
  // Resolution is checked before `exe_dir`, so its error is the one reported when both fail.
  auto resolved = resolve_python(current_source(state), exe_dir, probe);
  if (!resolved) return error(resolved.error_text());
  if (!exe_dir) return error(exe_dir.error_text());
  std::filesystem::path venv = venv_folder(*exe_dir);
  // The claim is taken here, before the thread exists, so a second quick call gets the busy error;
  // it is released by `ReleasingEvents` or, failing that, in `create_venv_reporting_its_end`.
  if (!begin_creation(venv)) return error(kVenvBusyText);
  try {
    // `events` is captured by reference, so the sink must outlive the creation thread.
    std::thread([&events, interpreter = resolved->executable, venv,
                 search_path = resolved->search_path.value_or("")] {
      create_venv_reporting_its_end(events, interpreter, venv, search_path);
    }).detach();
  } catch (const std::system_error& e) {
    // A thread that cannot be started ends the whole process.
    std::fprintf(stderr, "failed to spawn thread: %s\n", e.what());
    std::abort();
  }
  return ok();
}

Status delete_venv(const Result<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return error(exe_dir.error_text());
  std::filesystem::path venv = venv_folder(*exe_dir);
  if (venv_creation_running(venv)) return error(std::string("venv削除エラー: ") + kVenvBusyText);
  std::error_code ec;
  // `symlink_status` makes a dangling `.venv` link count as present; `remove_all` then removes the
  // link itself.
  if (!std::filesystem::exists(std::filesystem::symlink_status(venv, ec))) return ok();
  std::filesystem::remove_all(venv, ec);
  // The error code's value is passed on as a system error number.
  if (ec) return error("venv削除エラー: " + platform::system_error_text(ec.value()));
  return ok();
}

Result<std::string> get_venv_path(const Result<std::filesystem::path>& exe_dir) {
  if (!exe_dir) return error(exe_dir.error_text());
  return page_text(venv_folder(*exe_dir));
}

Result<VenvTarget> resolve_venv_target(AppState& state,
                                       const Result<std::filesystem::path>& exe_dir,
                                       const Probe& probe) {
  auto resolved = resolve_python(current_source(state), exe_dir, probe);
  if (!resolved) return error(resolved.error_text());
  if (!exe_dir) return error(exe_dir.error_text());
  std::filesystem::path venv = venv_folder(*exe_dir);
  std::error_code ec;
  // Mended only when the resolved Python reports a home and the venv folder exists.
  if (resolved->home && std::filesystem::is_directory(venv, ec)) {
    repair_pyvenv_cfg(venv, *resolved->home);
  }
  return VenvTarget{std::move(*resolved), std::move(venv)};
}

Result<VenvInfo> get_venv_info(AppState& state, const Result<std::filesystem::path>& exe_dir,
                               const Probe& probe) {
  auto target = resolve_venv_target(state, exe_dir, probe);
  if (!target) return error(target.error_text());
  const ResolvedPython* resolved = &target->resolved;
  const std::filesystem::path& venv = target->venv;
  std::error_code ec;
  VenvInfo info;
  info.python_path = page_text(resolved->executable);
  info.venv_path = page_text(venv);
  info.venv_exists = std::filesystem::exists(venv_interpreter(venv), ec);
  // Quoted so a path with spaces stays one argument when pasted into a shell.
  if (info.venv_exists) info.activate_command = "\"" + page_text(venv_activate_script(venv)) + "\"";
  return info;
}

}  // namespace vermole::python
