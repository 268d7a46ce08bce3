// How long a plot window takes from the command to its page's load finished, and how much
// memory the app and its web processes reach, for a 1 MB PNG and a 5 MB interactive page.
// Each case runs in a fresh process of its own so its peak is its own. Needs a display:
//   xvfb-run -a build/bench_plot_window      (build it, then run it by hand)
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "shell/plot_window_gtk.h"
#include "windows/plot_windows.h"

namespace {

using namespace vermole;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Computes the CRC-32 that each PNG chunk carries; the table is filled on the first call, with
// table[1] still zero as the sign that it is empty.
uint32_t crc32(const std::string& data) {
  static uint32_t table[256] = {};
  if (table[1] == 0) {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
      table[n] = c;
    }
  }
  uint32_t c = 0xffffffffu;
  for (unsigned char b : data) c = table[(c ^ b) & 0xff] ^ (c >> 8);
  return c ^ 0xffffffffu;
}

// Writes v as four bytes, most significant first, the order PNG uses for chunk lengths and CRCs.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

// Length of the data alone, then type, data, and the CRC over type and data together.
std::string chunk(const std::string& type, const std::string& data) {
  return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32(type + data));
}

// A PNG of noise, which does not compress: its rows go into stored deflate blocks.
std::string noise_png(uint32_t w, uint32_t h) {
  // A fixed seed, so every run writes the same bytes.
  std::mt19937 rng(7);
  std::string raw;
  for (uint32_t y = 0; y < h; ++y) {
    // Each row gets a leading zero byte before its w*3 bytes; for 600 by 580 that is 580 * 1801 =
    // 1,044,580 bytes, about 1 MB.
    raw += '\0';
    for (uint32_t x = 0; x < w * 3; ++x) raw += static_cast<char>(rng());
  }
  std::string z = "\x78\x01";
  // Stored blocks hold at most 65,535 bytes: 1,044,580 bytes make 15 full blocks and a last one of
  // 61,555, the only block whose first byte is 1.
  for (size_t at = 0; at < raw.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, raw.size() - at);
    z += static_cast<char>(at + n == raw.size() ? 1 : 0);
    // The block's length follows, low byte first, then its ones' complement in the same order.
    z += {static_cast<char>(n & 0xff), static_cast<char>(n >> 8), static_cast<char>(~n & 0xff),
          static_cast<char>((~n >> 8) & 0xff)};
    z.append(raw, at, n);
  }
  // The Adler-32 of the uncompressed rows closes the stream, big-endian.
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  z += be32(b << 16 | a);
  std::string ihdr = be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x00", 5);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", z) +
         chunk("IEND", "");
}

// An interactive page of the size a plotly export has: a large script of data that draws.
std::string big_page(size_t bytes) {
  std::string page = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>\n";
  page += "<canvas id=c width=860 height=540></canvas><script>const data=[";
  std::mt19937 rng(3);
  while (page.size() < bytes) page += std::to_string(rng() % 100000) + ",";
  page +=
      "0];const g=document.getElementById('c').getContext('2d');g.beginPath();"
      "for(let i=0;i<data.length;i+=97)g.lineTo(i/data.length*860,data[i]/100000*540);"
      "g.stroke();</script></body></html>\n";
  return page;
}

// Finds the line that starts with field in /proc/PID/status; atol skips the spaces after the name
// and stops at the unit. Returns 0 when the file or the field is missing.
long kib_field(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return 0;
}

// The peak of the web engine's helper processes (our children) that are still running.
long children_peak_kib() {
  long total = 0;
  for (const auto& e : fs::directory_iterator("/proc")) {
    pid_t pid = std::atoi(e.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    // The command name in stat sits in parentheses and may itself hold spaces or ')', so the
    // fields are read from after the last ')': state, then the parent pid.
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    // Only direct children of this process count, and their VmHWM peaks are summed.
    if (ppid == getpid()) total += kib_field(pid, "VmHWM:");
  }
  return total;
}

// Shared by the GTK main thread, which fills context, factory and windows in activate, and the
// case thread; loaded is set under lock and waited for through loaded_cv.
struct Run {
  std::string kind;
  std::string file;
  GtkApplication* app = nullptr;
  WebKitWebContext* context = nullptr;
  std::vector<shell::WindowEntry> windows;
  std::unique_ptr<shell::GtkPlotWindows> factory;
  std::mutex lock;
  std::condition_variable loaded_cv;
  bool loaded = false;
};

// Runs on its own thread, so the main loop stays free to build and load the window being timed.
void run_case(Run& r) {
  windows::PlotPositionStore store;
  auto start = Clock::now();
  Status made =
      r.kind == "png"
          ? windows::open_plot_window(r.file, "plot-bench", "dark", "bench", *r.factory, store)
          : windows::open_plotly_window(r.file, "plot-bench", "dark", "bench", *r.factory, store);
  auto created = Clock::now();
  if (!made) {
    std::printf("%s: %s\n", r.kind.c_str(), made.error_text().c_str());
  } else {
    std::unique_lock g(r.lock);
    // Blocks until the factory's load observer marks the page loaded; both times count from before
    // the open call.
    r.loaded_cv.wait(g, [&] { return r.loaded; });
    auto done = Clock::now();
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    std::printf(
        "%-4s %5.1f MB file: window created %7.1f ms, page loaded %7.1f ms; peak memory: app "
        "%5.0f MB, web processes %5.0f MB\n",
        r.kind.c_str(), fs::file_size(r.file) / 1e6, ms(created - start), ms(done - start),
        kib_field(getpid(), "VmHWM:") / 1024.0, children_peak_kib() / 1024.0);
  }
  std::fflush(stdout);
  // Quitting is posted to the main thread, which ends g_application_run in one_case.
  shell::post_to_main([&r] { g_application_quit(G_APPLICATION(r.app)); });
}

int one_case(const std::string& kind) {
  Run r;
  r.kind = kind;
  std::string tmpl = (fs::temp_directory_path() / "vermole-plot-bench-XXXXXX").string();
  fs::path dir = mkdtemp(tmpl.data());
  r.file = (dir / (kind == "png" ? "plot.png" : "plot.html")).string();
  std::ofstream(r.file, std::ios::binary)
      << (kind == "png" ? noise_png(600, 580) : big_page(5'000'000));

  // Non-unique, so the case never hands off to another running instance with the same id.
  r.app = gtk_application_new("com.vermole.bench", G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(
      r.app, "activate", G_CALLBACK(+[](Run* run) {
        run->context = webkit_web_context_new_ephemeral();
        run->factory = std::make_unique<shell::GtkPlotWindows>(shell::WindowTable{
            [run] { return run->app; }, [run] { return run->context; }, run->windows, "main"});
        run->factory->set_load_observer([run](const std::string&) {
          std::lock_guard g(run->lock);
          run->loaded = true;
          run->loaded_cv.notify_all();
        });
        // The hold keeps the application running after activate returns, until run_case quits it.
        g_application_hold(G_APPLICATION(run->app));
        std::thread([run] { run_case(*run); }).detach();
      }),
      &r);
  char name[] = "bench_plot_window";
  // Only the program name is passed, so the --case arguments never reach GApplication's own option
  // parsing.
  char* argv[] = {name, nullptr};
  int code = g_application_run(G_APPLICATION(r.app), 1, argv);
  fs::remove_all(dir);
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--case") == 0) return one_case(argv[2]);
  for (const char* kind : {"png", "html"}) {
    // Each kind runs in a child of this same program through the shell, its path in single quotes;
    // the first case that fails stops the rest.
    std::string cmd = "'" + std::string(argv[0]) + "' --case " + kind;
    if (std::system(cmd.c_str()) != 0) return 1;
  }
  return 0;
}
