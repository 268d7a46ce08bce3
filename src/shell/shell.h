#pragma once
// Our desktop web-view shell on GTK 3 and WebKitGTK: the application object, its windows, the
// app scheme that serves the embedded page, the command bridge, the shell's own services for
// the page and event delivery. Shared code sees the windows only through the interfaces below.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/commands.h"
#include "core/events.h"
#include "core/screen.h"
#include "core/task_runtime.h"

namespace vermole::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the main web view (the end-to-end tests).
  bool automation = false;
  // The command line the process was started with, for the restart service.
  std::vector<std::string> argv;
};

using vermole::ScreenArea;

// What the window-state rule needs of a window.
class WindowStateTarget {
 public:
  virtual ~WindowStateTarget() = default;
  virtual void maximize() = 0;
  virtual void set_inner_size_logical(double width, double height) = 0;
  virtual void set_outer_position_physical(int32_t x, int32_t y) = 0;
  // The inner size in logical pixels, as the window will open (a pending resize included).
  virtual std::pair<double, double> inner_size_logical() = 0;
  virtual double scale_factor() = 0;
  // Whether the display lets a client learn and choose where its window stands (X11 does,
  // Wayland does not).
  virtual bool knows_positions() = 0;
  // The monitors' areas; empty when they cannot be known.
  virtual std::vector<ScreenArea> monitor_areas() = 0;
};

// The web view of a window; opaque to shared code.
class WebView {
 public:
  virtual ~WebView() = default;
};

// The main window as the set-up step sees it.
class NativeWindow : public WindowStateTarget {
 public:
  virtual bool set_decorations(bool on) = 0;
  virtual void show() = 0;
  // Runs `fn` with the window's web view; false when it has none.
  virtual bool with_web_view(const std::function<void(WebView&)>& fn) = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // The window labelled "main" when it exists with its web view; otherwise null.
  virtual NativeWindow* get_main_window() = 0;
};

using SetupStep = std::function<void(WindowHost&)>;

class Shell final : public EventSink, public WindowHost {
 public:
  Shell(const config::AppConfig& config, AppState& state, ShellOptions options);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  void set_setup_step(SetupStep step);
  // How page requests reach the program's commands.
  void set_dispatch(Dispatch dispatch);

  // Runs the event loop until the last window is gone; answers the exit code.
  int run();

  // EventSink: any thread; delivered on the main thread to every window that listens.
  void emit(const std::string& name, const EventPayload& payload) override;
  // The check runs on the main thread just before delivery.
  void emit_checked(const std::string& name, const EventPayload& payload,
                    DeliveryCheck check) override;

  NativeWindow* get_main_window() override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Ends the process at once with `message` on standard error (no clean-up, nothing saved).
[[noreturn]] void fatal(const std::string& message);

}  // namespace vermole::shell
