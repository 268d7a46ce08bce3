// Showing an item in the file manager: a file manager of the test's own on a private session bus,
// else a stand-in `xdg-open` that records what it was asked to open.
#include "platform/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "files/file_commands.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture giving each test a fresh temporary tree with work/sub/a b.py as the item to reveal, its
// own main context pushed as thread default, and a revealer made only after that push; each test
// chooses whether a private bus, a file manager on it and a fake xdg-open exist.
class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vermole-reveal-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    fs::create_directories(root / "work" / "sub");
    std::ofstream(root / "work" / "sub" / "a b.py") << "x";
    item = root / "work" / "sub" / "a b.py";
    fs::create_directories(root / "bin");
    // PATH is saved so TearDown can restore it after tests replace it with the bin folder alone;
    // an unset PATH is saved as empty.
    saved_path = getenv("PATH") ? getenv("PATH") : "";
    // Replies are delivered to this test's own main context, which it iterates while waiting.
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    revealer = platform::make_desktop_revealer();
  }

  void TearDown() override {
    // The revealer goes first, then the service connection and the bus daemon, and the context is
    // then run until no pending source is left before it is popped and released.
    revealer.reset();
    if (service) g_object_unref(service);
    // bus_pid is set only by start_private_bus; the daemon was spawned with
    // G_SPAWN_DO_NOT_REAP_CHILD, so it is stopped and then reaped here.
    if (bus_pid > 0) {
      kill(bus_pid, SIGTERM);
      waitpid(bus_pid, nullptr, 0);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    setenv("PATH", saved_path.c_str(), 1);
    // Unset so a later test that starts no private bus finds no session bus address.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    std::error_code ec;
    fs::remove_all(root, ec);
  }

  // A stand-in xdg-open, alone on PATH, that writes its argument to `opened` and then lingers.
  void use_fake_xdg_open() {
    fs::path script = root / "bin" / "xdg-open";
    // The script writes its first argument to opened.tmp and renames it to opened, so opened()
    // never reads a half-written file; after sleeping one second it creates finished, which lets a
    // test tell whether the caller waited for the script to end.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root / "opened.tmp").string()
                          << "'\n/bin/mv '" << (root / "opened.tmp").string() << "' '"
                          << (root / "opened").string() << "'\n/bin/sleep 1\n: 2>/dev/null > '"
                          << (root / "finished").string() << "'\n";
    // owner_all makes the script executable; with PATH holding only the bin folder, no other
    // xdg-open can be found.
    fs::permissions(script, fs::perms::owner_all);
    setenv("PATH", (root / "bin").c_str(), 1);
  }

  void start_private_bus() {
    gchar* daemon = g_find_program_in_path("dbus-daemon");
    ASSERT_NE(daemon, nullptr) << "dbus-daemon is needed (Debian package dbus-daemon)";
    // --print-address makes the daemon write its address as the first line of stdout, and --nofork
    // keeps it as the spawned child, so TearDown can signal bus_pid.
    gchar* argv[] = {daemon, const_cast<gchar*>("--session"), const_cast<gchar*>("--print-address"),
                     const_cast<gchar*>("--nofork"), nullptr};
    gint out = -1;
    GError* err = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, argv, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDERR_TO_DEV_NULL), nullptr,
        nullptr, &bus_pid, nullptr, &out, nullptr, &err))
        << (err ? err->message : "");
    g_free(daemon);
    std::string address;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') address += c;
    close(out);
    ASSERT_FALSE(address.empty());
    // serve_file_manager connects through this variable, as does any other client started
    // afterwards in this process.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  // Owns org.freedesktop.FileManager1 on the private bus and records each ShowItems call.
  void serve_file_manager() {
    GError* err = nullptr;
    // A client connection of its own to the private bus; objects registered on it have their calls
    // dispatched on the context that is thread default here, the one the test iterates.
    service = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    ASSERT_NE(service, nullptr) << err->message;
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startupId' direction='in'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params, GDBusMethodInvocation* invocation, gpointer data) {
          // The handler runs while the test thread iterates its context, so appending to shown
          // needs no lock.
          auto* self = static_cast<Reveal*>(data);
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          const gchar* uri = nullptr;
          // &s borrows the startup string from params, while as yields an iterator that must be
          // freed below.
          g_variant_get(params, "(as&s)", &uris, &startup);
          std::vector<std::string> call;
          while (g_variant_iter_next(uris, "&s", &uri)) call.push_back(uri);
          // The startup id goes last as startup=<id>, so a test compares one vector; an empty id
          // gives plain startup=.
          call.push_back(std::string("startup=") + startup);
          g_variant_iter_free(uris);
          self->shown.push_back(call);
          // With refuse set, the call is still recorded before it fails with a D-Bus error, so a
          // test can check both that it was asked and what followed.
          if (self->refuse) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.example.Refused", "no");
          } else {
            g_dbus_method_invocation_return_value(invocation, nullptr);
          }
        },
        nullptr,
        nullptr,
        {}};
    ASSERT_GT(g_dbus_connection_register_object(service, "/org/freedesktop/FileManager1",
                                                node->interfaces[0], &vtable, this, nullptr, &err),
              0u);
    g_dbus_node_info_unref(node);
    // Asks the bus daemon for the file manager name; the object is registered first, so a call
    // arriving right after the name is granted finds it.
    GVariant* reply = g_dbus_connection_call_sync(
        service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &err);
    ASSERT_NE(reply, nullptr) << err->message;
    g_variant_unref(reply);
  }

  // Runs the test's main context until `done` or a generous deadline.
  bool spin_until(const std::function<bool()>& done) {
    // done() is checked before each iteration, and when no source was ready the loop sleeps 5 ms
    // instead of busy-spinning; it gives up after ten seconds.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!g_main_context_iteration(context, FALSE)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    return true;
  }

  // Shows `path` from a thread of its own, as the command does, while this thread serves the
  // test's file manager; answers what the call answered.
  Status show(const std::string& path) {
    Status result = error("not answered");
    std::atomic<bool> done{false};
    // result and done are captured by reference; caller.join() comes before result is read, so the
    // thread's write is seen.
    std::thread caller([&] {
      result = show_in_explorer(path, *revealer);
      done = true;
    });
    // This thread must keep iterating its context while the caller waits, or neither a reply nor
    // the served ShowItems call would be dispatched.
    bool answered = spin_until([&] { return done.load(); });
    caller.join();
    EXPECT_TRUE(answered) << "the reveal did not answer";
    return result;
  }

  std::string opened() {
    // Waits for the renamed file, then removes it so the next opened() waits for a fresh launch.
    EXPECT_TRUE(spin_until([&] { return fs::exists(root / "opened"); })) << "xdg-open never ran";
    std::string uri = read_text(root / "opened");
    fs::remove(root / "opened");
    return uri;
  }

  std::string folder_uri() const { return "file://" + (root / "work" / "sub").string(); }
  std::string item_uri() const {
    // The space in the item's name appears as %20 in the expected URI.
    return "file://" + (root / "work" / "sub").string() + "/a%20b.py";
  }

  fs::path root, item;
  std::string saved_path;
  GMainContext* context = nullptr;
  GPid bus_pid = 0;
  GDBusConnection* service = nullptr;
  // One entry per ShowItems call: the URIs in order, then the startup entry.
  std::vector<std::vector<std::string>> shown;
  bool refuse = false;
  std::unique_ptr<platform::Revealer> revealer;
};

TEST_F(Reveal, TheFileManagerShowsTheItem) {
  start_private_bus();
  serve_file_manager();
  setenv("PATH", (root / "bin").c_str(), 1);  // no xdg-open that could stand in
  ASSERT_TRUE(show(item.string()));
  // Spins further in case the recorded ShowItems call is dispatched after show has answered.
  ASSERT_TRUE(spin_until([&] { return !shown.empty(); }));
  EXPECT_EQ(shown[0], (std::vector<std::string>{item_uri(), "startup="}));

  // A second call goes straight to the file manager it found.
  ASSERT_TRUE(show((root / "work" / "sub").string() + "/"));
  ASSERT_TRUE(spin_until([&] { return shown.size() == 2; }));
  // A path ending in a slash is expected as the folder's URI, with no trailing slash.
  EXPECT_EQ(shown[1][0], folder_uri());
}

TEST_F(Reveal, AFileManagerThatRefusesFallsBackToTheFolder) {
  start_private_bus();
  serve_file_manager();
  use_fake_xdg_open();
  refuse = true;
  ASSERT_TRUE(show(item.string()));
  // The refused call ends with the containing folder being opened, not the item.
  EXPECT_EQ(opened(), folder_uri());
  // Exactly one ShowItems call was made, so the fallback did not ask the file manager again.
  EXPECT_EQ(shown.size(), 1u);
}

TEST_F(Reveal, ABusWithoutAFileManagerOpensTheFolder) {
  start_private_bus();
  use_fake_xdg_open();
  ASSERT_TRUE(show(item.string()));
  EXPECT_EQ(opened(), folder_uri());
  // Once it knows there is none, it opens the folder without asking the bus again.
  ASSERT_TRUE(show(item.string()));
  EXPECT_EQ(opened(), folder_uri());
}

TEST_F(Reveal, ABusWithoutAFileManagerAndNoXdgOpenFailsTheFirstCall) {
  start_private_bus();
  setenv("PATH", (root / "bin").c_str(), 1);
  // Both calls must fail with the same text, so the first failure leaves nothing that changes the
  // second.
  for (int call = 0; call < 2; ++call) {
    Status s = show(item.string());
    ASSERT_FALSE(s) << "call " << call;
    EXPECT_EQ(s.error_text(),
              "エクスプローラーの起動に失敗しました: No such file or directory (os error 2)");
  }
}

TEST_F(Reveal, WithoutABusXdgOpenGetsTheFolderAndIsNotWaitedFor) {
  use_fake_xdg_open();
  ASSERT_TRUE(show(item.string()));
  EXPECT_FALSE(fs::exists(root / "finished"));  // answered while xdg-open still runs
  EXPECT_EQ(opened(), folder_uri());
}

TEST_F(Reveal, WithoutXdgOpenTheLaunchFails) {
  // No session bus address is set here and the bin folder holds no xdg-open, so the launch has no
  // program to run.
  setenv("PATH", (root / "bin").c_str(), 1);
  Status s = show(item.string());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error_text(),
            "エクスプローラーの起動に失敗しました: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace vermole::files
