// Showing an item in the file manager: the freedesktop FileManager1 service when the session
// bus has one, else `xdg-open` on the folder that holds the item.
#include "platform/reveal.h"

#include <errno.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/system_error.h"

namespace vermole::platform {
namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";
constexpr const char* kFileManagerPath = "/org/freedesktop/FileManager1";

int spawn_errno(const GError* err) {
  if (err->domain != G_SPAWN_ERROR) return EIO;
  switch (err->code) {
    case G_SPAWN_ERROR_FORK:
      return EAGAIN;
    case G_SPAWN_ERROR_READ:
      return EIO;
    case G_SPAWN_ERROR_CHDIR:
      return ENOENT;
    case G_SPAWN_ERROR_ACCES:
      return EACCES;
    case G_SPAWN_ERROR_PERM:
      return EPERM;
    case G_SPAWN_ERROR_TOO_BIG:
      return E2BIG;
    case G_SPAWN_ERROR_NOEXEC:
      return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG:
      return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT:
      return ENOENT;
    case G_SPAWN_ERROR_NOMEM:
      return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR:
      return ENOTDIR;
    case G_SPAWN_ERROR_LOOP:
      return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY:
      return ETXTBSY;
    case G_SPAWN_ERROR_IO:
      return EIO;
    case G_SPAWN_ERROR_NFILE:
      return ENFILE;
    case G_SPAWN_ERROR_MFILE:
      return EMFILE;
    case G_SPAWN_ERROR_INVAL:
      return EINVAL;
    case G_SPAWN_ERROR_ISDIR:
      return EISDIR;
    case G_SPAWN_ERROR_LIBBAD:
      return ELIBBAD;
    default:
      return EIO;
  }
}

// Starts `xdg-open <uri>` and lets it go: GLib reaps it through an intermediate child, so no
// zombie is left and nothing is waited for.
Status open_with_xdg_open(const std::string& uri) {
  gchar* program = g_find_program_in_path("xdg-open");
  if (!program) return error(system_error_text(ENOENT));
  gchar* argv[] = {program, const_cast<gchar*>(uri.c_str()), nullptr};
  GError* err = nullptr;
  gboolean started = g_spawn_async(nullptr, argv, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                   nullptr, nullptr, &err);
  g_free(program);
  if (started) return ok();
  int e = spawn_errno(err);
  g_error_free(err);
  return error(system_error_text(e));
}

std::string to_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

enum class Presence { Unknown, Present, Absent };

// A bus call that answers in good time; a bus that does not is taken as no file manager.
constexpr int kBusQueryTimeoutMs = 5000;

GVariant* call_bus(GDBusConnection* c, const char* method, GVariant* args, const char* reply) {
  return g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(reply),
                                     G_DBUS_CALL_FLAGS_NONE, kBusQueryTimeoutMs, nullptr, nullptr);
}

// Whether the bus has a file manager now, or can start one.
Presence ask_for_file_manager(GDBusConnection* c) {
  GVariant* owner = call_bus(c, "NameHasOwner", g_variant_new("(s)", kFileManager), "(b)");
  if (!owner) return Presence::Absent;
  gboolean owned = FALSE;
  g_variant_get(owner, "(b)", &owned);
  g_variant_unref(owner);
  if (owned) return Presence::Present;
  GVariant* reply = call_bus(c, "ListActivatableNames", nullptr, "(as)");
  if (!reply) return Presence::Absent;
  Presence p = Presence::Absent;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &name)) {
    if (g_strcmp0(name, kFileManager) == 0) p = Presence::Present;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return p;
}

// Answers once it is known whether something was shown, so it blocks on the bus: call it off
// the event loop (the command runs as a task). One reveal at a time, which keeps what was
// learnt about the bus consistent.
class DesktopRevealer : public Revealer {
 public:
  ~DesktopRevealer() override {
    if (connection_) g_object_unref(connection_);
  }

  Status reveal(const std::filesystem::path& item) override {
    std::filesystem::path abs = item.is_absolute() ? item : std::filesystem::absolute(item);
    std::string s = abs.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    abs = s;
    std::string folder_uri = to_uri(abs.has_relative_path() ? abs.parent_path() : abs);

    std::lock_guard guard(lock_);
    GDBusConnection* bus = session_bus();
    if (bus == nullptr) return open_with_xdg_open(folder_uri);
    if (file_manager_ == Presence::Unknown) file_manager_ = ask_for_file_manager(bus);
    if (file_manager_ == Presence::Absent) return open_with_xdg_open(folder_uri);

    std::string item_uri = to_uri(abs);
    const gchar* uris[] = {item_uri.c_str(), nullptr};
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kFileManager, kFileManagerPath, kFileManager, "ShowItems",
        g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    if (reply) {
      g_variant_unref(reply);
      return ok();
    }
    // The name went away or the file manager refused: forget what we knew and open the folder.
    g_error_free(err);
    file_manager_ = Presence::Unknown;
    return open_with_xdg_open(folder_uri);
  }

 private:
  // The connection to the bus the session names, made anew when the address changes or the
  // connection closed; null without one. GDBus is never left to launch a bus of its own.
  GDBusConnection* session_bus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    if (connection_ && (address_ != address || g_dbus_connection_is_closed(connection_))) {
      g_object_unref(connection_);
      connection_ = nullptr;
    }
    if (!connection_) {
      address_ = address;
      file_manager_ = Presence::Unknown;
      connection_ = g_dbus_connection_new_for_address_sync(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
    }
    return connection_;
  }

  std::mutex lock_;
  std::string address_;
  GDBusConnection* connection_ = nullptr;
  Presence file_manager_ = Presence::Unknown;
};

}  // namespace

Revealer& desktop_revealer() {
  static DesktopRevealer* revealer = new DesktopRevealer();  // lives as long as the process
  return *revealer;
}

std::unique_ptr<Revealer> make_desktop_revealer() { return std::make_unique<DesktopRevealer>(); }

}  // namespace vermole::platform
