/*
 * Opens and closes plot windows through a WindowFactory. PNG and HTML files become data: page
 * addresses, and place_plot_window decides the window's size and position. A PlotPositionStore
 * links the commands: close_plot_windows records where one plot window stood, and each later open
 * reads that point as its stored position. factory_of gives callers a factory even when none is
 * passed in, and check_window_label applies the shell's rule for labels.
 */
#include "windows/plot_windows.h"

#include "files/file_commands.h"
#include "windows/plot_page.h"
#include "windows/plot_placement.h"

namespace vermole::windows {

namespace {

// HTML pages carry no size of their own, so they open at this inner size, which placement still
// clamps to the monitor.
constexpr uint32_t kPlotlyWidth = 900;
constexpr uint32_t kPlotlyHeight = 600;

Status open_window(const std::string& window_id, const std::string& title, std::string url,
                   ImageSize size, const std::string& background, WindowFactory& factory,
                   PlotPositionStore& store) {
  // If the stored point is empty or lies on no monitor, the result has no position and the system
  // places the window.
  Placement place = place_plot_window(size.width, size.height, store.get(), factory.screen());
  WindowSpec spec{window_id,    title,      std::move(url), place.width,
                  place.height, background, place.position};
  Status made = factory.create_window(spec);
  if (!made) return error("ウィンドウの作成に失敗: " + made.error_text());
  return ok();
}

}  // namespace

WindowFactory& factory_of(WindowFactory* given) {
  // This local class, with its static instance created on the first call, lets callers without a
  // shell still get a factory; every create_window fails on it and it reports no windows.
  class NoWindows final : public WindowFactory {
   public:
    Status create_window(const WindowSpec&) override { return error("no window system runs"); }
    std::vector<std::string> labels() override { return {}; }
    std::optional<Point> outer_position(const std::string&) override { return std::nullopt; }
    void close(const std::string&) override {}
    Screen screen() override { return {}; }
  };
  static NoWindows none;
  return given != nullptr ? *given : none;
}

bool is_plot_label(std::string_view label) { return label.starts_with("plot-"); }

Status open_plot_window(const std::string& file_path, const std::string& window_id,
                        const std::string& theme, const std::string& title, WindowFactory& factory,
                        PlotPositionStore& store) {
  Result<std::string> bytes = files::read_file_bytes(file_path);
  if (!bytes) return error("画像ファイルの読み込みに失敗: " + bytes.error_text());
  // The size is read from the header before the bytes are released; a file that is not a PNG opens
  // at 800 × 600.
  ImageSize size = png_size(*bytes);
  std::string background = plot_background(theme);
  std::string encoded = base64(*bytes);
  *bytes = std::string();  // the page holds the image from here on
  // The base64 text is appended into the page, and the page is encoded into a new address string.
  // Emptying each source once it has been used lowers the number of copies held at the same time.
  std::string url = page_address(image_page(encoded, background));
  encoded = std::string();
  return open_window(window_id, title, std::move(url), size, background, factory, store);
}

Status open_plotly_window(const std::string& file_path, const std::string& window_id,
                          const std::string& theme, const std::string& title,
                          WindowFactory& factory, PlotPositionStore& store) {
  Result<std::string> text = files::read_file(file_path);
  if (!text) return error("HTMLファイルの読み込みに失敗: " + text.error_text());
  std::string background = plot_background(theme);
  // Only the file's exact "<body>" tags get the theme background before the page is encoded.
  std::string url = page_address(replace_body(*text, background));
  *text = std::string();
  return open_window(window_id, title, std::move(url), {kPlotlyWidth, kPlotlyHeight}, background,
                     factory, store);
}

Status close_plot_windows(WindowFactory& factory, PlotPositionStore& store) {
  std::vector<std::string> plots;
  for (auto& label : factory.labels()) {
    // The labels are moved, because the temporary vector from labels() is not used again.
    if (is_plot_label(label)) plots.push_back(std::move(label));
  }
  // With no plot window open, the stored position is left unchanged.
  if (plots.empty()) return ok();
  // Any one of them will do; the registry's order is not defined anyway.
  if (auto where = factory.outer_position(plots.back())) store.set(*where);
  // The position is read above, before any window is asked to close; close does not wait, so
  // windows may still exist when this returns.
  for (const auto& label : plots) factory.close(label);
  return ok();
}

PlotPositionStore& last_plot_position() {
  // A function-local static is initialised once, even when first calls run at the same time, and
  // lasts for the whole process.
  static PlotPositionStore store;
  return store;
}

std::optional<Point> get_last_plot_position() { return last_plot_position().get(); }

Status check_window_label(std::string_view label, const std::vector<std::string>& taken) {
  // A nameless window could never be found again.
  bool allowed = !label.empty();
  // Characters are tested by ASCII ranges, so any non-ASCII byte refuses the label; e.g. "plot-1"
  // passes and "plot 1" fails on the space.
  for (char c : label) {
    allowed = allowed && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '_');
  }
  if (!allowed) {
    return error("window label `" + std::string(label) +
                 "` may only contain letters, digits, -, /, : and _");
  }
  // The comparison is exact and case-sensitive. It runs only after the characters pass, so a label
  // with a bad character reports that error first.
  for (const auto& t : taken) {
    if (t == label) {
      return error("a webview with label `" + std::string(label) + "` already exists");
    }
  }
  return ok();
}

}  // namespace vermole::windows
