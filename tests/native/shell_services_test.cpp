// The shell's services that need no window: the permission gate, paths, bytes, the link rule
// and the scripted dialog answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "config/app_config.h"
#include "shell/services.h"
#include "test_support.h"

namespace vermole::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vermole::testing::TempDir;

// Reads the whole file as raw bytes; a file that cannot be opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ServiceGate, OnlyThePermissionSet) {
  auto config = config::build_app_config();
  // refusal gives nothing for a permitted service and method pair, and "<service>.<method> not
  // allowed" otherwise; the match is case-sensitive, so "Dialog" is refused although "dialog" is
  // allowed.
  EXPECT_EQ(refusal(config.permissions, "dialog", "open"), std::nullopt);
  EXPECT_EQ(refusal(config.permissions, "window", "start_dragging"), std::nullopt);
  EXPECT_EQ(refusal(config.permissions, "fs", "remove_all"), "fs.remove_all not allowed");
  EXPECT_EQ(refusal(config.permissions, "os", "platform"), "os.platform not allowed");
  EXPECT_EQ(refusal(config.permissions, "Dialog", "open"), "Dialog.open not allowed");
}

TEST(PathService, JoinAndDirname) {
  struct {
    json parts;
    std::string joined;
  } joins[] = {
      {{"/home/a", "lessons", "main.py"}, "/home/a/lessons/main.py"},
      {{"/home/a", "/etc", "x"}, "/etc/x"},
      {{"rel", "x"}, "rel/x"},
      {json::array(), ""},
  };
  // Joining works like path appending: an absolute part discards everything before it, and an
  // empty array gives the empty text.
  for (const auto& c : joins) EXPECT_EQ(*path_join(c.parts), c.joined) << c.parts.dump();
  // The argument must be an array whose parts are all texts; anything else is an error rather than
  // a partial join.
  EXPECT_FALSE(path_join(json{"a", 3}).ok());
  EXPECT_FALSE(path_join(json("a")).ok());

  struct {
    const char* path;
    const char* parent;  // null: no parent
  } dirs[] = {
      {"/home/a/main.py", "/home/a"},
      {"/home/a/", "/home"},
      {"/home//a", "/home"},
      {"/home", "/"},
      {"main.py", ""},
      {"a/b", "a"},
      {"/", nullptr},
      {"", nullptr},
  };
  // A trailing slash and doubled slashes are ignored when finding the parent, and a bare name's
  // parent is the empty text, while "/" and "" have no parent and give an error.
  for (const auto& c : dirs) {
    auto r = path_dirname(c.path);
    if (c.parent == nullptr) {
      EXPECT_FALSE(r.ok()) << c.path;
    } else {
      ASSERT_TRUE(r.ok()) << c.path;
      EXPECT_EQ(*r, c.parent) << c.path;
    }
  }
}

TEST(FileService, BytesRoundTripAndSafeReplace) {
  TempDir dir;
  // Ten bytes, including a NUL, 0xFF and 0x80, check that contents pass through unchanged rather
  // than being handled as text.
  const std::string bytes("\0\xff\x01 text\n\x80", 10);
  fs::path file = dir.path() / "data.bin";
  ASSERT_TRUE(write_file_bytes(file.string(), bytes).ok());
  EXPECT_EQ(*read_file_bytes(file.string()), bytes);

  // The old file's mode survives, and a link is written through to its target.
  ::chmod(file.c_str(), 0640);
  fs::create_directory(dir.path() / "links");
  // chain points at links/rel, which points at ../data.bin relative to its own folder, so the
  // write must follow both links and resolve the relative one against links/.
  fs::create_symlink("../data.bin", dir.path() / "links" / "rel");
  fs::create_symlink(dir.path() / "links" / "rel", dir.path() / "chain");
  // The new bytes land in data.bin, while chain itself stays a link and data.bin keeps its 0640
  // mode.
  ASSERT_TRUE(write_file_bytes((dir.path() / "chain").string(), "new").ok());
  EXPECT_EQ(slurp(file), "new");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "chain"));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A failed write leaves nothing behind and says why.
  auto failed = write_file_bytes((dir.path() / "missing" / "x.bin").string(), "x");
  ASSERT_FALSE(failed.ok());
  // The message names the path, the system text and the error number; 2 is ENOENT.
  EXPECT_EQ(failed.error_text(), "failed to write " + (dir.path() / "missing" / "x.bin").string() +
                                     ": No such file or directory (os error 2)");
  // Reading a directory fails with error 21, EISDIR.
  auto unreadable = read_file_bytes(dir.path().string());
  EXPECT_EQ(unreadable.ok() ? "" : unreadable.error_text(),
            "failed to read " + dir.path().string() + ": Is a directory (os error 21)");
  // Listing the folder afterwards shows only the entries the test made, so neither the replace nor
  // the failed write leaves a temporary file behind.
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir.path()))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"chain", "data.bin", "links", "rel"}));
}

TEST(FileService, ThroughThePlainEntry) {
  TempDir dir;
  auto config = config::build_app_config();
  std::string path = (dir.path() / "f.bin").string();
  // The plain entry takes JSON arguments, with file data as base64, and returns an optional reply
  // carrying ok, value and error.
  auto wrote = call_plain_service("fs", "write_file",
                                  {{"path", path}, {"data", encode_base64("hi")}}, config);
  ASSERT_TRUE(wrote && wrote->ok) << (wrote ? wrote->error : "");
  auto read = call_plain_service("fs", "read_file", {{"path", path}}, config);
  // read_file answers with base64 text, which is decoded here to compare with what was written.
  EXPECT_EQ(*decode_base64(read->value.get<std::string>()), "hi");

  auto bad =
      call_plain_service("fs", "write_file", {{"path", path}, {"data", "not base64!"}}, config);
  // Argument checks name the argument and the service.method, and they run before any file is
  // touched.
  EXPECT_EQ(bad->error, "invalid args `data` for fs.write_file: the data is not base64");
  EXPECT_EQ(slurp(path), "hi") << "a refused write touches nothing";
  EXPECT_EQ(call_plain_service("fs", "read_file", json::object(), config)->error,
            "invalid args `path` for fs.read_file: a text is required");
  // app.version answers with the configured version text.
  EXPECT_EQ(call_plain_service("app", "version", json::object(), config)->value, "1.3.0");
  // window.maximize has no plain handling here: the reply is empty rather than an error.
  EXPECT_FALSE(call_plain_service("window", "maximize", json::object(), config).has_value());
}

TEST(FileService, CreateNewNeverWritesOverAndSizeReadsNothing) {
  TempDir dir;
  auto config = config::build_app_config();
  std::string taken = (dir.path() / "x.py").string();
  std::string target = (dir.path() / "target.txt").string();
  std::string link = (dir.path() / "link.py").string();
  {
    std::ofstream(taken) << "old";
    std::ofstream(target) << "kept";
  }
  // link.py points at an existing file, yet createNew must still refuse it rather than write
  // through the link.
  fs::create_symlink(target, link);
  auto args = [](const std::string& p) {
    return json{{"path", p}, {"data", encode_base64("new")}, {"createNew", true}};
  };
  // A taken name and a link (even one that points somewhere) both fail with EEXIST.
  for (const std::string& p : {taken, link}) {
    auto r = call_plain_service("fs", "write_file", args(p), config);
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->ok);
    // Error 17 is EEXIST; both the taken file and the link's target keep their contents, as
    // checked below.
    EXPECT_NE(r->error.find("(os error 17)"), std::string::npos) << r->error;
  }
  EXPECT_EQ(slurp(taken), "old");
  EXPECT_EQ(slurp(target), "kept");
  std::string fresh = (dir.path() / "x (1).py").string();
  // A name that nobody holds is written normally under createNew.
  auto made = call_plain_service("fs", "write_file", args(fresh), config);
  ASSERT_TRUE(made && made->ok) << (made ? made->error : "");
  EXPECT_EQ(slurp(fresh), "new");

  // size answers with the byte count, 3 for "old", without returning any contents, and it is
  // allowed by the permission set.
  auto size = call_plain_service("fs", "size", {{"path", taken}}, config);
  ASSERT_TRUE(size && size->ok);
  EXPECT_EQ(size->value.get<unsigned long long>(), 3u);
  auto missing = call_plain_service("fs", "size", {{"path", (dir.path() / "no").string()}}, config);
  EXPECT_NE(missing->error.find("(os error 2)"), std::string::npos);
  EXPECT_FALSE(refusal(config.permissions, "fs", "size").has_value());
}

TEST(LinkRule, SchemesThatOpen) {
  struct {
    const char* url;
    bool opens;
  } cases[] = {
      {"https://example.test/a?b=c", true},
      {"http://127.0.0.1:8000/", true},
      {"HTTPS://example.test/", true},
      {"mailto:a@example.test", true},
      {"tel:+81-3-0000-0000", true},
      {"http:example.test", false},
      {"https://", false},
      {"tel:", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.test/", false},
      {"https://exa mple.test/", false},
      {"https://example.test/\n", false},
      {"example.test", false},
      {"", false},
  };
  // Only http and https links with a host, and mailto and tel with something after the colon,
  // open, with the scheme in any case; whitespace, a newline, a missing host and every other
  // scheme are refused.
  for (const auto& c : cases) EXPECT_EQ(check_link(c.url, "opener").ok(), c.opens) << c.url;
  // The refusal text names the caller passed as the second argument, so one rule serves both
  // shell.open and opener.open.
  EXPECT_NE(check_link("file:///x", "shell").error_text().find("shell.open not allowed"),
            std::string::npos);
  EXPECT_NE(check_link("file:///x", "opener").error_text().find("opener.open not allowed"),
            std::string::npos);
}

TEST(ScriptedDialogs, AnswersInOrderThenCancelled) {
  TempDir dir;
  fs::path answers = dir.path() / "answers.json";
  fs::path log = dir.path() / "log.jsonl";
  // Answers are queued per dialog kind, and each call takes the next answer of its own kind
  // regardless of the other kinds.
  std::ofstream(answers) << R"({"open": ["/a.py", ["/b", "/c"]], "message": [true]})";
  ScriptedDialogs d(answers, log);
  EXPECT_EQ(d.answer("open", {{"title", "t"}}), "/a.py");
  EXPECT_EQ(d.answer("message", json::object()), true);
  EXPECT_EQ(d.answer("open", json::object()), json::array({"/b", "/c"}));
  // Once a kind's answers are used up, open answers null and message answers false.
  EXPECT_EQ(d.answer("open", json::object()), nullptr) << "none left: cancelled";
  EXPECT_EQ(d.answer("message", json::object()), false);
  EXPECT_EQ(d.answer("save", json::object()), nullptr) << "a kind without answers";

  // The ofstream truncates the file, and a rewritten file resets the queues, so answers start
  // again from the new content.
  std::ofstream(answers) << R"({"open": ["/again"]})";
  EXPECT_EQ(d.answer("open", json::object()), "/again") << "a rewritten file starts over";
  std::ofstream(answers) << "{not json";
  // An answers file that is not valid JSON yields the cancelled answer rather than an error.
  EXPECT_EQ(d.answer("open", json::object()), nullptr);

  std::ifstream in(log);
  std::string first;
  std::getline(in, first);
  // Each request is logged as one JSON line holding kind and args, in call order.
  EXPECT_EQ(json::parse(first), (json{{"kind", "open"}, {"args", {{"title", "t"}}}}));
}

}  // namespace
}  // namespace vermole::shell
