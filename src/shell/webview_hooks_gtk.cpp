#include "shell/webview_hooks.h"

#include <string>

#include "shell/asset_paths.h"
#include "shell/shell_impl_gtk.h"

namespace vermole::shell {

namespace {

constexpr const char* kFrameScript = "js/shell/inject/frame.js";

// A request of the view for a window of its own, from the app page or from any frame in it (a
// bare window.open, a link or form aimed at a new or unknown window): no window opens, and the
// page hears the address.
WebKitWebView* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* events = static_cast<EventSink*>(data);
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (uri != nullptr && *uri != '\0') {
    try {
      events->emit("new-window-requested", EventPayload(std::string(uri)));
    } catch (...) {
      // An address that cannot be sent opens nothing either.
    }
  }
  return nullptr;
}

}  // namespace

void install_webview_hooks(WebView& view, EventSink& events) {
  auto* ref = dynamic_cast<GtkWebViewRef*>(&view);
  if (ref == nullptr || ref->view == nullptr) return;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(ref->view);

  std::string key = std::string(kResourcePrefix) + "/" + kFrameScript;
  GBytes* bytes = g_resources_lookup_data(key.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (content != nullptr && bytes != nullptr) {
    gsize n = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &n));
    std::string source(data, n);
    // In the page's own world, so the window.open it replaces is the one the page calls; it
    // runs before the document's scripts, once the root element exists.
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  if (bytes != nullptr) g_bytes_unref(bytes);

  // The sink is the shell, which outlives every window.
  g_signal_connect(ref->view, "create", G_CALLBACK(on_create), &events);
}

}  // namespace vermole::shell
