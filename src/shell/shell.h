#pragma once
// Our desktop web-view shell on GTK 3 and WebKitGTK: the application object, its windows, the
// app scheme that serves the embedded page, the command bridge and event delivery.
#include <functional>
#include <memory>
#include <string>

#include "main/commands.h"
#include "main/events.h"
#include "main/task_runtime.h"

namespace vermole::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the main web view (the end-to-end tests).
  bool automation = false;
};

class Shell;

// The main window as the set-up step sees it.
class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual void show() = 0;
};

using SetupStep = std::function<void(Shell&, NativeWindow&)>;

class Shell final : public EventSink {
 public:
  Shell(const config::AppConfig& config, AppState& state, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_setup_step(SetupStep step);
  void set_command_table(const CommandTable* table);

  // Runs the event loop until the last window is gone; answers the exit code.
  int run();

  // EventSink: any thread; delivered on the main thread to every window that listens.
  void emit(const std::string& name, const nlohmann::json& payload) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Ends the process at once with `message` on standard error (no clean-up, nothing saved).
[[noreturn]] void fatal(const std::string& message);

}  // namespace vermole::shell
