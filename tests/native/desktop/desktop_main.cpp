// The tests of the desktop services (trash, file manager). GLib reads HOME and XDG_DATA_HOME once
// and keeps them, so they point into a folder of this run before anything can ask for them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::string tmpl = (fs::temp_directory_path() / "vermole-desktop-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 2;
  fs::path root = tmpl, home = root / "home", data = home / ".local" / "share";
  fs::create_directories(data);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(root, ec);
  return rc;
}
