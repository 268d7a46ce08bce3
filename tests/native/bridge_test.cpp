/*
 * Drives requests through dispatch_command and checks the answer each one gets. A probe table of
 * hand-written commands pins down how arguments are checked and the exact error texts. The real
 * command_table is checked for its counts of run modes and for the answers of a few built
 * commands. Small tables whose bodies block on a condition variable show three things: Task
 * commands do not wait for one another, InOrder commands run off the caller in arrival order, and
 * a throwing body becomes an error answer. Each test makes its own TempDir and TestContext.
 */
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

#include "main/command_table.h"
#include "main/dispatcher.h"
#include "test_support.h"

namespace vermole {
namespace {

using nlohmann::json;
using testing::TempDir;
using testing::TestContext;

// Runs a request through the dispatcher and waits for its one answer.
Answer call(const CommandTable& table, const std::string& name, const json& args,
            CommandContext& ctx) {
  // As a function-local static, it is built on the first call only and then shared by every call
  // from every test in this file.
  static TaskRuntime& tasks = *new TaskRuntime;  // workers outlive the test
  std::promise<Answer> p;
  auto f = p.get_future();
  int replies = 0;
  // The callback counts its invocations so the test can check that exactly one answer arrives for
  // each request.
  dispatch_command(table, name, args, ctx, tasks, [&](Answer a) {
    ++replies;
    p.set_value(std::move(a));
  });
  // Blocks until the answer arrives, whichever thread the callback ran on.
  Answer a = f.get();
  EXPECT_EQ(replies, 1);
  return a;
}

// A table of the command shapes the real one uses, whose bodies record that they ran.
struct ProbeTable {
  // Atomic because Task-mode bodies may run on runtime threads rather than the test thread.
  std::atomic<int> runs{0};
  json seen;
  CommandTable table;
  ProbeTable() {
    // Shared body for commands whose result does not matter: it only counts the run and answers
    // null, which is why the extra-keys case expects "null".
    auto record = [this](const ArgList& a, CommandContext&) {
      ++runs;
      return Answer::success(nullptr);
    };
    table = {
        {"read_file", {{"path", ArgType::Text}}, RunMode::Sync, true, record},
        {"delete_file",
         {{"path", ArgType::Text}, {"isFolder", ArgType::Boolean}},
         RunMode::Sync,
         true,
         record},
        {"get_python_version",
         {{"source", ArgType::OptionalText}},
         RunMode::Sync,
         true,
         [this](const ArgList& a, CommandContext&) {
           ++runs;
           // Yields nothing both when the key is missing and when it is JSON null, so both of
           // those cases answer "absent".
           auto s = a.optional_text(0);
           return Answer::success(s ? ordered_json(*s) : ordered_json("absent"));
         }},
        {"http_request",
         {{"url", ArgType::Text},
          {"method", ArgType::Text},
          {"headers", ArgType::OptionalTextMap},
          {"body", ArgType::OptionalText}},
         RunMode::Task,
         true,
         [this](const ArgList& a, CommandContext&) {
           ++runs;
           // Index 2 is the headers argument; the answer is the map's entry count, e.g. headers
           // {"a":"1","b":"2"} give 2.
           auto h = a.optional_text_map(2);
           return Answer::success(h ? ordered_json(h->size()) : ordered_json(nullptr));
         }},
        {"call_ai_api",
         {{"request", ArgType::AiRequest}},
         RunMode::Task,
         true,
         [this](const ArgList& a, CommandContext&) {
           ++runs;
           auto r = a.ai_request(0);
           // A null message becomes "-", so {"action":"chat","code":"x","message":null} answers
           // "chat|x|-".
           return Answer::success(r.action + "|" + r.code + "|" + r.message.value_or("-"));
         }},
    };
  }
};

// One row of the table-driven test: the command and JSON arguments to send, whether success is
// expected, and the exact text to compare against.
struct Case {
  const char* name;
  const char* command;
  const char* args;  // JSON text
  bool ok;
  const char* expected;  // the error text, or the result's JSON
};

TEST(Bridge, ArgumentRulesAndTexts) {
  // Each row pins an exact text, so any change to the dispatcher's wording must change these
  // strings. The rows show these rules: lookup is case-sensitive; arguments are checked in
  // declaration order and the first failing one is reported; a non-object argument value acts as
  // if every key were missing; undeclared keys are ignored.
  const Case cases[] = {
      {"case differs", "Read_File", R"({"path":"a"})", false, "Command Read_File not found"},
      {"unknown", "nope", "{}", false, "Command nope not found"},
      {"missing key", "read_file", "{}", false,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"second key missing", "delete_file", R"({"path":"x"})", false,
       "invalid args `isFolder` for command `delete_file`: command delete_file missing required "
       "key isFolder"},
      {"number for text", "read_file", R"({"path":5})", false,
       "invalid args `path` for command `read_file`: invalid type: integer `5`, expected a "
       "string"},
      {"null for required", "read_file", R"({"path":null})", false,
       "invalid args `path` for command `read_file`: invalid type: null, expected a string"},
      {"text for boolean", "delete_file", R"({"path":"x","isFolder":"yes"})", false,
       "invalid args `isFolder` for command `delete_file`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"first failing argument wins", "delete_file", R"({"path":[1],"isFolder":1.5})", false,
       "invalid args `path` for command `delete_file`: invalid type: sequence, expected a "
       "string"},
      {"non-object arguments", "read_file", R"(["a"])", false,
       "invalid args `path` for command `read_file`: command read_file missing required key path"},
      {"null source is absent", "get_python_version", R"({"source":null})", true, R"("absent")"},
      {"missing source is absent", "get_python_version", "{}", true, R"("absent")"},
      {"given source", "get_python_version", R"({"source":"system"})", true, R"("system")"},
      {"optional of the wrong type", "get_python_version", R"({"source":true})", false,
       "invalid args `source` for command `get_python_version`: invalid type: boolean `true`, "
       "expected a string"},
      {"extra keys ignored", "read_file", R"({"path":"a","workingDir":"b"})", true, "null"},
      {"map of texts", "http_request", R"({"url":"u","method":"GET","headers":{"a":"1","b":"2"}})",
       true, "2"},
      {"map with a number", "http_request", R"({"url":"u","method":"GET","headers":{"a":1}})",
       false,
       "invalid args `headers` for command `http_request`: invalid type: integer `1`, expected a "
       "string"},
      {"record", "call_ai_api", R"({"request":{"action":"chat","code":"x","message":null}})", true,
       R"("chat|x|-")"},
      {"record missing a field", "call_ai_api", R"({"request":{"action":"chat"}})", false,
       "invalid args `request` for command `call_ai_api`: missing field `code`"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh probe for each case, so runs counts only this case's body.
    ProbeTable probe;
    TestContext t(dir.path());
    Answer a = call(probe.table, c.command, json::parse(c.args), t.ctx);
    EXPECT_EQ(a.ok, c.ok);
    if (c.ok) {
      // Success is compared as dumped JSON text, so a string result must include its quotes, e.g.
      // "system" in quotes.
      EXPECT_EQ(a.value.dump(), c.expected);
      EXPECT_EQ(probe.runs, 1);
    } else {
      EXPECT_EQ(a.error, c.expected);
      EXPECT_EQ(probe.runs, 0) << "the body must not run when its arguments fail";
    }
  }
}

TEST(Bridge, RealTableDeclaresEveryCommandOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 45u);
  int sync = 0, thread = 0, task = 0, in_order = 0, page = 0;
  std::set<std::string> names;
  for (const auto& c : table) {
    names.insert(c.name);
    // SyncThread counts as both sync and thread. The totals are sync + task + in_order = 29 + 11 +
    // 5 = 45, the table size, so every command has one of the four modes.
    sync += c.mode == RunMode::Sync || c.mode == RunMode::SyncThread;
    thread += c.mode == RunMode::SyncThread;
    task += c.mode == RunMode::Task;
    in_order += c.mode == RunMode::InOrder;
    page += c.page_calls;
  }
  // A set of names the same size as the table proves that no name appears twice.
  EXPECT_EQ(names.size(), 45u);
  EXPECT_EQ(sync, 29);
  EXPECT_EQ(thread, 4);
  EXPECT_EQ(task, 11);  // show_in_explorer waits for the bus; list_tree, search_files walk a tree
  // Whole-file reads and writes: read_file, write_file, read_file_base64 and the stamped pair.
  EXPECT_EQ(in_order, 5);
  EXPECT_EQ(page, 36);
}

TEST(Bridge, RealTableRejectsBadArgumentsBeforeAnyBody) {
  TempDir dir;
  TestContext t(dir.path());
  // A real file, so that if the delete body ran despite the missing isFolder, the existence check
  // below would catch it.
  std::ofstream(dir.path() / "keep.txt") << "x";
  Answer a =
      call(command_table(), "delete_file", {{"path", (dir.path() / "keep.txt").string()}}, t.ctx);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.error,
            "invalid args `isFolder` for command `delete_file`: command delete_file missing "
            "required key isFolder");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "keep.txt"));

  // An empty object reports the first declared key, path, as missing.
  a = call(command_table(), "read_file", json::object(), t.ctx);
  EXPECT_EQ(a.error,
            "invalid args `path` for command `read_file`: command read_file missing required key "
            "path");
}

TEST(Bridge, AnswersOfTheBuiltCommands) {
  TempDir dir;
  TestContext t(dir.path());
  // get_settings_path and is_portable get an empty object; get_session_path gets JSON null, and it
  // still answers with its path.
  Answer a = call(command_table(), "get_settings_path", json::object(), t.ctx);
  ASSERT_TRUE(a.ok) << a.error;
  // Paths come from the TestContext directory, so the settings and session files sit directly in
  // dir.
  EXPECT_EQ(a.value, (dir.path() / "settings.json").string());
  a = call(command_table(), "get_session_path", nullptr, t.ctx);
  EXPECT_EQ(a.value, (dir.path() / "session.json").string());
  a = call(command_table(), "is_portable", json::object(), t.ctx);
  EXPECT_EQ(a.value, true);
}

// The sign-in record holds the learner's name and e-mail: whatever the umask, and whatever mode
// an older copy had, it is written for its owner only. Other files keep the usual modes.
TEST(Bridge, TheSignInRecordIsWrittenForItsOwnerOnly) {
  TempDir dir;
  TestContext t(dir.path());
  // Under umask 022 a plain create gives 0644, so a 0600 result shows that the write sets the mode
  // itself. The old mask is restored at the end.
  mode_t old_mask = ::umask(022);
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so a
    // plain file compares against 0600 or 0644.
    return st.st_mode & 07777;
  };
  auto write = [&](const std::string& path, const std::string& content) {
    Answer a = call(command_table(), "write_file", {{"path", path}, {"content", content}}, t.ctx);
    EXPECT_TRUE(a.ok) << path << ": " << a.error;
  };
  const auto record = dir.path() / "auth.json";
  const std::string signed_in = R"({"token":"vmtk1:AAAA","email":"a@example.org","name":"A"})";
  struct Case {
    const char* name;
    std::string path;
    std::function<void()> before;
  };
  // The cases run in order on the same file. The first creates it, the second replaces a 0644
  // copy, and the third reaches it through a path containing "." after widening it to 0664. Each
  // must end at 0600 with exactly the written text.
  const std::vector<Case> cases = {
      {"a first record", record.string(), [] {}},
      {"over a record others could read", record.string(),
       [&] {
         std::ofstream(record) << "{}";
         ::chmod(record.c_str(), 0644);
       }},
      {"named another way", (dir.path() / "." / "auth.json").string(),
       [&] { ::chmod(record.c_str(), 0664); }},
  };
  for (const auto& c : cases) {
    c.before();
    write(c.path, signed_in);
    EXPECT_EQ(mode_of(record), 0600u) << c.name;
    std::ifstream in(record);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, signed_in) << c.name;
  }
  // Nothing but the record itself is left beside it.
  size_t entries = 0;
  // A temporary file left behind by a write would show up here as a second entry.
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "auth.json");
  }
  EXPECT_EQ(entries, 1u);

  // A file with another name in the same directory gets 0644, the umask's usual result, so only
  // the record is narrowed.
  write((dir.path() / "settings.json").string(), "{}");
  EXPECT_EQ(mode_of(dir.path() / "settings.json"), 0644u);
  std::filesystem::create_directories(dir.path() / "work");
  // The same file name one directory down is treated like any other file.
  write((dir.path() / "work" / "auth.json").string(), "{}");
  EXPECT_EQ(mode_of(dir.path() / "work" / "auth.json"), 0644u)
      << "only the record beside the executable";
  ::umask(old_mask);
}

TEST(Bridge, UnbuiltCommandsSayNotImplemented) {
  TempDir dir;
  TestContext t(dir.path());
  CommandTable table = {{"later",
                         {{"path", ArgType::Text}},
                         RunMode::Sync,
                         false,
                         [](const ArgList&, CommandContext&) { return not_implemented("later"); }}};
  // Arguments are still checked first.
  Answer a = call(table, "later", json::object(), t.ctx);
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.error.find("missing required key path"), std::string::npos) << a.error;
  a = call(table, "later", {{"path", "a"}}, t.ctx);
  EXPECT_FALSE(a.ok);
  // Once the arguments pass, the answer is the text not_implemented builds from the command name.
  EXPECT_EQ(a.error, "未実装: later");
}

TEST(Bridge, RecordKeysKeepDeclarationOrder) {
  struct Record {
    std::string zeta;
    bool alpha;
    int mid;
  };
  CommandTable table = {{"rec", {}, RunMode::Sync, true, [](const ArgList&, CommandContext&) {
                           Record r{"z", true, 3};
                           // ordered_json keeps keys in insertion order, so they come out as zeta,
                           // alpha, mid rather than sorted.
                           ordered_json j;
                           j["zeta"] = r.zeta;
                           j["alpha"] = r.alpha;
                           j["mid"] = r.mid;
                           return answer(Result<ordered_json>(j));
                         }}};
  TempDir dir;
  TestContext t(dir.path());
  EXPECT_EQ(call(table, "rec", json::object(), t.ctx).value.dump(),
            R"({"zeta":"z","alpha":true,"mid":3})");
}

TEST(Bridge, TasksNeverWaitForOneAnother) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  CommandTable table = {
      {"slow",
       {},
       RunMode::Task,
       true,
       [&](const ArgList&, CommandContext&) {
         std::unique_lock g(m);
         cv.wait(g, [&] { return release; });
         return Answer::success("slow");
       }},
      {"fast",
       {},
       RunMode::Task,
       true,
       [](const ArgList&, CommandContext&) { return Answer::success("fast"); }},
  };
  TempDir dir;
  TestContext t(dir.path());
  TaskRuntime& tasks = *new TaskRuntime;  // workers outlive the test
  std::promise<Answer> fast;
  // More blocked tasks than any fixed pool would have workers.
  std::vector<std::promise<Answer>> blocked(16);
  // All 16 slow bodies block on the condition variable. If tasks were limited to fewer workers
  // than this, fast would queue behind them and its get below would never return.
  for (auto& p : blocked) {
    dispatch_command(table, "slow", json::object(), t.ctx, tasks,
                     [&p](Answer a) { p.set_value(std::move(a)); });
  }
  dispatch_command(table, "fast", json::object(), t.ctx, tasks,
                   [&](Answer a) { fast.set_value(std::move(a)); });
  // Getting fast's answer while every slow body still holds shows that it did not wait for them.
  EXPECT_EQ(fast.get_future().get().value, "fast");
  {
    std::lock_guard g(m);
    // Set under the lock so that no slow body can check the predicate and miss the change before
    // it sleeps.
    release = true;
  }
  cv.notify_all();
  // Each held task still answers once it is released.
  for (auto& p : blocked) EXPECT_EQ(p.get_future().get().value, "slow");
}

TEST(Bridge, InOrderCommandsRunOffTheCallerOneAtATimeInArrivalOrder) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<std::string> ran;
  std::thread::id caller = std::this_thread::get_id();
  bool on_caller = false;
  auto step = [&](const char* name, bool hold) {
    // name and hold are copied because step's parameters end when it returns; the shared state is
    // captured by reference.
    return [&, name, hold](const ArgList&, CommandContext&) {
      std::unique_lock g(m);
      // Records whether any body ran on the test's own thread; the test checks it is false at the
      // end.
      on_caller = on_caller || std::this_thread::get_id() == caller;
      if (hold) cv.wait(g, [&] { return release; });
      ran.push_back(name);
      return Answer::success(name);
    };
  };
  CommandTable table = {
      {"slow_write", {}, RunMode::InOrder, true, step("slow_write", true)},
      {"read", {}, RunMode::InOrder, true, step("read", false)},
  };
  TempDir dir;
  TestContext t(dir.path());
  TaskRuntime& tasks = *new TaskRuntime;  // workers outlive the test
  std::promise<Answer> first, second;
  dispatch_command(table, "slow_write", json::object(), t.ctx, tasks,
                   [&](Answer a) { first.set_value(std::move(a)); });
  // The held write does not hold the caller, and the read behind it waits for it.
  dispatch_command(table, "read", json::object(), t.ctx, tasks,
                   [&](Answer a) { second.set_value(std::move(a)); });
  auto later = second.get_future();
  // 200 ms without an answer shows the read is queued behind the held write. dispatch_command
  // having returned shows the caller was not held.
  EXPECT_EQ(later.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(first.get_future().get().value, "slow_write");
  EXPECT_EQ(later.get().value, "read");
  // The order bodies finished matches the order requests arrived.
  EXPECT_EQ(ran, (std::vector<std::string>{"slow_write", "read"}));
  EXPECT_FALSE(on_caller);
}

TEST(Bridge, AThrowingBodyIsAnsweredWithItsTextAndTheNextRequestRuns) {
  CommandTable table = {
      {"sync_throws",
       {},
       RunMode::Sync,
       true,
       [](const ArgList&, CommandContext&) -> Answer { throw std::runtime_error("broken body"); }},
      {"task_throws",
       {},
       RunMode::Task,
       true,
       [](const ArgList&, CommandContext&) -> Answer { throw std::bad_alloc(); }},
      {"thread_throws",
       {},
       RunMode::SyncThread,
       true,
       [](const ArgList&, CommandContext&) -> Answer { throw 42; }},
      {"fine",
       {},
       RunMode::Sync,
       true,
       [](const ArgList&, CommandContext&) { return Answer::success("fine"); }},
  };
  TempDir dir;
  TestContext t(dir.path());
  struct {
    const char* command;
    const char* text;
  } cases[] = {
      {"sync_throws", "broken body"},
      {"task_throws", "std::bad_alloc"},
      {"thread_throws", "the command thread_throws failed"},
  };
  // The expected texts use what() for exceptions, and a generic message naming the command for the
  // thrown int.
  for (const auto& c : cases) {
    Answer a = call(table, c.command, json::object(), t.ctx);
    EXPECT_FALSE(a.ok) << c.command;
    EXPECT_EQ(a.error, c.text) << c.command;
    // After every throw, a normal command still answers, so neither the dispatcher nor the runtime
    // is left broken.
    EXPECT_EQ(call(table, "fine", json::object(), t.ctx).value, "fine") << "after " << c.command;
  }
}

TEST(Bridge, SyncCommandsAnswerBeforeDispatchReturns) {
  TempDir dir;
  TestContext t(dir.path());
  TaskRuntime& tasks = *new TaskRuntime;
  bool answered = false;
  // For a Sync command the callback runs inside dispatch_command. So answered is already true on
  // return, and a plain bool is enough because no other thread is involved.
  dispatch_command(command_table(), "is_portable", json::object(), t.ctx, tasks,
                   [&](Answer) { answered = true; });
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace vermole
