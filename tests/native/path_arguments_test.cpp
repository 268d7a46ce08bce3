// A path argument holding NUL: the system would take it cut at the NUL and act on another file,
// so every command and shell service that takes a path refuses it before anything is touched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>

#include "main/command_table.h"
#include "main/dispatcher.h"
#include "shell/services.h"
#include "test_support.h"

namespace vermole {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::TempDir;
using testing::TestContext;

constexpr const char* kRefused = "Invalid argument (os error 22)";

Answer call(const std::string& name, const json& args, CommandContext& ctx) {
  static TaskRuntime& tasks = *new TaskRuntime;  // workers outlive the test
  std::promise<Answer> p;
  auto f = p.get_future();
  dispatch_command(command_table(), name, args, ctx, tasks,
                   [&](Answer a) { p.set_value(std::move(a)); });
  return f.get();
}

// Every item below `root` with its content, to show that nothing changed.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> items;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string content = "(folder)";
    if (e.is_regular_file()) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      content = s.str();
    }
    items[fs::relative(e.path(), root).string()] = content;
  }
  return items;
}

TEST(NulPaths, EveryPathArgumentOfEveryCommandIsRefusedBeforeItActs) {
  TempDir dir;
  TestContext t(dir.path());
  const fs::path work = dir.path() / "work";
  fs::create_directories(work / "sub");
  std::ofstream(work / "victim.txt") << "keep me";
  std::ofstream(work / "main.py") << "print(1)";
  // Cut at the NUL, each of these names something that exists.
  const std::string file = (work / "victim.txt").string() + std::string("\0.tmp", 5);
  const std::string folder = work.string() + std::string("\0x", 2);
  const auto before = snapshot(dir.path());

  int checked = 0;
  for (const CommandSpec& spec : command_table()) {
    for (const ArgSpec& bad : spec.args) {
      if (!is_path_key(bad.key)) continue;
      json args = json::object();
      for (const ArgSpec& a : spec.args) {
        std::string key = a.key;
        bool folder_key = key == "workingDir" || key == "workFolder" || key == "destFolder";
        if (a.type == ArgType::Boolean) {
          args[key] = false;
        } else if (&a == &bad) {
          args[key] = folder_key ? folder : file;
        } else if (is_path_key(key)) {
          args[key] = folder_key ? work.string() : (work / "main.py").string();
        } else {
          args[key] = "copy.txt";
        }
      }
      Answer a = call(spec.name, args, t.ctx);
      EXPECT_FALSE(a.ok) << spec.name << " " << bad.key;
      EXPECT_EQ(a.error, kRefused) << spec.name << " " << bad.key;
      ++checked;
    }
  }
  EXPECT_GE(checked, 20) << "the path arguments of the table";
  EXPECT_EQ(snapshot(dir.path()), before);
  EXPECT_TRUE(t.events.events.empty());
  EXPECT_FALSE(t.state.folder_watcher.value) << "no watch was started";
}

TEST(NulPaths, ShellServicesRefuseThePathsTheyAreGiven) {
  const std::string nul("a\0b", 3);
  struct {
    json args;
    bool refused;
  } cases[] = {
      {{{"path", nul}}, true},
      {{{"path", nul}, {"data", "eA=="}}, true},
      {{{"defaultPath", nul}}, true},
      {{{"paths", {"/home", nul}}}, true},
      {{{"path", "/home/learner/a.png"}}, false},
      {{{"paths", {"/home", "x"}}}, false},
      {{{"title", nul}}, false},  // not a path
      {json::array(), false},
  };
  for (const auto& c : cases) {
    auto r = shell::path_refusal(c.args);
    EXPECT_EQ(r.has_value(), c.refused) << c.args.dump();
    if (r) EXPECT_EQ(*r, kRefused);
  }
}

}  // namespace
}  // namespace vermole
