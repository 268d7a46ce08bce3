/*
 * TempDir makes a fresh, uniquely named folder under the system temporary directory and removes it
 * with everything in it when it goes out of scope. RecordingEvents keeps every emitted event in
 * order under a mutex, so events emitted from other threads can be inspected afterwards.
 * TestContext owns the state, event sink and configuration that its CommandContext refers to.
 */
#pragma once
// Shared fixtures for the native tests: a temporary folder and a command context.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "core/commands.h"

namespace vermole::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vermole-test-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX in place, which is why the template is a modifiable
    // string and not a literal.
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class RecordingEvents : public EventSink {
 public:
  void emit(const std::string& name, const EventPayload& payload) override {
    std::lock_guard g(lock);
    events.emplace_back(name, payload);
  }
  std::mutex lock;
  std::vector<std::pair<std::string, EventPayload>> events;
};

// A context whose executable lives in `dir`.
struct TestContext {
  explicit TestContext(const std::filesystem::path& dir)
      : config(config::build_app_config()),
        ctx{state, dir / "vermole-editor", dir, events, config} {}
  AppState state;
  RecordingEvents events;
  config::AppConfig config;
  CommandContext ctx;
};

}  // namespace vermole::testing
