/*
 * Paints a native loading screen in the colours of the saved theme. saved_theme reads the theme
 * name from settings.json beside the executable. loading_cover_new picks the matching look and
 * scales the logo. The drawing area's draw handler paints the logo, spinner and text. A tick
 * callback redraws only the spinner's square. Both callbacks share one Cover, which is freed with
 * the tick callback when the widget goes.
 */
#include "shell/loading_cover_gtk.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace vermole::shell {

namespace {

// The colours of index.html's loading screen, theme by theme; keep the two in step.
struct CoverLook {
  const char* theme;
  // Colours are 0xRRGGBB values, split into channels by set_source.
  uint32_t bg, text, spinner_bg, spinner_fg;
};

// The first entry, with an empty theme name, is the look used for any unknown theme.
constexpr CoverLook kLooks[] = {
    {"", 0x1e1e1e, 0x888888, 0x333333, 0x4ec9b0},
    {"vermole", 0xfdf8f3, 0x6b5a4d, 0xe8ddd0, 0xe8a87c},
    {"light", 0xffffff, 0x666666, 0xdddddd, 0x007acc},
    {"choco", 0x1f1a14, 0xa89a8a, 0x3d2e1f, 0xc4956a},
};

constexpr int kLogo = 80;
constexpr int kSpinner = 40;
constexpr int kGap = 20;
constexpr double kTurnSeconds = 1.0;
constexpr const char* kText = "読み込み中...";
// settings.json is small; anything larger is not ours to read here.
constexpr off_t kMaxSettingsBytes = 1 << 20;

// 33000 microseconds, so the spinner advances about 30 times a second.
constexpr gint64 kTurnIntervalUs = 33000;

struct Cover {
  const CoverLook* look;
  GdkPixbuf* logo;
  double spinner_top = 0;  // where the last full draw put the spinner
  // Frame-clock time, in microseconds, of the last spinner redraw.
  gint64 last_turn = 0;
};

void set_source(cairo_t* cr, uint32_t rgb) {
  // Bits 16 to 23 are red, 8 to 15 green and 0 to 7 blue, each scaled to the range 0 to 1.
  cairo_set_source_rgb(cr, ((rgb >> 16) & 255) / 255.0, ((rgb >> 8) & 255) / 255.0,
                       (rgb & 255) / 255.0);
}

gboolean draw_cover(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto* c = static_cast<Cover*>(data);
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  set_source(cr, c->look->bg);
  cairo_paint(cr);

  PangoLayout* layout = gtk_widget_create_pango_layout(widget, kText);
  PangoFontDescription* font = pango_font_description_from_string("sans 14px");
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  int text_w = 0, text_h = 0;
  pango_layout_get_pixel_size(layout, &text_w, &text_h);

  // A column centred in the window: logo, spinner, text, as the page's flex column lays them.
  double y = (h - (kLogo + kGap + kSpinner + kGap + text_h)) / 2.0;
  if (c->logo != nullptr) {
    gdk_cairo_set_source_pixbuf(cr, c->logo, (w - kLogo) / 2.0, y);
    cairo_paint(cr);
  }
  y += kLogo + kGap;
  // Kept for turn_spinner, which redraws only this square.
  c->spinner_top = y;
  // The radius is 1.5 px short of half the square, so the 3 px stroke stays inside the 40 px area.
  const double cx = w / 2.0, cy = y + kSpinner / 2.0, r = kSpinner / 2.0 - 1.5;
  cairo_set_line_width(cr, 3);
  set_source(cr, c->look->spinner_bg);
  cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
  cairo_stroke(cr);
  const gint64 now = g_get_monotonic_time();
  // The angle comes from the clock, not a counter, so partial redraws and full redraws agree. A
  // quarter-turn arc from turn minus 135 degrees to turn minus 45 degrees goes round once per
  // kTurnSeconds.
  const double turn = std::fmod(now / 1e6, kTurnSeconds) / kTurnSeconds * 2 * M_PI;
  set_source(cr, c->look->spinner_fg);
  cairo_arc(cr, cx, cy, r, turn - 3 * M_PI / 4, turn - M_PI / 4);
  cairo_stroke(cr);
  y += kSpinner + kGap;
  set_source(cr, c->look->text);
  cairo_move_to(cr, (w - text_w) / 2.0, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return TRUE;
}

// Only the spinner's square is redrawn, and at most 30 times a second: the main thread that
// paints it also serves the page's files.
gboolean turn_spinner(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto* c = static_cast<Cover*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  if (now - c->last_turn < kTurnIntervalUs) return G_SOURCE_CONTINUE;
  c->last_turn = now;
  const int w = gtk_widget_get_allocated_width(widget);
  // Adds 2 px around the spinner. Before the first full draw spinner_top is 0, so the square is at
  // the top.
  gtk_widget_queue_draw_area(widget, (w - kSpinner) / 2 - 2, static_cast<int>(c->spinner_top) - 2,
                             kSpinner + 4, kSpinner + 4);
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string saved_theme(const std::filesystem::path& exe_dir) {
  const std::filesystem::path file = exe_dir / "settings.json";
  struct stat st {};
  // A missing, non-regular or oversized file gives "", which selects the default look.
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsBytes) {
    return "";
  }
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Parses without exceptions. Broken JSON or a non-object gives "".
  nlohmann::json settings = nlohmann::json::parse(text, nullptr, false);
  if (!settings.is_object()) return "";
  auto theme = settings.find("theme");
  return theme != settings.end() && theme->is_string() ? theme->get<std::string>() : "";
}

GtkWidget* loading_cover_new(const std::string& theme, GBytes* logo) {
  auto* cover = new Cover{&kLooks[0], nullptr};
  for (const CoverLook& look : kLooks) {
    // An unmatched theme keeps kLooks[0]. The empty theme matches that entry anyway.
    if (theme == look.theme) cover->look = &look;
  }
  if (logo != nullptr) {
    GInputStream* stream = g_memory_input_stream_new_from_bytes(logo);
    // If the logo cannot be decoded, logo stays null and draw_cover skips it.
    cover->logo = gdk_pixbuf_new_from_stream_at_scale(stream, kLogo, kLogo, TRUE, nullptr, nullptr);
    g_object_unref(stream);
  }
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(draw_cover), cover);
  // The cover's state goes with the spinner's callback, which goes with the widget.
  gtk_widget_add_tick_callback(
      area, turn_spinner, cover, +[](gpointer data) {
        auto* c = static_cast<Cover*>(data);
        if (c->logo != nullptr) g_object_unref(c->logo);
        delete c;
      });
  return area;
}

}  // namespace vermole::shell
