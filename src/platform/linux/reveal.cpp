// Showing an item in the file manager: the freedesktop FileManager1 service when the session
// bus has one, else `xdg-open` on the folder that holds the item. Commands run on the event-loop
// thread, so every bus step is asynchronous and the command answers before any reply.
#include "platform/reveal.h"

#include <errno.h>
#include <gio/gio.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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

// What the revealer knows about one session bus, shared with the replies still on their way.
struct BusState {
  std::string address;
  GDBusConnection* connection = nullptr;
  Presence file_manager = Presence::Unknown;

  ~BusState() {
    if (connection) g_object_unref(connection);
  }
};

struct Request {
  std::shared_ptr<BusState> bus;
  std::string item_uri;
  std::string folder_uri;
};

void fall_back(Request* r) {
  // The command has answered already; a failure here has no one left to tell.
  (void)open_with_xdg_open(r->folder_uri);
  delete r;
}

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GError* err = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (reply) {
    g_variant_unref(reply);
    delete r;
    return;
  }
  // The name went away or the file manager refused: forget what we knew and open the folder.
  r->bus->file_manager = Presence::Unknown;
  g_error_free(err);
  fall_back(r);
}

void show_items(Request* r) {
  const gchar* uris[] = {r->item_uri.c_str(), nullptr};
  g_dbus_connection_call(r->bus->connection, kFileManager, kFileManagerPath, kFileManager,
                         "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_show_items, r);
}

void decide(Request* r, Presence p) {
  r->bus->file_manager = p;
  if (p == Presence::Present) {
    show_items(r);
  } else {
    fall_back(r);
  }
}

void on_activatable(GObject* source, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  if (!reply) return fall_back(r);
  Presence p = Presence::Absent;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &name)) {
    if (g_strcmp0(name, kFileManager) == 0) p = Presence::Present;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  decide(r, p);
}

void on_has_owner(GObject* source, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
  if (!reply) return fall_back(r);
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  if (owned) return decide(r, Presence::Present);
  g_dbus_connection_call(r->bus->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                         G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                         on_activatable, r);
}

void with_connection(Request* r) {
  if (r->bus->file_manager == Presence::Present) return show_items(r);
  g_dbus_connection_call(r->bus->connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kFileManager),
                         G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_has_owner,
                         r);
}

void on_connected(GObject*, GAsyncResult* res, gpointer data) {
  auto* r = static_cast<Request*>(data);
  GDBusConnection* c = g_dbus_connection_new_for_address_finish(res, nullptr);
  if (!c) return fall_back(r);
  if (r->bus->connection && !g_dbus_connection_is_closed(r->bus->connection)) {
    g_object_unref(c);  // another reveal connected first
  } else {
    if (r->bus->connection) g_object_unref(r->bus->connection);
    r->bus->connection = c;
  }
  with_connection(r);
}

class DesktopRevealer : public Revealer {
 public:
  Status reveal(const std::filesystem::path& item) override {
    std::filesystem::path abs = item.is_absolute() ? item : std::filesystem::absolute(item);
    std::string s = abs.native();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    abs = s;
    std::string folder_uri = to_uri(abs.has_relative_path() ? abs.parent_path() : abs);

    // Only a bus the session names; GDBus would otherwise try to launch one.
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return open_with_xdg_open(folder_uri);
    if (!bus_ || bus_->address != address ||
        (bus_->connection && g_dbus_connection_is_closed(bus_->connection))) {
      bus_ = std::make_shared<BusState>();
      bus_->address = address;
    }
    if (bus_->file_manager == Presence::Absent) return open_with_xdg_open(folder_uri);

    auto* r = new Request{bus_, to_uri(abs), folder_uri};
    if (bus_->connection) {
      with_connection(r);
    } else {
      g_dbus_connection_new_for_address(
          address,
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, on_connected, r);
    }
    return ok();
  }

 private:
  std::shared_ptr<BusState> bus_;
};

}  // namespace

Revealer& desktop_revealer() {
  static DesktopRevealer* revealer = new DesktopRevealer();  // lives as long as the process
  return *revealer;
}

std::unique_ptr<Revealer> make_desktop_revealer() { return std::make_unique<DesktopRevealer>(); }

}  // namespace vermole::platform
