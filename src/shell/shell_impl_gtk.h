#pragma once
// The shell's inner parts, shared by its GTK source files only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "shell/event_batch.h"
#include "shell/services.h"
#include "shell/shell.h"
#include "shell/updater.h"

namespace vermole::shell {

// Answers one page request; callable once, on the main thread.
using Respond = std::function<void(const Answer&)>;

// Notices the shell itself sends to the page (beside the program's events).
inline constexpr const char* kResizedEvent = "vermole://window-resized";
// The update download's notices, each with the id of the call it belongs to.
inline constexpr const char* kUpdateEvent = "vermole://update-progress";
inline constexpr const char* kCloseRequestedEvent = "vermole://close-requested";

// Prints when a native step of the start happened, on stderr (VERMOLE_STARTUP_TRACE).
void trace_step(const char* step);

// Runs `fn` on the main thread, after what is already queued there, whichever thread asks.
void post_to_main(std::function<void()> fn);

class GtkMainWindow;
class GtkPlotWindows;

// A web view as the hooks see it.
class GtkWebViewRef final : public WebView {
 public:
  explicit GtkWebViewRef(WebKitWebView* view) : view(view) {}
  WebKitWebView* view;
};

struct WindowEntry {
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
  bool bridge;  // only the main window's page may call and listen
};

struct Shell::Impl {
  Shell& self;
  const config::AppConfig& config;
  AppState& state;
  ShellOptions options;
  Dispatch dispatch;
  SetupStep setup;
  CommandContext context;
  // Workers outlive any owner, so the runtime lives as long as the process.
  TaskRuntime* tasks = new TaskRuntime();

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string token;
  std::vector<WindowEntry> windows;  // main thread only
  std::unordered_map<std::string, GBytes*> assets;
  guint asset_release = 0;  // the pending hand-back of served files' pages, if any
  std::unique_ptr<GtkMainWindow> main_window;
  GtkWidget* loading_cover = nullptr;  // the window's loading screen until the page paints
  std::unique_ptr<GtkPlotWindows> plot_windows;
  std::unique_ptr<ScriptedDialogs> scripted_dialogs;
  // Native listeners the page registered through the event service, by event name. A close
  // request is held back for the page only while it listens for one.
  std::map<std::string, std::set<uint64_t>> page_listeners;
  uint64_t next_listener = 1;
  // Events waiting for the main loop's next turn, delivered in one script.
  EventBatch outgoing;
  // Steps held until the events added before them have gone to the page, each with the count
  // `outgoing.added()` had then (main thread only).
  std::deque<std::pair<uint64_t, std::function<void()>>> after_events;
  // The package the last check found: only it may be installed (main thread only).
  std::optional<update::Update> found_update;
  // The main page is gone: answers still owed to it are dropped (main thread only).
  bool main_page_gone = false;
  // The application is held past its last window for calls still under way.
  bool holding_for_calls = false;

  Impl(Shell& s, const config::AppConfig& c, AppState& st, ShellOptions o);
  ~Impl();

  WindowEntry* main_entry();
  void drop_loading_cover();
  // Prints the page's start-up marks and navigation times on stderr (VERMOLE_STARTUP_TRACE).
  void print_startup_marks();
  // A page file embedded in the executable, or null; the caller owns the reference.
  GBytes* asset(const std::string& path);
  std::string asset_text(const std::string& path);
  void release_assets_later();

  void activate();
  void create_web_context();
  void create_main_window();
  void add_page_scripts(WebKitUserContentManager* content);
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void call_service(const std::string& service, const std::string& op, const nlohmann::json& args,
                    const Respond& respond);
  Answer event_service(std::string_view op, const nlohmann::json& args);
  // Queues an event for the page (any thread); events go out in batches, in order.
  void deliver_event(const std::string& name, const EventPayload& payload,
                     DeliveryCheck check = {});
  void deliver_batch();
  // Arranges one `deliver_batch` on the main thread, after what GTK has to draw.
  void post_delivery();
  // Runs `step` on the main thread once every event added so far (on this thread or any
  // other) has gone to the page ahead of it: a call's answer then never overtakes its own
  // notices, which take the slower way of a batch.
  void after_events_sent(std::function<void()> step);
  void run_steps_after_sent_events();
  bool page_listens(const std::string& name) const;
  void restart();
  void hold_for_calls_in_flight();
  void updater_service(const std::string& op, const nlohmann::json& args, const Respond& respond);
};

// The main window: the frameless GTK window around the web view, with its resize edges, the
// last mouse press (for moving from the page's title bar) and the window service.
class GtkMainWindow final : public NativeWindow {
 public:
  GtkMainWindow(Shell::Impl& shell, GtkWindow* window, WebKitWebView* view);
  ~GtkMainWindow() override;

  // NativeWindow.
  bool set_decorations(bool on) override;
  void show() override;
  bool with_web_view(const std::function<void(WebView&)>& fn) override;
  void maximize() override;
  void set_inner_size_logical(double width, double height) override;
  void set_outer_position_physical(int32_t x, int32_t y) override;
  std::pair<double, double> inner_size_logical() override;
  double scale_factor() override;
  bool knows_positions() override;
  std::vector<ScreenArea> monitor_areas() override;

  // The page's window and web-view services.
  Answer window_service(std::string_view op, const nlohmann::json& args);
  Answer webview_service(std::string_view op, const nlohmann::json& args);

  GtkWindow* window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  void forget() {
    window_ = nullptr;
    view_ = nullptr;
  }

 private:
  struct Press {
    guint button;
    double x_root, y_root;
    guint32 time;
  };
  struct Handle;
  struct CloseWatch;

  void build_edges(GtkWidget* overlay);
  void update_edges();
  static gboolean on_view_press(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_view_release(GtkWidget*, GdkEventButton* e, gpointer self);
  static gboolean on_edge_press(GtkWidget*, GdkEventButton* e, gpointer handle);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer self);
  static gboolean on_state(GtkWidget*, GdkEventWindowState* e, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);

  Shell::Impl& shell_;
  GtkWindow* window_;
  WebKitWebView* view_;
  std::vector<std::unique_ptr<Handle>> edges_;
  std::optional<Press> held_;
  std::optional<std::pair<int, int>> requested_size_;
  std::pair<int, int> last_size_{0, 0};
  bool own_frame_announced_ = false;
  std::unique_ptr<CloseWatch> close_;
};

// The dialog service: answered when the user closes the dialog (or at once from the scripted
// answers); never runs a nested main loop.
void dialog_service(Shell::Impl& shell, const std::string& op, const nlohmann::json& args,
                    const Respond& respond);

}  // namespace vermole::shell
