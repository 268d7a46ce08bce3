#pragma once
// Stub interpreters for the interpreter and venv tests: shell scripts from the fixtures,
// installed under the names the code looks for.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace vermole::testing {

inline const std::filesystem::path kPythonFixtures = VERMOLE_TEST_PYTHON_FIXTURES;
inline const std::filesystem::path kAssembledRuntime = VERMOLE_TEST_PYTHON_RUNTIME;

// Copies the fixture `name` (without its .sh) to `dest`, executable.
inline std::filesystem::path install_stub(const std::string& name,
                                          const std::filesystem::path& dest) {
  std::filesystem::create_directories(dest.parent_path());
  std::filesystem::copy_file(kPythonFixtures / (name + ".sh"), dest,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(dest, std::filesystem::perms::owner_all |
                                         std::filesystem::perms::group_read |
                                         std::filesystem::perms::group_exec);
  return dest;
}

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spill(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The pids a stub wrote beside itself, once it has written them.
inline std::vector<pid_t> recorded_pids(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(slurp(file));
  for (pid_t p; in >> p;) pids.push_back(p);
  return pids;
}

// Gone, or a zombie waiting for whoever adopted it: either way it runs no more.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

inline bool eventually_gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Waits (up to a minute) until `events` holds a python-complete; answers whether it came.
inline bool wait_for_completion(RecordingEvents& events) {
  for (int i = 0; i < 6000; ++i) {
    {
      std::lock_guard g(events.lock);
      for (auto& [name, payload] : events.events) {
        if (name == "python-complete") return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace vermole::testing
