#pragma once
// Plot windows on GTK: ordinary top-level windows of the application, each with a web view of
// its own that shows one self-contained page and can reach nothing of the app.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/shell_impl_gtk.h"
#include "windows/window_factory.h"

namespace vermole::shell {

// What the plot windows need of the application: its object and web context (known once it
// runs), its window table and the main window's label. The table is touched on the main
// thread only.
struct WindowTable {
  std::function<GtkApplication*()> app;
  std::function<WebKitWebContext*()> web_context;
  std::vector<WindowEntry>& windows;
  std::string main_label;
};

class GtkPlotWindows final : public windows::WindowFactory {
 public:
  explicit GtkPlotWindows(WindowTable table) : table_(std::move(table)) {}

  Status create_window(const windows::WindowSpec& spec) override;
  std::vector<std::string> labels() override;
  std::optional<windows::Point> outer_position(const std::string& label) override;
  void close(const std::string& label) override;
  windows::Screen screen() override;

  // Told on the main thread when a plot window's page has finished loading (the benchmark).
  void set_load_observer(std::function<void(const std::string& label)> fn) {
    load_observer_ = std::move(fn);
  }

 private:
  Status create_on_main(const windows::WindowSpec& spec);
  WindowEntry* find(const std::string& label);

  WindowTable table_;
  std::function<void(const std::string&)> load_observer_;
};

}  // namespace vermole::shell
