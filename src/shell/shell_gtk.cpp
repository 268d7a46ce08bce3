#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "config/app_config.h"
#include "main/dispatcher.h"
#include "main/exe_dir.h"
#include "platform/executable.h"
#include "platform/random.h"
#include "shell/asset_paths.h"

namespace vermole::shell {

void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

namespace {

// Runs `fn` on the main thread, after what is already queued there, whichever thread asks.
void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

std::string envelope(const Answer& a) {
  ordered_json j;
  if (a.ok) {
    j["ok"] = a.value;
  } else {
    j["err"] = a.error;
  }
  // A text that is not valid UTF-8 must still reach the page rather than abort the bridge.
  return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

class GtkNativeWindow final : public NativeWindow {
 public:
  explicit GtkNativeWindow(GtkWindow* w) : window_(w) {}
  void show() override { gtk_widget_show(GTK_WIDGET(window_)); }

 private:
  GtkWindow* window_;
};

struct WindowEntry {
  std::string label;
  GtkWindow* window;
  WebKitWebView* view;
  bool bridge;  // only the main window's page may call and listen
};

}  // namespace

struct Shell::Impl {
  Shell& self;
  const config::AppConfig& config;
  AppState& state;
  ShellOptions options;
  const CommandTable* table = nullptr;
  SetupStep setup;
  CommandContext context;
  // Workers outlive any owner, so the runtime lives as long as the process.
  TaskRuntime* tasks = new TaskRuntime();

  GtkApplication* app = nullptr;
  WebKitWebContext* web_context = nullptr;
  std::string token = platform::random_hex(32);
  std::vector<WindowEntry> windows;  // main thread only
  std::unordered_map<std::string, GBytes*> assets;

  Impl(Shell& s, const config::AppConfig& c, AppState& st, ShellOptions o)
      : self(s),
        config(c),
        state(st),
        options(o),
        context{st, platform::executable_path(), exe_dir(), s, c} {}

  ~Impl() {
    for (auto& [path, bytes] : assets) g_bytes_unref(bytes);
  }

  WindowEntry* main_entry() {
    for (auto& w : windows) {
      if (w.label == config.main_window.label) return &w;
    }
    return nullptr;
  }

  // Embedded page files, decompressed once and kept.
  GBytes* asset(const std::string& path) {
    if (auto it = assets.find(path); it != assets.end()) return it->second;
    std::string key = std::string(kResourcePrefix) + "/" + path;
    GBytes* bytes = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes != nullptr) assets.emplace(path, bytes);
    return bytes;
  }

  void activate();
  void create_web_context();
  void create_main_window();
  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver_event(const std::string& name, const nlohmann::json& payload);
};

namespace {

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = asset_path_from_uri(uri ? uri : "");
  GBytes* bytes = path ? impl->asset(*path) : nullptr;
  GInputStream* stream;
  WebKitURISchemeResponse* response;
  if (bytes != nullptr) {
    stream = g_memory_input_stream_new_from_bytes(bytes);
    response = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, mime_type_for(*path).c_str());
  } else {
    static const char kMissing[] = "Not Found";
    stream = g_memory_input_stream_new_from_data(kMissing, sizeof kMissing - 1, nullptr);
    response = webkit_uri_scheme_response_new(stream, sizeof kMissing - 1);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The main frame never leaves the app's own pages, so a framed page cannot replace the app.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (uri != nullptr && is_app_uri(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(value, reply);
  return TRUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  WindowEntry* main = impl->main_entry();
  return main ? main->view : nullptr;
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl->config.identity.package_name.c_str());
  webkit_application_info_set_version(info, 1, 3, 0);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), data);
}

}  // namespace

void Shell::Impl::create_web_context() {
  const std::string& id = config.identity.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started), this);
  }
}

void Shell::Impl::create_main_window() {
  const config::WindowDefinition& def = config.main_window;
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, def.title.c_str());
  gtk_window_set_default_size(window, def.width, def.height);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, def.resizable);
  gtk_window_set_deletable(window, def.closable);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_keep_above(window, def.always_on_top);
  if (def.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_application_add_window(app, window);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vermole",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vermole",
                   G_CALLBACK(on_script_message), this);
  // The token reaches only the app's own top-level document; framed pages never see it.
  std::string script = "Object.defineProperty(window,'__VERMOLE_IPC__',{value:Object.freeze({token:'" +
                       token + "'}),enumerable:false,configurable:false,writable:false});";
  const gchar* allow[] = {"vermole://app/*", nullptr};
  WebKitUserScript* token_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, token_script);
  webkit_user_script_unref(token_script);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content,
                                            "is-controlled-by-automation",
                                            options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, def.javascript_enabled);
  GdkRGBA bg{def.background.r / 255.0, def.background.g / 255.0, def.background.b / 255.0,
             def.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  // A script or the automation driver closing the page closes its window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  windows.push_back({def.label, window, view, true});
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto& list = static_cast<Impl*>(data)->windows;
                     std::erase_if(list, [w](const WindowEntry& e) {
                       return GTK_WIDGET(e.window) == w;
                     });
                   }),
                   this);

  std::string page = std::string(kAppOrigin) + "/" + def.page;
  webkit_web_view_load_uri(view, page.c_str());
}

void Shell::Impl::activate() {
  create_web_context();
  create_main_window();
  WindowEntry* main = main_entry();
  if (main == nullptr) fatal("the main window could not be created");
  GtkNativeWindow native(main->window);
  if (setup) setup(self, native);
}

void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  auto respond = [reply, js](const Answer& a) {
    std::string text = envelope(a);
    JSCValue* v = jsc_value_new_string(js, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };

  nlohmann::json msg;
  if (jsc_value_is_string(value)) {
    gchar* raw = jsc_value_to_string(value);
    msg = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
  }
  // Only the app's own top frame knows the token; anything else runs nothing.
  auto tok = msg.is_object() ? msg.find("token") : msg.end();
  if (!msg.is_object() || tok == msg.end() || !tok->is_string() ||
      tok->get_ref<const std::string&>() != token) {
    respond(Answer::failure("the caller may not use commands"));
    return;
  }
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string() || table == nullptr) {
    respond(Answer::failure("malformed command request"));
    return;
  }
  nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();
  dispatch_command(*table, cmd->get<std::string>(), std::move(args), context, *tasks,
                   [respond](Answer a) {
                     if (g_main_context_is_owner(g_main_context_default())) {
                       respond(a);
                     } else {
                       post_to_main([respond, a = std::move(a)] { respond(a); });
                     }
                   });
}

void Shell::Impl::deliver_event(const std::string& name, const nlohmann::json& payload) {
  std::string script = "window.__vermoleDeliver&&window.__vermoleDeliver(" +
                       nlohmann::json(name).dump() + "," +
                       payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  for (const auto& w : windows) {
    if (!w.bridge) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }
}

Shell::Shell(const config::AppConfig& config, AppState& state, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, config, state, options)) {}

Shell::~Shell() = default;

void Shell::set_setup_step(SetupStep step) { impl_->setup = std::move(step); }
void Shell::set_command_table(const CommandTable* table) { impl_->table = table; }

void Shell::emit(const std::string& name, const nlohmann::json& payload) {
  Impl* impl = impl_.get();
  post_to_main([impl, name, payload] { impl->deliver_event(name, payload); });
}

int Shell::run() {
  // Not single-instance: a second start is its own process sharing the files beside it.
  impl_->app = gtk_application_new(impl_->config.identity.identifier.c_str(),
                                   G_APPLICATION_NON_UNIQUE);
  g_signal_connect_swapped(impl_->app, "activate", G_CALLBACK(+[](Impl* impl) { impl->activate(); }),
                           impl_.get());
  // The shell reads no command line of its own; main has taken what it needs.
  char* argv[] = {const_cast<char*>("vermole-editor"), nullptr};
  int code = g_application_run(G_APPLICATION(impl_->app), 1, argv);
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  return code;
}

}  // namespace vermole::shell
