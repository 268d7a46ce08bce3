// Process entry: state, dispatcher and set-up step installed, the configuration built on its
// own thread, then the window event loop until the last window is gone.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/app_state.h"
#include "core/exe_dir.h"
#include "main/command_table.h"
#include "main/config_thread.h"
#include "main/dispatcher.h"
#include "main/setup_window.h"
#include "platform/process_start.h"
#include "python/run.h"
#include "shell/shell.h"
#include "shell/webview_hooks.h"

int main(int argc, char** argv) {
  // A write to a finished child's stdin must fail, not end the app.
  vermole::platform::prepare_process_signals();
  vermole::platform::report_crashes();

  vermole::shell::ShellOptions options;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::strcmp(argv[i], "--automation") == 0) options.automation = true;
    options.argv.emplace_back(argv[i]);
  }

  static vermole::AppState state;

  auto config = vermole::build_config_on_thread();
  if (!config) {
    std::fprintf(
        stderr,
        "error while running the application: the configuration failed during its creation\n");
    return 101;
  }

  vermole::shell::Shell shell(*config, state, options);
  shell.set_dispatch([](std::string_view name, nlohmann::json args, vermole::CommandContext& ctx,
                        vermole::TaskRunner& tasks, vermole::Reply reply) {
    vermole::dispatch_command(vermole::command_table(), name, std::move(args), ctx, tasks,
                              std::move(reply));
  });
  shell.set_setup_step([&shell](vermole::shell::WindowHost& host) {
    vermole::setup_main_window(host, vermole::exe_dir(), [&shell](vermole::shell::WebView& view) {
      vermole::shell::install_webview_hooks(view, shell);
    });
  });
  int code = shell.run();
  // The application's end is every run's end.
  vermole::python::end_all_runs();
  return code;
}
