#include <errno.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include <fstream>
#include <stdexcept>

#include "config/paths.h"
#include "core/exe_dir.h"
#include "main/config_thread.h"
#include "platform/process_start.h"
#include "platform/system_error.h"
#include "test_support.h"

namespace vermole {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(ExeDir, Forms) {
  struct {
    Result<fs::path> exe;
    bool ok;
    std::string expected;
  } cases[] = {
      {fs::path("/opt/vermole/vermole-editor"), true, "/opt/vermole"},
      {fs::path("vermole-editor"), false, "実行ファイルのディレクトリが取得できません"},
      {fs::path("/"), false, "実行ファイルのディレクトリが取得できません"},
      {error(platform::system_error_text(ENOENT)), false, "No such file or directory (os error 2)"},
  };
  for (auto& c : cases) {
    auto r = exe_dir_of(c.exe);
    ASSERT_EQ(r.ok(), c.ok) << c.expected;
    EXPECT_EQ(r.ok() ? r->string() : r.error_text(), c.expected);
  }
}

// A handler installed after the crash report that hands on what is not its own, as the web
// engine's does.
struct sigaction handed_on;
void engine_handler(int sig) { handed_on.sa_handler(sig); }

// What a child that crashes with `sig` writes to standard error, and how it ends.
std::pair<std::string, int> crash_in_child(int sig, bool engine_after) {
  int out[2];
  if (pipe(out) != 0) return {"pipe failed", -1};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDERR_FILENO);
    alarm(10);  // a report that loops would otherwise never end
    platform::report_crashes();
    if (engine_after) {
      struct sigaction engine {};
      engine.sa_handler = engine_handler;
      sigemptyset(&engine.sa_mask);
      sigaction(sig, &engine, &handed_on);
    }
    if (sig == SIGABRT) std::abort();
    ::raise(sig);
    _exit(0);
  }
  close(out[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return {text, WIFSIGNALED(status) ? WTERMSIG(status) : -1};
}

// A crash says once which signal it was and where, and the process still ends by that signal.
TEST(CrashReport, TellsTheSignalOnceAndEndsByIt) {
  struct {
    int sig;
    bool engine_after;
    const char* name;
  } cases[] = {
      {SIGSEGV, false, "SIGSEGV"},
      {SIGSEGV, true, "SIGSEGV"},
      {SIGABRT, false, "SIGABRT"},
      {SIGBUS, true, "SIGBUS"},
  };
  for (const auto& c : cases) {
    auto [text, ended_by] = crash_in_child(c.sig, c.engine_after);
    SCOPED_TRACE(std::string(c.name) + (c.engine_after ? " handed on" : ""));
    EXPECT_EQ(ended_by, c.sig);
    std::string head = std::string("vermole-editor: crashed with ") + c.name + "\n";
    EXPECT_EQ(text.rfind(head, 0), 0u) << text;
    EXPECT_EQ(text.find("crashed with", head.size()), std::string::npos) << text;
    EXPECT_NE(text.find("["), std::string::npos) << "a stack follows: " << text;
  }
}

TEST(ExeDir, RunningExecutable) {
  auto d = exe_dir();
  ASSERT_TRUE(d.ok()) << d.error_text();
  EXPECT_TRUE(fs::exists(*d / "vermole_native_tests"));
}

TEST(SettingsPath, BesideTheExecutableEvenWhenAbsent) {
  TempDir dir;
  auto p = config::get_settings_path(dir.path());
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(*p, (dir.path() / "settings.json").string());
  EXPECT_FALSE(fs::exists(*p));
  EXPECT_EQ(config::get_settings_path(exe_dir_of(fs::path("x"))).error_text(),
            "実行ファイルのディレクトリが取得できません");
  // A folder name that is not UTF-8 reaches the page with U+FFFD.
  EXPECT_EQ(*config::get_settings_path(fs::path("/tmp/a\xff")), "/tmp/a\uFFFD/settings.json");
}

TEST(Portable, UninstallMarker) {
  TempDir dir;
  fs::path exe = dir.path() / "vermole-editor";
  EXPECT_TRUE(config::is_portable(exe)) << "no marker";
  std::ofstream(dir.path() / "uninstall.exe").close();
  EXPECT_FALSE(config::is_portable(exe)) << "an empty file";
  fs::remove(dir.path() / "uninstall.exe");
  fs::create_directory(dir.path() / "uninstall.exe");
  EXPECT_FALSE(config::is_portable(exe)) << "a folder of that name";
  EXPECT_TRUE(config::is_portable(error("no path"))) << "no executable path";
  EXPECT_TRUE(config::is_portable(fs::path("vermole-editor"))) << "no folder";
}

TEST(SystemError, EnglishTextWithCode) {
  EXPECT_EQ(platform::system_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::system_error_text(ENOTDIR), "Not a directory (os error 20)");
}

TEST(ConfigThread, DeliversOrReportsNothing) {
  auto built = build_config_on_thread();
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(built->identity.version, "1.3.0");
  auto failed =
      build_config_on_thread([]() -> config::AppConfig { throw std::runtime_error("x"); });
  EXPECT_FALSE(failed.has_value());
}

TEST(ConfigThread, HasAnEightMebibyteStack) {
  // 6 MiB on the stack would overflow the default 8 MiB main thread limit only barely, but a
  // thread with a smaller stack would crash here.
  auto built = build_config_on_thread([] {
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return config::build_app_config();
  });
  EXPECT_TRUE(built.has_value());
}

}  // namespace
}  // namespace vermole
