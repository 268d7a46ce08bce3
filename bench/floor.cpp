// The engine's floor: the least a GTK window with one WebKit view costs to start and to keep,
// drawn as the editor draws on this machine, to set the editor's own figures against.
//   bench_floor text|monaco [--bundle DIR]
// `text` shows a page of one line of text; `monaco` loads the editor's shipped Monaco bundle
// (DIR/monaco/, by default the web-bundle folder beside this program, which the build makes)
// and makes one editor holding a 20-line Python file across the window. Each stage goes to
// stderr as "floor-startup <stage> <ms since the epoch>", as the editor's start-up trace does:
// start, mapped, load-committed, nav-start (the page's time origin), editor-created (monaco) and
// shown (a frame painted after the text or the editor is there). bench/editor_feel.mjs runs it.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/exe_dir.h"
#include "shell/asset_paths.h"
#include "shell/drawing_gtk.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kScheme = "floor";
constexpr const char* kPageUri = "floor://bench/";

// The editor's main window: its default size and its background (src/config/app_config.cpp).
constexpr int kWidth = 1152;
constexpr int kHeight = 648;
constexpr GdkRGBA kBackground{0xfd / 255.0, 0xf8 / 255.0, 0xf3 / 255.0, 1.0};

void stage(std::string_view name, gint64 ms = g_get_real_time() / 1000) {
  g_printerr("floor-startup %.*s %" G_GINT64_FORMAT "\n", static_cast<int>(name.size()),
             name.data(), ms);
}

// The text is large enough that its appearance counts as a change of the window for the feel
// benchmark's "visually complete" (a few tenths of a percent of the window's grid).
// Both pages say each stage through the "floor" message handler, as "<stage>" or, for a time
// the page measured itself, "<stage> <ms>". "shown" waits for two animation frames: the first
// callback runs before the frame that holds the content, the second after it was painted.
constexpr const char* kTextPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>floor</title>
<style>body { margin: 24px; font: 28px sans-serif; color: #2b2b2b; background: #fdf8f3; }</style>
</head><body><p>One line of text, the least a page can show.</p>
<script>
const say = (text) => window.webkit.messageHandlers.floor.postMessage(text);
say(`nav-start ${Math.round(performance.timeOrigin)}`);
requestAnimationFrame(() => requestAnimationFrame(() => say('shown')));
</script></body></html>
)html";

// Loaded as the editor's page loads it (web/js/editor/monaco-loader.js): the module and its
// stylesheet side by side, the editor's worker a plain script of the page's own origin.
constexpr const char* kMonacoPage = R"html(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>floor</title>
<link id="style" rel="stylesheet" href="/monaco/editor.css">
<style>html, body { margin: 0; height: 100%; overflow: hidden; background: #fdf8f3; }
#editor { position: absolute; inset: 0; }</style>
</head><body><div id="editor"></div>
<script type="module">
const say = (text) => window.webkit.messageHandlers.floor.postMessage(text);
say(`nav-start ${Math.round(performance.timeOrigin)}`);
const sheet = document.getElementById('style');
const styled = sheet.sheet ? Promise.resolve() : new Promise((resolve, reject) => {
  sheet.onload = resolve;
  sheet.onerror = () => reject(new Error('editor.css did not load'));
});
self.MonacoEnvironment = { getWorker: (_id, label) => new Worker('/monaco/editor.worker.js', { name: label }) };
const [module] = await Promise.all([import('/monaco/editor.js'), styled]);
const monaco = module.default ?? self.monaco;
const lines = ['"""A small program: numbers, a function and a loop."""', '', 'import math', '',
  'LIMIT = 20', '', '', 'def is_prime(n):', '    """True when n has no divisor but 1 and itself."""',
  '    if n < 2:', '        return False', '    for d in range(2, int(math.sqrt(n)) + 1):',
  '        if n % d == 0:', '            return False', '    return True', '', '',
  'primes = [n for n in range(LIMIT) if is_prime(n)]', 'print("primes below", LIMIT, ":", primes)',
  'print("count:", len(primes))'];
monaco.editor.create(document.getElementById('editor'), {
  value: lines.join('\n'), language: 'python', automaticLayout: true,
});
say('editor-created');
requestAnimationFrame(() => requestAnimationFrame(() => say('shown')));
</script></body></html>
)html";

struct Floor {
  std::string page;
  fs::path bundle;
};

void answer(WebKitURISchemeRequest* request, GBytes* bytes, const char* type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page at the root; every other path is a file of the bundle folder.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto* floor = static_cast<const Floor*>(data);
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path == "/" || path.empty()) {
    GBytes* bytes = g_bytes_new_static(floor->page.data(), floor->page.size());
    answer(request, bytes, "text/html; charset=utf-8");
    g_bytes_unref(bytes);
    return;
  }
  gchar* plain = g_uri_unescape_string(path.c_str(), nullptr);
  std::string rel = plain != nullptr ? plain + 1 : "";
  g_free(plain);
  gchar* contents = nullptr;
  gsize size = 0;
  GError* err = nullptr;
  if (rel.empty() || rel.find("..") != std::string::npos ||
      !g_file_get_contents((floor->bundle / rel).c_str(), &contents, &size, &err)) {
    err = err != nullptr ? err : g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_NOENT, "refused");
    std::fprintf(stderr, "bench_floor: %s: %s\n", path.c_str(), err->message);
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  GBytes* bytes = g_bytes_new_take(contents, size);
  answer(request, bytes, vermole::shell::mime_type_for(rel).c_str());
  g_bytes_unref(bytes);
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  std::string_view said(text);
  auto space = said.find(' ');
  if (space == std::string_view::npos) {
    stage(said);
  } else {
    stage(said.substr(0, space), g_ascii_strtoll(text + space + 1, nullptr, 10));
  }
  g_free(text);
}

int usage() {
  std::fprintf(stderr, "usage: bench_floor text|monaco [--bundle DIR]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  stage("start");
  Floor floor;
  std::string kind = argc > 1 ? argv[1] : "";
  if (kind != "text" && kind != "monaco") return usage();
  floor.page = kind == "text" ? kTextPage : kMonacoPage;
  if (argc == 4 && std::strcmp(argv[2], "--bundle") == 0) {
    floor.bundle = argv[3];
  } else if (argc == 2) {
    auto dir = vermole::exe_dir();
    if (!dir) {
      std::fprintf(stderr, "bench_floor: %s\n", dir.error_text().c_str());
      return 1;
    }
    floor.bundle = *dir / "web-bundle";
  } else {
    return usage();
  }
  if (kind == "monaco" && !fs::exists(floor.bundle / "monaco/editor.js")) {
    std::fprintf(stderr, "bench_floor: no Monaco bundle in %s (build the editor first)\n",
                 floor.bundle.c_str());
    return 1;
  }

  // The editor's own choice of drawing, as it makes it without the automation driver.
  vermole::shell::choose_drawing(false);
  if (!vermole::shell::open_display()) {
    std::fprintf(stderr, "bench_floor: cannot open the display\n");
    return 1;
  }

  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, &floor, nullptr);
  // Workers and module scripts need a secure origin, as the editor's own scheme is.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "floor");
  g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_message), nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(window, "map-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                     stage("mapped");
                     return FALSE;
                   }),
                   nullptr);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  vermole::shell::apply_drawing(webkit_web_view_get_settings(view));
  webkit_web_view_set_background_color(view, &kBackground);
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_COMMITTED) stage("load-committed");
                   }),
                   nullptr);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
                     std::fprintf(stderr, "bench_floor: the web process ended\n");
                     gtk_main_quit();
                   }),
                   nullptr);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, kPageUri);

  auto quit = +[](gpointer) -> gboolean {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quit, nullptr);
  g_unix_signal_add(SIGINT, quit, nullptr);
  gtk_main();
  g_object_unref(context);
  return 0;
}
