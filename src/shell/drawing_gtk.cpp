#include "shell/drawing_gtk.h"

#include <dlfcn.h>

#include <optional>
#include <string>

#include "platform/gpu.h"

namespace vermole::shell {
namespace {

bool without_gl = false;

// Sets a variable for the duration of a scope and puts the old value back after.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value, TRUE);
  }
  ~ScopedEnv() {
    if (old_) {
      g_setenv(name_, old_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The dispatching libEGL reads its list of drivers once, at its first call. Made with an empty
// list, it gives this process no EGL display, and WebKit's view here draws what the web process
// sends in shared memory. The web process, started later with the environment as it was, keeps
// its EGL (it cannot run without one).
void leave_egl_without_drivers() {
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
  if (query == nullptr) return;
  ScopedEnv drivers("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  constexpr int kEglExtensions = 0x3055;
  query(nullptr, kEglExtensions);
}

}  // namespace

void choose_drawing(bool automation) {
  const char* asked = g_getenv("VERMOLE_DRAWING");
  const std::string way = asked != nullptr ? asked : "";
  if (way == "software") {
    without_gl = true;
  } else if (way == "gpu") {
    without_gl = false;
  } else {
    without_gl = (way == "auto" || !automation) && !platform::has_hardware_renderer();
  }
  if (!without_gl) return;
  leave_egl_without_drivers();
}

bool open_display() {
  if (!without_gl || g_getenv("GDK_GL") != nullptr) return gtk_init_check(nullptr, nullptr);
  // GDK reads it while opening the display; programs started later never see it.
  ScopedEnv gl("GDK_GL", "disable");
  return gtk_init_check(nullptr, nullptr);
}

bool draws_without_gl() { return without_gl; }

void apply_drawing(WebKitSettings* settings) {
  if (without_gl) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vermole::shell
