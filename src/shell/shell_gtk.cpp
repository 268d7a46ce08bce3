#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "account/http_client.h"
#include "config/paths.h"
#include "config/server_url.h"
#include "core/exe_dir.h"
#include "core/text.h"
#include "platform/executable.h"
#include "platform/open_uri.h"
#include "platform/random.h"
#include "shell/asset_paths.h"
#include "shell/clipboard.h"
#include "shell/downloads_gtk.h"
#include "shell/drawing_gtk.h"
#include "shell/loading_cover_gtk.h"
#include "shell/plot_window_gtk.h"
#include "shell/shell_impl_gtk.h"
#include "shell/updater.h"

namespace vermole::shell {

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        // Nothing may leave a GLib callback by an exception: that would end the app.
        try {
          (*static_cast<std::function<void()>*>(p))();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "a main-thread step failed: %s\n", e.what());
        } catch (...) {
          std::fprintf(stderr, "a main-thread step failed\n");
        }
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

namespace {

// Every failure to build or run the application ends the process with this, then the reason.
constexpr const char* kRunFailed = "error while running the application: ";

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

// Texts this long cross as JavaScript strings of their own, beside the JSON: written into JSON
// and parsed back, a file's text was copied several times over on the event-loop thread, and
// some characters (NUL among them) grew six-fold.
constexpr size_t kBulkBytes = 64 * 1024;

bool is_bulky(const ordered_json& v) {
  if (v.is_string()) return v.get_ref<const std::string&>().size() >= kBulkBytes;
  if (!v.is_object()) return false;
  bool bulky = false;
  for (const auto& [key, member] : v.items()) {
    if (member.is_structured()) return false;  // only flat records go the direct way
    bulky =
        bulky || (member.is_string() && member.get_ref<const std::string&>().size() >= kBulkBytes);
  }
  return bulky;
}

// A flat value as a JavaScript value, without JSON; nothing for a text that is not UTF-8, which
// the JSON way answers with its replacements.
JSCValue* js_value_of(JSCContext* js, const ordered_json& v) {
  if (v.is_string()) {
    const std::string& text = v.get_ref<const std::string&>();
    if (!is_valid_utf8(text)) return nullptr;
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* out = jsc_value_new_string_from_bytes(js, bytes);
    g_bytes_unref(bytes);
    return out;
  }
  if (v.is_boolean()) return jsc_value_new_boolean(js, v.get<bool>());
  if (v.is_number()) return jsc_value_new_number(js, v.get<double>());
  if (v.is_null()) return jsc_value_new_null(js);
  if (!v.is_object()) return nullptr;
  JSCValue* object = jsc_value_new_object(js, nullptr, nullptr);
  for (const auto& [key, member] : v.items()) {
    JSCValue* value = js_value_of(js, member);
    if (value == nullptr) {
      g_object_unref(object);
      return nullptr;
    }
    jsc_value_object_set_property(object, key.c_str(), value);
    g_object_unref(value);
  }
  return object;
}

// The reply {"ok": value} as a JavaScript object when its value carries a long text.
JSCValue* direct_reply(JSCContext* js, const Answer& a) {
  if (!a.ok || !is_bulky(a.value)) return nullptr;
  JSCValue* value = js_value_of(js, a.value);
  if (value == nullptr) return nullptr;
  JSCValue* reply = jsc_value_new_object(js, nullptr, nullptr);
  jsc_value_object_set_property(reply, "ok", value);
  g_object_unref(value);
  return reply;
}

// A request as the page posts it: its JSON text, or, when it carries long texts, an object
// {json, bulk} whose JSON names each such argument {"$bulk": index} into the list `bulk`.
nlohmann::json request_of(JSCValue* value) {
  auto parse = [](JSCValue* text) {
    gchar* raw = jsc_value_to_string(text);
    nlohmann::json msg = nlohmann::json::parse(raw, nullptr, false);
    g_free(raw);
    return msg;
  };
  if (jsc_value_is_string(value)) return parse(value);
  if (!jsc_value_is_object(value)) return nullptr;
  JSCValue* json_text = jsc_value_object_get_property(value, "json");
  JSCValue* bulk = jsc_value_object_get_property(value, "bulk");
  nlohmann::json msg;
  if (jsc_value_is_string(json_text) && jsc_value_is_array(bulk)) msg = parse(json_text);
  auto args = msg.is_object() ? msg.find("args") : msg.end();
  if (args != msg.end() && args->is_object()) {
    for (auto& [key, arg] : args->items()) {
      auto index = arg.is_object() && arg.size() == 1 ? arg.find("$bulk") : arg.end();
      if (index == arg.end() || !index->is_number_unsigned()) continue;
      JSCValue* item = jsc_value_object_get_property_at_index(bulk, index->get<unsigned>());
      if (jsc_value_is_string(item)) {
        GBytes* bytes = jsc_value_to_string_as_bytes(item);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        arg = std::string(data != nullptr ? data : "", size);
        g_bytes_unref(bytes);
      }
      g_object_unref(item);
    }
  }
  g_object_unref(json_text);
  g_object_unref(bulk);
  return msg;
}

// A script that runs at document start in the app's own top frame only.
void add_top_frame_script(WebKitUserContentManager* content, const std::string& source) {
  const gchar* allow[] = {"vermole://app/*", nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// The app's files are read only by the app's own documents: a request from another web view,
// or one whose Origin or Referer names another origin (a framed page's XHR, fetch or frame),
// is refused. Requests with neither header (images, scripts, style sheets) are kept from
// foreign documents by the scheme's display isolation, before they are made.
bool from_app_document(WebKitURISchemeRequest* request, Shell::Impl& impl) {
  WindowEntry* main = impl.main_entry();
  if (main == nullptr || webkit_uri_scheme_request_get_web_view(request) != main->view) {
    return false;
  }
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers == nullptr) return true;
  const char* origin = soup_message_headers_get_one(headers, "Origin");
  if (origin != nullptr && std::string_view(origin) != kAppOrigin) return false;
  const char* referer = soup_message_headers_get_one(headers, "Referer");
  return referer == nullptr || is_app_uri(referer);
}

void answer_status(WebKitURISchemeRequest* request, int status, const char* reason) {
  GInputStream* stream = g_memory_input_stream_new_from_data(reason, std::strlen(reason), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, std::strlen(reason));
  webkit_uri_scheme_response_set_status(response, status, reason);
  webkit_uri_scheme_response_set_content_type(response, "text/plain; charset=utf-8");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

// For start-up measurements from outside the page: when a native step of the start happened.
void trace_step(const char* step) {
  static const bool trace = g_getenv("VERMOLE_STARTUP_TRACE") != nullptr;
  if (!trace) return;
  g_printerr("vermole-startup native %s %" G_GINT64_FORMAT "\n", step, g_get_real_time() / 1000);
}

namespace {

void serve_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!from_app_document(request, *impl)) {
    answer_status(request, 403, "Forbidden");
    return;
  }
  auto path = asset_path_from_uri(uri ? uri : "");
  // For start-up measurements: when the page asked for which file.
  static const bool trace = g_getenv("VERMOLE_STARTUP_TRACE") != nullptr;
  if (trace && path) {
    g_printerr("vermole-startup request %s %" G_GINT64_FORMAT "\n", path->c_str(),
               g_get_real_time() / 1000);
  }
  GBytes* bytes = nullptr;
  // The page's settings come from the configuration, which the environment may override.
  if (path && *path == "js/build-settings.js") {
    std::string script = config::build_settings_script(impl->config);
    bytes = g_bytes_new(script.data(), script.size());
  } else if (path) {
    bytes = impl->asset(*path);
  }
  if (bytes == nullptr) {
    answer_status(request, 404, "Not Found");
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  std::string type = mime_type_for(*path);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  if (type.starts_with("text/html")) {
    // The app's documents run only the app's script files: no inline script and no
    // javascript: address, which would replace the document. Their import maps are allowed by hash.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    gsize size = 0;
    const char* html = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    std::string policy = document_script_policy(std::string_view(html ? html : "", size));
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    // Nor is an app document ever shown inside a frame.
    soup_message_headers_append(headers, "X-Frame-Options", "DENY");
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  if (bytes) g_bytes_unref(bytes);
  impl->release_assets_later();
}

// The main frame never leaves the app's own pages, so no page can replace the app. A
// navigation is refused before any request is sent when it leads anywhere but the app's pages,
// the web or a document a page makes for its own frame (about:, file: and other schemes),
// in any frame, save that a blob the app's page made is downloaded instead; javascript: addresses
// are stopped by the documents' script policy. The policy cannot tell the main frame's
// navigations to the web from a frame's own, so those are kept from the main frame by the
// engine's content rules (kTopFrameRules) before any request leaves; the response check is the
// second line, and it keeps the app's documents out of every frame. New windows open nothing
// (the web-view hooks' "create" handler).
bool web_uri(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);
  return scheme != nullptr &&
         (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// The documents a page makes for its own frames from data: and blob: addresses (the app's own
// blobs are told apart before). Made by a page of the web they have its origin or none, never
// the app's, so inside a browsed page they load as in any browser. They never reach the app's
// main frame, where the response check refuses every document but the app's, nor the app
// page's own frames, which its documents' policy limits to the web (frame-src). A srcdoc
// document stays refused: it takes the origin of the page around it, and nothing here tells a
// frame of the app's page from one deeper down, nor from the main frame (which a navigation to
// about:srcdoc would replace). The frame script shows a browsed page's srcdoc frames from a blob.
bool framed_document(const char* uri) {
  const char* scheme = g_uri_peek_scheme(uri);
  return scheme != nullptr &&
         (std::string_view(scheme) == "data" || std::string_view(scheme) == "blob");
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && (is_app_uri(uri) || web_uri(uri))) return FALSE;
    // A blob the app's page made itself is a file it hands over (the statistics' CSV): it is
    // downloaded, never shown, so no frame leaves its page for it.
    if (uri != nullptr && is_app_blob_uri(uri)) {
      webkit_policy_decision_download(decision);
      return TRUE;
    }
    if (uri != nullptr && framed_document(uri)) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  const char* uri =
      webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  bool app = uri != nullptr && is_app_uri(uri);
  // The main frame shows only the app; a frame never shows one of its documents, which would
  // share the app's origin and storage.
  bool allowed = webkit_response_policy_decision_is_main_frame_main_resource(response) ? app : !app;
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The web view's own menu offers Back, Forward, Stop and Reload, and a reload of the app's
// page throws away every unsaved edit. The page draws its own menus (tabs, explorer, console,
// editor); of the web view's, only the text's own entries are kept: editing a field and copying
// a selection, in the app's page and in framed pages alike. Where none is left, no menu opens.
bool text_menu_action(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
      return true;
    default:
      return false;
  }
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Walked from the end, so that removing an item leaves the ones still to look at in place;
  // a separator stays only between two kept entries.
  bool entry_after = false;
  for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
    WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
    bool keep = false;
    if (webkit_context_menu_item_is_separator(item)) {
      keep = entry_after;
      entry_after = false;
    } else {
      keep = text_menu_action(webkit_context_menu_item_get_stock_action(item));
      if (keep) entry_after = true;
    }
    if (!keep) webkit_context_menu_remove(menu, item);
  }
  // A leading separator, left when the first kept entry came after one.
  if (webkit_context_menu_get_n_items(menu) > 0) {
    WebKitContextMenuItem* first = webkit_context_menu_first(menu);
    if (webkit_context_menu_item_is_separator(first)) webkit_context_menu_remove(menu, first);
  }
  // TRUE shows nothing at all.
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
}

// A refused load shows no error page in place of the app.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer) { return TRUE; }

// The engine's content rules, applied in the page's process before a request leaves: in the top
// frame only the app's own documents load.
constexpr const char* kTopFrameRules = R"([
  {"trigger": {"url-filter": ".*", "resource-type": ["document"], "load-context": ["top-frame"]},
   "action": {"type": "block"}},
  {"trigger": {"url-filter": "^vermole://app/", "resource-type": ["document"],
               "load-context": ["top-frame"]},
   "action": {"type": "ignore-previous-rules"}}
])";

// Compiles the rules, adds them to the view's content and only then loads the app's page.
void load_behind_top_frame_rules(WebKitWebView* view, const std::string& page,
                                 const std::string& identifier) {
  gchar* dir =
      g_build_filename(g_get_user_cache_dir(), identifier.c_str(), "content-rules", nullptr);
  WebKitUserContentFilterStore* store = webkit_user_content_filter_store_new(dir);
  g_free(dir);
  GBytes* rules = g_bytes_new_static(kTopFrameRules, std::strlen(kTopFrameRules));
  struct Pending {
    WebKitWebView* view;
    std::string page;
  };
  auto* pending = new Pending{WEBKIT_WEB_VIEW(g_object_ref(view)), page};
  webkit_user_content_filter_store_save(
      store, "top-frame", rules, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> p(static_cast<Pending*>(data));
        GError* err = nullptr;
        WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
            WEBKIT_USER_CONTENT_FILTER_STORE(source), result, &err);
        if (filter != nullptr) {
          webkit_user_content_manager_add_filter(webkit_web_view_get_user_content_manager(p->view),
                                                 filter);
          webkit_user_content_filter_unref(filter);
        } else {
          // The navigation policy and the response check still keep the app in place.
          std::fprintf(stderr, "the top-frame rules were not compiled: %s\n", err->message);
          g_error_free(err);
        }
        trace_step("rules-ready");
        webkit_web_view_load_uri(p->view, p->page.c_str());
        g_object_unref(p->view);
        g_object_unref(source);
      },
      pending);
  g_bytes_unref(rules);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<Shell::Impl*>(data)->on_message(value, reply);
  return TRUE;
}

// A new document in the main view: the listeners of the old one are gone with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  trace_step(event == WEBKIT_LOAD_STARTED     ? "load-started"
             : event == WEBKIT_LOAD_COMMITTED ? "load-committed"
             : event == WEBKIT_LOAD_FINISHED  ? "load-finished"
                                              : "load-redirected");
  if (event == WEBKIT_LOAD_COMMITTED) static_cast<Shell::Impl*>(data)->page_listeners.clear();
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

Shell::Impl::Impl(Shell& s, const config::AppConfig& c, AppState& st, ShellOptions o)
    : self(s),
      config(c),
      state(st),
      options(std::move(o)),
      context{st, platform::executable_path(), exe_dir(), s, c},
      token(platform::random_hex(32)),
      scripted_dialogs(ScriptedDialogs::from_environment()) {
  plot_windows = std::make_unique<GtkPlotWindows>(WindowTable{
      [this] { return app; }, [this] { return web_context; }, windows, config.main_window.label});
  context.window_factory = plot_windows.get();
}

Shell::Impl::~Impl() {
  if (asset_release != 0) g_source_remove(asset_release);
  for (auto& [path, bytes] : assets) g_bytes_unref(bytes);
}

WindowEntry* Shell::Impl::main_entry() {
  for (auto& w : windows) {
    if (w.label == config.main_window.label) return &w;
  }
  return nullptr;
}

// A page file, or null; the caller owns the reference. A file stored as it is lies in the
// executable's mapped data: it is kept here, and its pages go back to the kernel a while after
// the last request (below). A compressed one (scripts, styles, markup) is unpacked anew for each
// request and lives only while WebKit reads it: WebKit keeps its own copy, and one kept here
// would be this process's own memory for good, which no paging out gives back.
GBytes* Shell::Impl::asset(const std::string& path) {
  if (auto it = assets.find(path); it != assets.end()) return g_bytes_ref(it->second);
  std::string key = std::string(kResourcePrefix) + "/" + path;
  guint32 flags = 0;
  if (!g_resources_get_info(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, &flags, nullptr)) {
    return nullptr;
  }
  GBytes* bytes = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (bytes != nullptr && (flags & G_RESOURCE_FLAGS_COMPRESSED) == 0) {
    assets.emplace(path, g_bytes_ref(bytes));
  }
  return bytes;
}

// The page's stored files (pictures, fonts) are the executable's read-only data, and each one
// served stays resident in this process although WebKit has copied it. A while after the last
// request their pages go back to the kernel; a later request reads them in again from the file.
// Paging out never changes what the memory holds.
void Shell::Impl::release_assets_later() {
  constexpr guint kQuietSeconds = 2;
  if (asset_release != 0) g_source_remove(asset_release);
  asset_release = g_timeout_add_seconds(
      kQuietSeconds,
      +[](gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        impl->asset_release = 0;
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        for (auto& [path, bytes] : impl->assets) {
          gsize size = 0;
          auto start = reinterpret_cast<uintptr_t>(g_bytes_get_data(bytes, &size));
          // Only whole pages of the file itself, never a neighbour's partly.
          uintptr_t from = (start + page - 1) & ~(page - 1);
          uintptr_t to = (start + size) & ~(page - 1);
          if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_PAGEOUT);
        }
        return G_SOURCE_REMOVE;
      },
      this);
}

std::string Shell::Impl::asset_text(const std::string& path) {
  GBytes* bytes = asset(path);
  if (bytes == nullptr) fatal("the page file " + path + " is not embedded");
  gsize n = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
  std::string text(data, n);
  g_bytes_unref(bytes);
  return text;
}

void Shell::Impl::create_web_context() {
  const std::string& id = config.identity.identifier;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  // The data folder holds the page's storage and the token's key: the user's alone, as the XDG
  // folders are meant to be made (WebKit would make it readable by all). One already there keeps
  // its mode.
  g_mkdir_with_parents(data_dir, 0700);
  g_mkdir_with_parents(cache_dir, 0700);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir, "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  // The page's process keeps something of every file the editor has shown (some 0.15-0.2 MiB
  // a switch, held by the engine's style resolver), which neither the script heap's
  // collections nor the allocator's own returns give back; only the engine's release under
  // strict memory pressure does, in both ways of drawing. By default that starts at half the
  // machine's memory, up to 1.5 GB. Here it starts at a bound of the engine's own measure
  // (which follows the process's anonymous memory), checked every 20 s, with the lighter
  // release of its caches a little below: 290 MB drawing in software, where a few files open
  // take some 200 MB, and 450 MB with GL compositing, where they take some 350 MB. The process
  // is never ended for its size.
  const bool gl = !draws_without_gl();
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, 1000);
  webkit_memory_pressure_settings_set_conservative_threshold(pressure, gl ? 0.43 : 0.27);
  webkit_memory_pressure_settings_set_strict_threshold(pressure, gl ? 0.45 : 0.29);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, 20);
  web_context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager",
                                                data, "memory-pressure-settings", pressure,
                                                nullptr));
  webkit_memory_pressure_settings_free(pressure);
  g_object_unref(data);
  if (web_context == nullptr) fatal(kRunFailed + std::string("the web context could not be made"));
  // The smallest model that still keeps a file in memory while the page asks for it: under the
  // document-viewer model the memory cache keeps nothing, so each file the page's preload scanner
  // had fetched was read, sent and parsed a second time when the page itself asked for it.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

  webkit_web_context_register_uri_scheme(web_context, kScheme, serve_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  // Only documents of the app's own scheme may load or frame its files.
  webkit_security_manager_register_uri_scheme_as_display_isolated(security, kScheme);
  // Without a secure app scheme the page would run without its storage and workers.
  if (security == nullptr || !webkit_security_manager_uri_scheme_is_secure(security, kScheme)) {
    fatal(kRunFailed + std::string("the scheme ") + kScheme + " could not be registered");
  }

  watch_downloads(web_context);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(automation_started), this);
  }
}

// The scripts the shell's services add to the app's page: the bridge token, the OS
// description, the native alert and confirm, and the two link listeners.
void Shell::Impl::add_page_scripts(WebKitUserContentManager* content) {
  // The token reaches only the app's own top-level document; framed pages never see it.
  add_top_frame_script(
      content, "Object.defineProperty(window,'__VERMOLE_IPC__',{value:Object.freeze({token:'" +
                   token + "'}),enumerable:false,configurable:false,writable:false});");
  add_top_frame_script(content,
                       "Object.defineProperty(window,'__VERMOLE_OS__',{value:Object.freeze(" +
                           os_info_json().dump(-1, ' ', true) +
                           "),enumerable:false,configurable:false,writable:false});");
  for (const char* file : {"js/shell/inject/dialogs.js", "js/shell/inject/shell-open.js",
                           "js/shell/inject/opener.js"}) {
    add_top_frame_script(content, asset_text(file));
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
  gtk_window_set_decorated(window, def.decorations);
  gtk_window_set_skip_taskbar_hint(window, def.skip_taskbar);
  gtk_window_set_keep_above(window, def.always_on_top);
  if (def.centered) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_application_add_window(app, window);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "vermole",
                                                                         nullptr);
  g_signal_connect(content, "script-message-with-reply-received::vermole",
                   G_CALLBACK(on_script_message), this);
  add_page_scripts(content);
  // The page says when its loading screen goes, so the window's own can go with it. The message
  // reaches no command; it carries the bridge token, so that no framed page can send it.
  webkit_user_content_manager_register_script_message_handler(content, "vermoleLoadingDone");
  g_signal_connect(
      content, "script-message-received::vermoleLoadingDone",
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* impl = static_cast<Impl*>(data);
        // This API's message signal hands a result wrapper, not the value itself.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        JSCValue* value =
            result != nullptr ? webkit_javascript_result_get_js_value(result) : nullptr;
        G_GNUC_END_IGNORE_DEPRECATIONS
        if (value == nullptr || !jsc_value_is_string(value)) return;
        gchar* text = jsc_value_to_string(value);
        bool own = text != nullptr && impl->token == text;
        g_free(text);
        if (!own) return;
        // For start-up measurements from outside the page: when its loading screen went.
        if (g_getenv("VERMOLE_STARTUP_TRACE") != nullptr) {
          g_printerr("vermole-startup loading-gone %" G_GINT64_FORMAT "\n",
                     g_get_real_time() / 1000);
          impl->print_startup_marks();
        }
        impl->drop_loading_cover();
      }),
      this);
  add_top_frame_script(content, asset_text("js/shell/inject/loading-done.js"));

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content,
      "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_javascript(settings, def.javascript_enabled);
  // Without a hardware renderer, compositing would go through software GL: drawing without it
  // starts sooner, takes less memory and paints a key sooner (see drawing_gtk.h).
  apply_drawing(settings);
  // The page never navigates back, plays sound or draws with WebGL.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  // A window a script asks for without the user's input (a loop in a framed page) is refused
  // before the view's "create" handler, which would turn each into a browser tab.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  GdkRGBA bg{def.background.r / 255.0, def.background.g / 255.0, def.background.b / 255.0,
             def.background.a / 255.0};
  webkit_web_view_set_background_color(view, &bg);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
  // A page that cannot load or a web process that ended never says its loading screen went.
  g_signal_connect_swapped(view, "load-failed", G_CALLBACK(+[](Impl* impl) -> gboolean {
                             impl->drop_loading_cover();
                             return FALSE;
                           }),
                           this);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                  gpointer data) {
                     std::fprintf(stderr, "the page's process ended: %s\n",
                                  reason == WEBKIT_WEB_PROCESS_CRASHED ? "it crashed"
                                  : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                      ? "it went over its memory limit"
                                      : "it was ended");
                     static_cast<Impl*>(data)->drop_loading_cover();
                   }),
                   this);
  // A script or the automation driver closing the page closes its window.
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);

  main_window = std::make_unique<GtkMainWindow>(*this, window, view);
  // Until the page paints, the window shows the loading screen itself, never a blank view.
  auto dir = exe_dir();
  GBytes* logo = asset("logo.png");
  loading_cover = loading_cover_new(dir ? saved_theme(*dir) : "", logo);
  if (logo != nullptr) g_bytes_unref(logo);
  GtkOverlay* overlay = GTK_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(view)));
  gtk_overlay_add_overlay(overlay, loading_cover);
  gtk_overlay_set_overlay_pass_through(overlay, loading_cover, TRUE);
  gtk_widget_show(loading_cover);
  // Without compositing, the view is not drawn under the opaque cover: a draw of it after a
  // size change waits up to half a second for the page's new bits, while the page's process may
  // itself be waiting on this thread. With compositing the page's frames wait for the view's
  // draws, so it is drawn as usual.
  if (draws_without_gl()) {
    g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                       return static_cast<Impl*>(data)->loading_cover != nullptr;
                     }),
                     this);
  }
  windows.push_back({def.label, window, view, true});
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     std::erase_if(impl->windows,
                                   [w](const WindowEntry& e) { return GTK_WIDGET(e.window) == w; });
                     if (impl->main_window && GTK_WIDGET(impl->main_window->window()) == w) {
                       impl->loading_cover = nullptr;  // gone with its window
                       impl->main_window->forget();
                       impl->main_page_gone = true;
                       // Nobody is left to install an update: its partial file goes now.
                       update::cancel_download();
                       impl->hold_for_calls_in_flight();
                     }
                   }),
                   this);

  std::string page = std::string(kAppOrigin) + "/" + def.page;
  load_behind_top_frame_rules(view, page, config.identity.identifier);
}

// The page's last requests (the activity log's entry at closing) are sent as its window goes,
// and the process would end with that window, cutting them off. So the application waits for
// the HTTP calls under way, and for tasks not yet started that may be one, but not for long.
void Shell::Impl::hold_for_calls_in_flight() {
  constexpr gint64 kLimitUs = 3 * G_USEC_PER_SEC;
  constexpr guint kPollMs = 20;
  auto busy = [this] { return account::http_calls_in_flight() > 0 || tasks->queued() > 0; };
  if (app == nullptr || holding_for_calls || !busy()) return;
  holding_for_calls = true;
  g_application_hold(G_APPLICATION(app));
  struct Wait {
    Impl* impl;
    gint64 until;
    std::function<bool()> busy;
  };
  auto* wait = new Wait{this, g_get_monotonic_time() + kLimitUs, busy};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPollMs,
      [](gpointer p) -> gboolean {
        auto* w = static_cast<Wait*>(p);
        if (w->busy() && g_get_monotonic_time() < w->until) return G_SOURCE_CONTINUE;
        w->impl->holding_for_calls = false;
        g_application_release(G_APPLICATION(w->impl->app));
        return G_SOURCE_REMOVE;
      },
      wait, [](gpointer p) { delete static_cast<Wait*>(p); });
}

void Shell::Impl::drop_loading_cover() {
  if (loading_cover == nullptr) return;
  gtk_widget_destroy(loading_cover);
  loading_cover = nullptr;
  if (WindowEntry* main = main_entry(); main != nullptr && main->view != nullptr) {
    gtk_widget_queue_draw(GTK_WIDGET(main->view));
  }
}

void Shell::Impl::print_startup_marks() {
  WindowEntry* main = main_entry();
  if (main == nullptr || main->view == nullptr) return;
  // One line per time, in milliseconds since the epoch, as the loading screen's line has it.
  static constexpr const char* kScript = R"js((() => {
    const origin = performance.timeOrigin;
    const at = (t) => Math.round(origin + t);
    const lines = [`time-origin ${Math.round(origin)}`];
    const nav = performance.getEntriesByType('navigation')[0];
    if (nav) {
      for (const key of ['fetchStart', 'responseEnd', 'domInteractive', 'domContentLoadedEventStart', 'loadEventStart']) {
        if (nav[key] > 0) lines.push(`nav ${key} ${at(nav[key])}`);
      }
    }
    for (const m of performance.getEntriesByType('mark')) lines.push(`mark ${m.name} ${at(m.startTime)}`);
    for (const r of performance.getEntriesByType('resource')) {
      if (r.duration >= 20) lines.push(`resource ${r.name} ${at(r.startTime)} ${Math.round(r.duration)}`);
    }
    return lines.join('\n');
  })())js";
  webkit_web_view_evaluate_javascript(
      main->view, kScript, -1, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* err = nullptr;
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (value != nullptr && jsc_value_is_string(value)) {
          gchar* text = jsc_value_to_string(value);
          gchar** lines = g_strsplit(text, "\n", -1);
          for (gchar** line = lines; *line != nullptr; ++line) {
            g_printerr("vermole-startup %s\n", *line);
          }
          g_strfreev(lines);
          g_free(text);
        }
        if (value != nullptr) g_object_unref(value);
        if (err != nullptr) g_error_free(err);
      },
      nullptr);
}

void Shell::Impl::activate() {
  trace_step("activate");
  // A download that an ended process never finished is no use to anyone.
  if (context.exe_path) update::remove_stale_downloads(*context.exe_path);
  create_web_context();
  trace_step("context");
  create_main_window();
  trace_step("window");
  if (setup) setup(self);
  trace_step("setup");
}

void Shell::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js = jsc_value_get_context(value);
  webkit_script_message_reply_ref(reply);
  g_object_ref(js);
  // Answered once: a failure caught below must not answer a request that already has one.
  auto answered = std::make_shared<bool>(false);
  auto respond = [this, reply, js, answered](const Answer& a) {
    if (*answered) return;
    *answered = true;
    if (main_page_gone) {
      // Nobody is left to read it.
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
      return;
    }
    JSCValue* v = direct_reply(js, a);
    if (v == nullptr) v = jsc_value_new_string(js, envelope(a).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  };

  // A request's failures are answered, never fatal.
  try {
    nlohmann::json msg = request_of(value);
    // Only the app's own top frame knows the token; anything else runs nothing.
    auto tok = msg.is_object() ? msg.find("token") : msg.end();
    if (!msg.is_object() || tok == msg.end() || !tok->is_string() ||
        tok->get_ref<const std::string&>() != token) {
      respond(Answer::failure("the caller may not use commands"));
      return;
    }
    nlohmann::json args = msg.contains("args") ? msg["args"] : nlohmann::json::object();

    auto service = msg.find("service");
    if (service != msg.end()) {
      auto op = msg.find("op");
      if (!service->is_string() || op == msg.end() || !op->is_string()) {
        respond(Answer::failure("malformed service request"));
        return;
      }
      call_service(service->get<std::string>(), op->get<std::string>(), args, respond);
      return;
    }

    auto cmd = msg.find("cmd");
    if (cmd == msg.end() || !cmd->is_string() || !dispatch) {
      respond(Answer::failure("malformed command request"));
      return;
    }
    dispatch(cmd->get<std::string>(), std::move(args), context, *tasks, [respond](Answer a) {
      if (g_main_context_is_owner(g_main_context_default())) {
        respond(a);
      } else {
        post_to_main([respond, a = std::move(a)] { respond(a); });
      }
    });
  } catch (const std::exception& e) {
    respond(Answer::failure(e.what()));
  } catch (...) {
    respond(Answer::failure("the request failed"));
  }
}

void Shell::Impl::call_service(const std::string& service, const std::string& op,
                               const nlohmann::json& args, const Respond& respond) {
  // The page may use only what the permission set names, whatever this shell offers.
  if (auto refused = refusal(config.permissions, service, op)) {
    respond(Answer::failure(*refused));
    return;
  }
  if (auto refused = path_refusal(args)) {
    respond(Answer::failure(*refused));
    return;
  }
  if (service == "fs") {
    // Whole files off the event-loop thread, one after another as they were asked for; the
    // answer goes out on the main thread as every reply does.
    static TaskLane& lane = *new TaskLane;
    lane.post(*tasks, [this, service, op, args, respond] {
      std::optional<Answer> plain = call_plain_service(service, op, args, config);
      Answer a = plain ? std::move(*plain) : Answer::failure(unsupported_text(service, op));
      post_to_main([respond, a = std::move(a)] { respond(a); });
    });
    return;
  }
  if (auto plain = call_plain_service(service, op, args, config)) {
    respond(*plain);
    return;
  }
  if (service == "dialog") {
    dialog_service(*this, op, args, respond);
    return;
  }
  if (service == "window" || service == "webview") {
    if (!main_window || main_window->window() == nullptr) {
      respond(Answer::failure("the main window is gone"));
      return;
    }
    respond(service == "window" ? main_window->window_service(op, args)
                                : main_window->webview_service(op, args));
    return;
  }
  if (service == "event") {
    respond(event_service(op, args));
    return;
  }
  if ((service == "shell" && op == "open") || (service == "opener" && op == "open_url")) {
    std::string call = service + "." + op;
    auto url = text_arg(args, service == "shell" ? "path" : "url", call);
    if (!url) {
      respond(Answer::failure(url.error_text()));
      return;
    }
    // The shell's open is offered only when the configuration turns it on.
    Status checked = service == "shell" && !config.shell_open
                         ? Status(error(not_allowed_text("shell", "open")))
                         : check_link(*url, service);
    respond(answer(checked ? platform::open_uri(*url) : checked));
    return;
  }
  if (service == "clipboard" && op == "read_text") {
    read_clipboard_text(
        [respond](std::string text) { respond(Answer::success(lossy_utf8(text))); });
    return;
  }
  if (service == "clipboard" && op == "write_text") {
    auto text = text_arg(args, "text", "clipboard.write_text");
    if (!text) {
      respond(Answer::failure(text.error_text()));
      return;
    }
    write_clipboard_text(*text);
    respond(Answer::success(nullptr));
    return;
  }
  if (service == "updater" && (op == "check" || op == "download_and_install")) {
    updater_service(op, args, respond);
    return;
  }
  if (service == "process" && op == "restart") {
    respond(Answer::success(nullptr));
    restart();
    return;
  }
  respond(Answer::failure(unsupported_text(service, op)));
}

Answer Shell::Impl::event_service(std::string_view op, const nlohmann::json& args) {
  auto name = text_arg(args, "event", "event." + std::string(op));
  if (!name) return Answer::failure(name.error_text());
  if (op == "listen") {
    uint64_t id = next_listener++;
    page_listeners[*name].insert(id);
    return Answer::success(id);
  }
  if (op == "unlisten") {
    auto id = args.find("id");
    if (id == args.end() || !id->is_number_unsigned()) {
      return Answer::failure("invalid args `id` for event.unlisten: a listener id is required");
    }
    if (auto it = page_listeners.find(*name); it != page_listeners.end()) {
      it->second.erase(id->get<uint64_t>());
      if (it->second.empty()) page_listeners.erase(it);
    }
    return Answer::success(nullptr);
  }
  return Answer::failure(unsupported_text("event", op));
}

bool Shell::Impl::page_listens(const std::string& name) const {
  auto it = page_listeners.find(name);
  return it != page_listeners.end() && !it->second.empty();
}

void Shell::Impl::updater_service(const std::string& op, const nlohmann::json& args,
                                  const Respond& respond) {
  // Answers go out on the main thread, as every reply does, and after the download's notices.
  auto answer_later = [this, respond](Answer a) {
    after_events_sent([respond, a = std::move(a)] { respond(a); });
  };
  if (op == "check") {
    std::string endpoint = config.update_endpoints.empty() ? "" : config.update_endpoints.front();
    std::string version = config.identity.version;
    tasks->spawn([this, endpoint, version, answer_later] {
      auto found = update::check(endpoint, version);
      if (!found) {
        answer_later(Answer::failure(found.error_text()));
        return;
      }
      nlohmann::json info = *found ? (*found)->info : nlohmann::json(nullptr);
      post_to_main([this, update = std::move(*found)] { found_update = update; });
      answer_later(Answer::success(std::move(info)));
    });
    return;
  }
  auto id = args.find("id");
  if (id == args.end() || !id->is_number_unsigned()) {
    respond(Answer::failure(
        "invalid args `id` for updater.download_and_install: a call id is required"));
    return;
  }
  if (!found_update) {
    respond(Answer::failure("no update has been found to install"));
    return;
  }
  if (!context.exe_path) {
    respond(Answer::failure(context.exe_path.error_text()));
    return;
  }
  // A portable copy is replaced by hand from the download page, never by itself.
  if (config::is_portable(context.exe_path)) {
    respond(Answer::failure("this copy is portable: get the new version from the download page"));
    return;
  }
  update::InstallRequest request{.url = found_update->url,
                                 .signature = found_update->signature,
                                 .pubkey = config.update_pubkey,
                                 .executable = *context.exe_path,
                                 .make_temp = {}};
  uint64_t call = id->get<uint64_t>();
  tasks->spawn([this, request = std::move(request), call, answer_later] {
    auto notice = [this, call](const std::string& event, const nlohmann::json& data) {
      EventPayload payload = {{"id", call}, {"event", event}, {"data", data}};
      deliver_event(kUpdateEvent, payload);
    };
    Status done = update::download_and_install(request, notice);
    answer_later(done ? Answer::success(nullptr) : Answer::failure(done.error_text()));
  });
}

void Shell::Impl::restart() {
  if (!context.exe_path) {
    std::fprintf(stderr, "restart failed: %s\n", context.exe_path.error_text().c_str());
    return;
  }
  std::vector<std::string> args{context.exe_path->string()};
  for (size_t i = 1; i < options.argv.size(); ++i) args.push_back(options.argv[i]);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  GError* err = nullptr;
  // The answer goes out first; the new process starts once the old one has let go.
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                     &err)) {
    std::fprintf(stderr, "restart failed: %s\n", err->message);
    g_error_free(err);
    return;
  }
  post_to_main([this] {
    for (auto& w : std::vector<WindowEntry>(windows)) gtk_widget_destroy(GTK_WIDGET(w.window));
  });
}

namespace {

// Below GTK's drawing: a flood's deliveries never hold a frame of the window back.
constexpr int kDeliveryPriority = G_PRIORITY_HIGH_IDLE + 30;

}  // namespace

void Shell::Impl::deliver_event(const std::string& name, const EventPayload& payload,
                                DeliveryCheck check) {
  if (outgoing.add(name, payload, std::move(check))) post_delivery();
}

// Everything queued since the last turn goes to the page in one script: one evaluation for a
// flood's many outputs instead of one each. The next is taken once the page has run this one,
// so scripts never queue up in front of the page's frames and keys: what comes meanwhile
// joins the next script.
void Shell::Impl::deliver_batch() {
  EventBatch::Taken taken = outgoing.take();
  if (taken.events.empty()) {
    // Events their checks dropped count as gone too.
    run_steps_after_sent_events();
    if (taken.more) post_delivery();
    return;
  }
  std::string script = taken.script();
  // One script on its way to every page with a bridge; the batch hears once all have run it.
  struct InFlight {
    Impl* impl;
    size_t left;
  };
  auto* flight = new InFlight{this, 0};
  for (const auto& w : windows) flight->left += w.bridge ? 1 : 0;
  if (flight->left == 0) {
    delete flight;
    run_steps_after_sent_events();
    if (outgoing.delivered()) post_delivery();
    return;
  }
  auto run = +[](GObject* source, GAsyncResult* result, gpointer data) {
    GError* err = nullptr;
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (value != nullptr) g_object_unref(value);
    if (err != nullptr) g_error_free(err);
    auto* f = static_cast<InFlight*>(data);
    if (--f->left > 0) return;
    Impl* impl = f->impl;
    delete f;
    if (impl->outgoing.delivered()) impl->post_delivery();
  };
  for (const auto& w : windows) {
    if (!w.bridge) continue;
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, run, flight);
  }
  // The script is on its way: a reply sent from now on reaches each page after it.
  run_steps_after_sent_events();
}

void Shell::Impl::after_events_sent(std::function<void()> step) {
  uint64_t mark = outgoing.added();
  post_to_main([this, mark, step = std::move(step)]() mutable {
    after_events.emplace_back(mark, std::move(step));
    run_steps_after_sent_events();
  });
}

void Shell::Impl::run_steps_after_sent_events() {
  const uint64_t sent = outgoing.handed_out();
  while (!after_events.empty() && after_events.front().first <= sent) {
    auto step = std::move(after_events.front().second);
    after_events.pop_front();
    step();
  }
}

void Shell::Impl::post_delivery() {
  g_idle_add_full(
      kDeliveryPriority,
      [](gpointer p) -> gboolean {
        // Nothing may leave a GLib callback by an exception: that would end the app.
        try {
          static_cast<Impl*>(p)->deliver_batch();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "an event delivery failed: %s\n", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

Shell::Shell(const config::AppConfig& config, AppState& state, ShellOptions options)
    : impl_(std::make_unique<Impl>(*this, config, state, std::move(options))) {}

Shell::~Shell() = default;

void Shell::set_setup_step(SetupStep step) { impl_->setup = std::move(step); }
void Shell::set_dispatch(Dispatch dispatch) { impl_->dispatch = std::move(dispatch); }

NativeWindow* Shell::get_main_window() {
  if (!impl_->main_window || impl_->main_window->window() == nullptr) return nullptr;
  return impl_->main_window.get();
}

void Shell::emit(const std::string& name, const EventPayload& payload) {
  impl_->deliver_event(name, payload);
}

void Shell::emit_checked(const std::string& name, const EventPayload& payload,
                         DeliveryCheck check) {
  impl_->deliver_event(name, payload, std::move(check));
}

int Shell::run() {
  // GtkApplication would only warn and exit with 1 when there is no display to open.
  trace_step("run");
  choose_drawing(impl_->options.automation);
  if (!open_display()) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (display == nullptr || *display == '\0') display = std::getenv("DISPLAY");
    fatal(kRunFailed + std::string("cannot open display ") + (display ? display : "(none set)"));
  }
  // Not single-instance: a second start is its own process sharing the files beside it.
  impl_->app =
      gtk_application_new(impl_->config.identity.identifier.c_str(), G_APPLICATION_NON_UNIQUE);
  if (impl_->app == nullptr) fatal(kRunFailed + std::string("the application could not be made"));
  g_signal_connect_swapped(impl_->app, "activate",
                           G_CALLBACK(+[](Impl* impl) { impl->activate(); }), impl_.get());
  // The shell reads no command line of its own; main has taken what it needs.
  char* argv[] = {const_cast<char*>("vermole-editor"), nullptr};
  int code = g_application_run(G_APPLICATION(impl_->app), 1, argv);
  // The loop answers other than 0 only when the application could not start (registration).
  if (code != 0)
    fatal(kRunFailed + std::string("the application ended with code ") + std::to_string(code));
  g_object_unref(impl_->app);
  impl_->app = nullptr;
  return code;
}

}  // namespace vermole::shell
