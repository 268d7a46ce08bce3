/*
 * The main window of the GTK shell. It puts the web view in an overlay under invisible strips that
 * start the window manager's resize, and it remembers the last button press on the view so the
 * page can start a window move. Configure, state and delete events become a resize event for the
 * page, the strips' visibility and the close rule's decisions. window_service and webview_service
 * answer the page's calls by name, converting between GTK's logical pixels and physical ones
 * (logical times the scale factor). CloseWatch binds CloseRule to this window, reaching the page
 * through an evaluated script.
 */
#include <algorithm>
#include <cmath>

#include "shell/close_rule.h"
#include "shell/display_gtk.h"
#include "shell/shell_impl_gtk.h"

namespace vermole::shell {

using nlohmann::json;

namespace {

// An undecorated window gets no resize border from the window manager, so thin strips along
// the edges, above the web view, start the system's resize. They are only the outermost pixels,
// so the controls that reach the edge (the close button, the title bar's buttons, the AI
// sidebar's scroll bar, the status bar) keep every click but those; a corner is an L of the
// same thickness, reaching a little along both sides.
constexpr int kGrip = 3;
// Each corner is two pieces, kCorner by kGrip and kGrip by kCorner, both aligned to the same
// corner, so together they form an L reaching 12 pixels along each side while staying 3 thick.
constexpr int kCorner = 12;
// X11 cannot address windows beyond this many pixels.
constexpr double kLargestSide = 32767;

// One strip: `edge` is what begin_resize_drag pulls, the alignments pin it to a side or corner of
// the overlay, the size becomes its size request, and `cursor` is a cursor name looked up when the
// strip is realized.
struct EdgeSpec {
  GdkWindowEdge edge;
  GtkAlign halign, valign;
  int width, height;  // -1: along the whole side
  const char* cursor;
};

// Sides first, so the corners' pieces lie above them in the overlay.
constexpr EdgeSpec kEdges[] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kGrip, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kGrip, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kGrip, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kGrip, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kGrip, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kGrip, kCorner, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kGrip, "ne-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kGrip, kCorner, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kGrip, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kGrip, kCorner, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kGrip, "se-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kGrip, kCorner, "se-resize"},
};

json size_json(int64_t w, int64_t h) { return json{{"width", w}, {"height", h}}; }
json position_json(int64_t x, int64_t y) { return json{{"x", x}, {"y", y}}; }

// Gives the number under `key` only when `args` is an object and the value is a finite number. A
// missing key, a string such as "5" or a non-finite value all give nothing, which callers report
// as invalid args.
std::optional<double> number_arg(const json& args, const char* key) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(key);
  if (it == args.end() || !it->is_number()) return std::nullopt;
  double d = it->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// Sizes and positions come as logical or physical pixels, as the page says.
Result<bool> is_physical(const json& args, std::string_view call) {
  // No `unit` means logical. Any other text than the two names, such as "px", is an error naming
  // the call.
  auto unit = optional_text_arg(args, "unit");
  if (!unit || *unit == "logical") return false;
  if (*unit == "physical") return true;
  return error("invalid args `unit` for " + std::string(call) + ": \"logical\" or \"physical\"");
}

}  // namespace

// One per strip, owned by edges_ for the window's life. Its address is the data of the strip's
// press and realize handlers, which read the spec and the owner through it.
struct GtkMainWindow::Handle {
  GtkMainWindow* owner;
  EdgeSpec spec;
  GtkWidget* widget;
};

// The close rule on the real window: the page listens through the shell, the request goes to
// it as a script whose completion counts as the page having taken it.
struct GtkMainWindow::CloseWatch final : CloseTarget {
  // `owner` is declared before `rule`, so it is already bound when the rule is built with this
  // watch as its target.
  explicit CloseWatch(GtkMainWindow& w) : owner(w), rule(*this) {}

  bool page_listens() override { return owner.shell_.page_listens(kCloseRequestedEvent); }

  // With no view the completion fails at once. Otherwise it is boxed on the heap as the callback's
  // data, and the callback takes it back into a unique_ptr, so it is freed whether or not
  // evaluation failed. It completes with true whenever the script raised no error; the `&&` guard
  // means a page without __vermoleDeliver also evaluates without error.
  void deliver(std::function<void(bool)> completed) override {
    if (owner.view_ == nullptr) return completed(false);
    // dump() of a JSON string yields a quoted, escaped literal, so the event name arrives in the
    // script as a string argument.
    std::string script = std::string("window.__vermoleDeliver&&window.__vermoleDeliver(") +
                         json(kCloseRequestedEvent).dump() + ",{})";
    auto* boxed = new std::function<void(bool)>(std::move(completed));
    webkit_web_view_evaluate_javascript(
        owner.view_, script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(bool)>> done(
              static_cast<std::function<void(bool)>*>(data));
          GError* err = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
          if (value != nullptr) g_object_unref(value);
          if (err != nullptr) g_error_free(err);
          (*done)(err == nullptr);
        },
        boxed);
  }

  // The destruction runs later on the main loop, and window_ is checked only then.
  void destroy() override {
    post_to_main([w = &owner] {
      if (w->window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(w->window_));
    });
  }

  // The rule's clock: CloseRule reads the time through this.
  Clock::time_point now() override { return Clock::now(); }

  GtkMainWindow& owner;
  CloseRule rule;
};

// The view is the overlay's main child and the strips lie above it. The overlay, not the view, is
// the window's child.
GtkMainWindow::GtkMainWindow(Shell::Impl& shell, GtkWindow* window, WebKitWebView* view)
    : shell_(shell), window_(window), view_(view), close_(std::make_unique<CloseWatch>(*this)) {
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  build_edges(overlay);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_show(overlay);

  // The press that the page's title bar answers with start_dragging is this one.
  gtk_widget_add_events(GTK_WIDGET(view), GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_view_press), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_view_release), this);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_state), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  // The rule hears of a dead web process and of every committed load through the watch, whose
  // pointer is the signal data.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer c) {
                     static_cast<CloseWatch*>(c)->rule.web_process_terminated();
                   }),
                   close_.get());
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer c) {
                     if (event == WEBKIT_LOAD_COMMITTED)
                       static_cast<CloseWatch*>(c)->rule.page_loaded();
                   }),
                   close_.get());
}

GtkMainWindow::~GtkMainWindow() = default;

// The event boxes have no visible window of their own, so the web view shows through them. A size
// request of -1 with FILL alignment stretches a side strip along its whole side. The cursor is set
// on realize because the strip's GdkWindow exists only from then.
void GtkMainWindow::build_edges(GtkWidget* overlay) {
  for (const EdgeSpec& spec : kEdges) {
    auto handle = std::make_unique<Handle>(Handle{this, spec, gtk_event_box_new()});
    GtkWidget* box = handle->widget;
    gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
    gtk_widget_set_halign(box, spec.halign);
    gtk_widget_set_valign(box, spec.valign);
    gtk_widget_set_size_request(box, spec.width, spec.height);
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(box, "button-press-event", G_CALLBACK(on_edge_press), handle.get());
    g_signal_connect(box, "realize", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                       auto* h = static_cast<Handle*>(data);
                       GdkCursor* cursor =
                           gdk_cursor_new_from_name(gtk_widget_get_display(w), h->spec.cursor);
                       if (cursor != nullptr) {
                         gdk_window_set_cursor(gtk_widget_get_window(w), cursor);
                         g_object_unref(cursor);
                       }
                     }),
                     handle.get());
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    gtk_widget_show(box);
    edges_.push_back(std::move(handle));
  }
}

// A maximised or full-screen window has no edge to pull.
void GtkMainWindow::update_edges() {
  // Tiled windows also lose their strips, and so does a window that is not resizable. Before the
  // window is realized the state is read as none.
  if (window_ == nullptr) return;
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  bool pullable = gtk_window_get_resizable(window_) &&
                  !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                             GDK_WINDOW_STATE_TILED));
  for (auto& h : edges_) gtk_widget_set_visible(h->widget, pullable);
}

// Only a single press (not a double or triple click) is recorded, with root coordinates and its
// time, as begin_move_drag needs. FALSE lets the web view handle the press as usual.
gboolean GtkMainWindow::on_view_press(GtkWidget*, GdkEventButton* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (e->type == GDK_BUTTON_PRESS) w->held_ = Press{e->button, e->x_root, e->y_root, e->time};
  return FALSE;
}

// Any release clears the press, so a start_dragging that arrives after the button is up fails.
gboolean GtkMainWindow::on_view_release(GtkWidget*, GdkEventButton*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->held_.reset();
  return FALSE;
}

// Only the primary button resizes. TRUE keeps the press from reaching the web view beneath the
// strip.
gboolean GtkMainWindow::on_edge_press(GtkWidget*, GdkEventButton* e, gpointer data) {
  auto* h = static_cast<Handle*>(data);
  if (e->type != GDK_BUTTON_PRESS || e->button != GDK_BUTTON_PRIMARY) return FALSE;
  gtk_window_begin_resize_drag(h->owner->window_, h->spec.edge, static_cast<gint>(e->button),
                               static_cast<gint>(e->x_root), static_cast<gint>(e->y_root), e->time);
  return TRUE;
}

// Configure also fires on moves; only a changed size is sent. For example, 800 by 600 at scale 2
// is sent as 1600 by 1200.
gboolean GtkMainWindow::on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  if (std::pair{e->width, e->height} != w->last_size_) {
    w->last_size_ = {e->width, e->height};
    double scale = w->scale_factor();
    w->shell_.deliver_event(
        kResizedEvent, size_json(std::llround(e->width * scale), std::llround(e->height * scale)));
  }
  return FALSE;
}

gboolean GtkMainWindow::on_state(GtkWidget*, GdkEventWindowState*, gpointer self) {
  static_cast<GtkMainWindow*>(self)->update_edges();
  return FALSE;
}

// While the page listens for close requests and can answer, it decides: it saves, then
// destroys the window. A dead or stuck page never keeps the window (see CloseRule).
gboolean GtkMainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkMainWindow*>(self);
  return w->close_->rule.request() == CloseAction::kHold ? TRUE : FALSE;
}

// The frame is announced at most once, the first time decorations are turned off. The result says
// whether GTK now reports the requested state.
bool GtkMainWindow::set_decorations(bool on) {
  if (window_ == nullptr) return false;
  gtk_window_set_decorated(window_, on);
  // GTK hides its own frame but tells a Wayland compositor nothing of the page's.
  if (!on && !own_frame_announced_) {
    announce_own_frame(window_);
    own_frame_announced_ = true;
  }
  return gtk_window_get_decorated(window_) == on;
}

void GtkMainWindow::show() {
  if (window_ != nullptr) gtk_widget_show(GTK_WIDGET(window_));
}

bool GtkMainWindow::with_web_view(const std::function<void(WebView&)>& fn) {
  if (view_ == nullptr) return false;
  GtkWebViewRef ref(view_);
  fn(ref);
  return true;
}

void GtkMainWindow::maximize() {
  if (window_ != nullptr) gtk_window_maximize(window_);
}

// Both sides are clamped to 1 through kLargestSide and rounded, so 0.2 becomes 1 and 40000 becomes
// 32767. The request is kept so inner_size_logical can report it while the window is unmapped.
void GtkMainWindow::set_inner_size_logical(double width, double height) {
  if (window_ == nullptr) return;
  int w = static_cast<int>(std::lround(std::clamp(width, 1.0, kLargestSide)));
  int h = static_cast<int>(std::lround(std::clamp(height, 1.0, kLargestSide)));
  requested_size_ = {w, h};
  gtk_window_resize(window_, w, h);
}

// Physical coordinates are divided by the scale and floored: 301 at scale 2 moves to 150.
// GTK_WIN_POS_NONE keeps GTK from placing the window itself.
void GtkMainWindow::set_outer_position_physical(int32_t x, int32_t y) {
  // Where the display places windows itself, the window keeps the place it was given.
  if (window_ == nullptr || !knows_positions()) return;
  double scale = scale_factor();
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_move(window_, static_cast<gint>(std::floor(x / scale)),
                  static_cast<gint>(std::floor(y / scale)));
}

std::pair<double, double> GtkMainWindow::inner_size_logical() {
  if (window_ == nullptr) return {0, 0};
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_)) && requested_size_) return *requested_size_;
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  return {w, h};
}

bool GtkMainWindow::knows_positions() {
  return window_ != nullptr && display_knows_positions(gtk_widget_get_display(GTK_WIDGET(window_)));
}

double GtkMainWindow::scale_factor() {
  return window_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
}

// Monitor geometry is logical; multiplying by each monitor's own scale gives physical pixels, in
// int64_t so large displays cannot overflow.
std::vector<ScreenArea> GtkMainWindow::monitor_areas() {
  std::vector<ScreenArea> areas;
  GdkDisplay* display = window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : nullptr;
  if (display == nullptr) return areas;
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle r;
    gdk_monitor_get_geometry(m, &r);
    int s = gdk_monitor_get_scale_factor(m);
    areas.push_back(
        {int64_t{r.x} * s, int64_t{r.y} * s, int64_t{r.width} * s, int64_t{r.height} * s});
  }
  return areas;
}

// The window state and the scale are read once, before the operation is chosen. Queries answer
// with a value; the other operations answer null on success.
Answer GtkMainWindow::window_service(std::string_view op, const json& args) {
  const std::string call = "window." + std::string(op);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  double scale = scale_factor();
  auto physical = [scale](double v) { return static_cast<int64_t>(std::llround(v * scale)); };

  if (op == "minimize") {
    gtk_window_iconify(window_);
  } else if (op == "maximize") {
    gtk_window_maximize(window_);
  } else if (op == "unmaximize") {
    gtk_window_unmaximize(window_);
  } else if (op == "close") {
    // The same request as the window manager's close: the page may hold it back.
    gtk_window_close(window_);
  } else if (op == "destroy") {
    // The window is destroyed on the main loop, after this call has returned, without passing
    // through the close rule.
    post_to_main([w = window_] { gtk_widget_destroy(GTK_WIDGET(w)); });
  } else if (op == "start_dragging") {
    // The window manager's move needs the press that is still held; a late or synthetic call
    // without one must not leave the window stuck to the pointer.
    if (!held_) return Answer::failure("window.start_dragging needs a mouse button held down");
    // The press is taken and cleared, so one press starts at most one move.
    Press p = *held_;
    held_.reset();
    gtk_window_begin_move_drag(window_, static_cast<gint>(p.button), static_cast<gint>(p.x_root),
                               static_cast<gint>(p.y_root), p.time);
  } else if (op == "is_maximized") {
    return Answer::success(static_cast<bool>(gtk_window_is_maximized(window_)));
  } else if (op == "is_minimized") {
    return Answer::success((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
  } else if (op == "is_decorated") {
    return Answer::success(static_cast<bool>(gtk_window_get_decorated(window_)));
  } else if (op == "is_visible") {
    return Answer::success(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(window_))));
  } else if (op == "is_focused") {
    return Answer::success(static_cast<bool>(gtk_window_is_active(window_)));
  } else if (op == "title") {
    const char* t = gtk_window_get_title(window_);
    return Answer::success(t ? t : "");
  } else if (op == "inner_size" || op == "outer_size") {
    // Without a frame the inner and the outer rectangle are one.
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    return Answer::success(size_json(physical(w), physical(h)));
  } else if (op == "outer_position" || op == "inner_position") {
    // GTK answers 0, 0 where the display keeps the place to itself: that is no place at all.
    if (!knows_positions()) return Answer::success(nullptr);
    int x = 0, y = 0;
    gtk_window_get_position(window_, &x, &y);
    return Answer::success(position_json(physical(x), physical(y)));
  } else if (op == "scale_factor") {
    return Answer::success(scale);
  } else if (op == "available_monitors") {
    json list = json::array();
    for (const auto& a : monitor_areas()) {
      list.push_back({{"x", a.x}, {"y", a.y}, {"width", a.width}, {"height", a.height}});
    }
    return Answer::success(list);
  } else if (op == "set_size") {
    auto unit = is_physical(args, call);
    if (!unit) return Answer::failure(unit.error_text());
    auto w = number_arg(args, "width");
    auto h = number_arg(args, "height");
    if (!w || !h || *w <= 0 || *h <= 0) {
      return Answer::failure("invalid args `width`, `height` for " + call +
                             ": positive numbers are required");
    }
    double divisor = *unit ? scale : 1;
    set_inner_size_logical(*w / divisor, *h / divisor);
  } else if (op == "set_position") {
    auto unit = is_physical(args, call);
    if (!unit) return Answer::failure(unit.error_text());
    auto x = number_arg(args, "x");
    auto y = number_arg(args, "y");
    // Logical coordinates are multiplied by the scale. Both the given and the scaled values must
    // lie within the int32 range; x = 1.5e9 logical at scale 2 gives 3e9 and fails. fits() checks
    // that each value is present before the products dereference it.
    double factor = *unit ? 1 : scale;
    auto fits = [](std::optional<double> v) { return v && std::fabs(*v) <= 2147483647.0; };
    if (!fits(x) || !fits(y) || !fits(*x * factor) || !fits(*y * factor)) {
      return Answer::failure("invalid args `x`, `y` for " + call + ": coordinates are required");
    }
    set_outer_position_physical(static_cast<int32_t>(std::llround(*x * factor)),
                                static_cast<int32_t>(std::llround(*y * factor)));
  } else {
    return Answer::failure(unsupported_text("window", op));
  }
  return Answer::success(nullptr);
}

Answer GtkMainWindow::webview_service(std::string_view op, const json& args) {
  if (op != "set_webview_zoom") return Answer::failure(unsupported_text("webview", op));
  // The zoom must be positive and is then clamped to 0.1 through 10, so 25 sets 10.
  auto value = number_arg(args, "value");
  if (!value || *value <= 0) {
    return Answer::failure(
        "invalid args `value` for webview.set_webview_zoom: a positive number is required");
  }
  webkit_web_view_set_zoom_level(view_, std::clamp(*value, 0.1, 10.0));
  return Answer::success(nullptr);
}

}  // namespace vermole::shell
