// The runtime's plot hook: figures a script shows become marker lines naming files that exist,
// and start-up imports no figure library.
#include <glib.h>

#include <regex>

#include "python_test_support.h"

namespace vermole::testing {
namespace {

// The plot-stubs folder sits beside the python fixtures folder. run_python puts it on PYTHONPATH,
// so `import matplotlib` and `import plotly` load the modules found there.
const std::filesystem::path kStubs = kPythonFixtures.parent_path() / "plot-stubs";

// Runs the assembled runtime on `code` with the stand-in figure libraries on its path.
std::string run_python(const std::string& code) {
  std::string python = (kAssembledRuntime / "bin" / "python3").string();
  std::string stubs = kStubs.string();
  std::vector<gchar*> argv = {python.data(), const_cast<gchar*>("-c"),
                              const_cast<gchar*>(code.c_str()), nullptr};
  // This list is the child's whole environment. MPLBACKEND asks for TkAgg so that the tests can
  // see the hook switch to Agg. PYTHONDONTWRITEBYTECODE keeps the module folder free of bytecode
  // caches.
  std::vector<std::string> env_text = {"PYTHONPATH=" + stubs, "MPLBACKEND=TkAgg",
                                       "PYTHONIOENCODING=utf-8", "PYTHONDONTWRITEBYTECODE=1",
                                       "PATH=/usr/bin:/bin"};
  std::vector<gchar*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // g_spawn_sync waits for the child and collects both outputs. status is the raw wait status, so
  // 0 means a normal exit with code 0.
  bool ran = g_spawn_sync(nullptr, argv.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr,
                          &out, &err, &status, &error);
  EXPECT_TRUE(ran) << (error ? error->message : "");
  std::string text = out ? out : "";
  EXPECT_EQ(status, 0) << (err ? err : "");
  g_free(out);
  g_free(err);
  if (error) g_error_free(error);
  return text;
}

// Collects the path from each whole line <<VERMOLE_tag:path>> that ends in a line feed. With tag
// PLOT a PLOTLY marker does not match, because ':' must follow the tag directly.
std::vector<std::string> markers(const std::string& out, const std::string& tag) {
  std::vector<std::string> paths;
  std::regex line("<<VERMOLE_" + tag + ":([^\\n]+)>>\\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it) {
    paths.push_back((*it)[1]);
  }
  return paths;
}

TEST(PlotHook, ShownFiguresBecomeOneMarkerEachNamingAFile) {
  // Two figures and one show give two markers naming distinct, absolute, existing files. They come
  // after 'before'. Afterwards no figures remain open and the backend is Agg, not TkAgg.
  std::string out = run_python(
      "import matplotlib.pyplot as plt, matplotlib\n"
      "plt.figure(); plt.figure()\n"
      "print('before')\n"
      "plt.show()\n"
      "print('after', matplotlib.rcParams['backend'], plt.get_fignums())\n");
  auto paths = markers(out, "PLOT");
  ASSERT_EQ(paths.size(), 2u) << out;
  for (const auto& p : paths) {
    EXPECT_TRUE(std::filesystem::path(p).is_absolute()) << p;
    EXPECT_TRUE(std::filesystem::exists(p)) << p;
  }
  EXPECT_NE(paths[0], paths[1]);
  // In order with the script's own output; the figures closed; no Tk backend.
  EXPECT_LT(out.find("before"), out.find("<<VERMOLE_PLOT"));
  EXPECT_NE(out.find("after Agg []"), std::string::npos) << out;
}

TEST(PlotHook, APlotlyFigureBecomesOnePageMarker) {
  // One plotly show writes one page. Its exact contents are what the plotly module in kStubs
  // produces for 'fig'.
  std::string out = run_python("import plotly.io as pio\npio.show('fig')\n");
  auto paths = markers(out, "PLOTLY");
  ASSERT_EQ(paths.size(), 1u) << out;
  EXPECT_EQ(slurp(paths[0]), "<html>fig True True</html>");
}

// At start-up only the hook module is loaded. matplotlib and plotly are imported only when the
// script itself imports them.
TEST(PlotHook, StartUpImportsNoFigureLibrary) {
  std::string out = run_python(
      "import sys\n"
      "print('matplotlib' in sys.modules, 'plotly' in sys.modules, 'vermole_plot_hook' in "
      "sys.modules)\n");
  EXPECT_EQ(out, "False False True\n");
}

}  // namespace
}  // namespace vermole::testing
