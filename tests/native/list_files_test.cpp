/*
 * Tests list_files and list_tree on folders built in temporary directories. make creates each case
 * from Item entries, and names turns a listing into text with folders marked by a trailing slash.
 * The tests check sort order, the JSON each result dumps to, path joining, bytes that are not
 * UTF-8, and system error text. The link cases fix when a link counts as a folder, which the
 * whole-depth walk relies on to end. The tree test checks where list_tree stops descending and
 * that a later call on that folder carries on.
 */
#include "files/list_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Writes one byte so the file exists and is not empty; the stream is a temporary, so it is closed
// by the end of the statement.
void touch(const fs::path& p) { std::ofstream(p) << "x"; }

// An entry to make: a file, a folder (name ends in "/"), or a link (`link_to` set).
struct Item {
  std::string name;
  std::string link_to = {};
};

// Items are made in order and relative to dir, so a name may step out with "../". A link target is
// resolved from the link's own folder, and a link is made even when its target is missing, which
// gives the dangling case.
void make(const fs::path& dir, const std::vector<Item>& items) {
  for (const Item& item : items) {
    if (!item.link_to.empty()) {
      fs::create_directory_symlink(item.link_to, dir / item.name);
    } else if (item.name.back() == '/') {
      fs::create_directories(dir / item.name);
    } else {
      // Parent folders come first, so "a/main.py" works whether or not "a/" was listed before it.
      fs::create_directories((dir / item.name).parent_path());
      touch(dir / item.name);
    }
  }
}

std::vector<std::string> names(const std::vector<FileInfo>& list) {
  std::vector<std::string> out;
  for (const auto& f : list) out.push_back(f.name + (f.is_dir ? "/" : ""));
  return out;
}

struct OrderCase {
  const char* what;
  std::vector<Item> items;
  std::vector<std::string> expected;  // folders marked with a trailing "/"
};

class ListOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ListOrder, FoldersFirstThenLowerCasedNames) {
  TempDir tmp;
  make(tmp.path(), GetParam().items);
  auto listed = list_files(tmp.path().string());
  ASSERT_TRUE(listed) << listed.error_text();
  EXPECT_EQ(names(*listed), GetParam().expected);
}

// In the first case the dot entries vanish and folders lead. "_init.py" precedes "A.py" because
// names are compared lower-cased: '_' is 0x5F, above 'A' at 0x41 but below 'a' at 0x61. In the
// prefix case "a.py" precedes "ab.py" since '.' is 0x2E, below 'b'.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListOrder,
    ::testing::Values(
        OrderCase{"dot names skipped, underscore before letters",
                  {{"b.py"}, {"A.py"}, {"lib/"}, {".env"}, {"Zeta/"}, {"_init.py"}, {".venv/"}},
                  {"lib/", "Zeta/", "_init.py", "A.py", "b.py"}},
        OrderCase{"code-point order puts kana after latin",
                  {{"データ.py"}, {"z.py"}},
                  {"z.py", "データ.py"}},
        OrderCase{"a prefix sorts first", {{"ab.py"}, {"a.py"}, {"a/"}}, {"a/", "a.py", "ab.py"}},
        // The full mapping lower-cases U+0130 to "i" + U+0307; the simple one gives "i" and
        // would put İa.py first.
        OrderCase{"full lower-case mapping", {{"İa.py"}, {"ib.py"}}, {"ib.py", "İa.py"}},
        OrderCase{"locale-free: I is i", {{"j.py"}, {"I.py"}, {"h.py"}}, {"h.py", "I.py", "j.py"}},
        OrderCase{"empty folder", {}, {}}));

// Names that lower-case to the same text keep the directory iterator's order, so the sort is
// stable; only relative positions are compared, since that order differs between file systems.
TEST(ListFiles, NamesEqualButForCaseKeepTheSystemsOrder) {
  TempDir tmp;
  make(tmp.path(), {{"a.py"}, {"A.py"}, {"B.py"}, {"b.py"}});
  std::vector<std::string> system_order;
  for (const auto& e : fs::directory_iterator(tmp.path()))
    system_order.push_back(e.path().filename());
  auto listed = list_files(tmp.path().string());
  ASSERT_TRUE(listed);
  auto got = names(*listed);
  ASSERT_EQ(got.size(), 4u);
  auto position = [&](const std::vector<std::string>& v, const std::string& n) {
    return std::find(v.begin(), v.end(), n) - v.begin();
  };
  for (auto [x, y] : {std::pair{"a.py", "A.py"}, std::pair{"b.py", "B.py"}}) {
    EXPECT_EQ(position(got, x) < position(got, y),
              position(system_order, x) < position(system_order, y))
        << x << " and " << y;
  }
  EXPECT_LT(position(got, "A.py"), position(got, "B.py"));
  EXPECT_LT(position(got, "a.py"), position(got, "b.py"));
}

// Each entry dumps as name, path, is_dir in that order, with path being the listed folder, one
// slash, then the name; the quote and backslash are escaped in both.
TEST(ListFiles, JsonIsCompactInKeyOrderAndEscaped) {
  TempDir tmp;
  touch(tmp.path() / "q\"b\\s.py");
  fs::create_directory(tmp.path() / "pkg");
  auto listed = list_files(tmp.path().string());
  ASSERT_TRUE(listed);
  const std::string dir = tmp.path().string();
  EXPECT_EQ(nlohmann::ordered_json(*listed).dump(),
            R"([{"name":"pkg","path":")" + dir + R"(/pkg","is_dir":true},)" +
                R"({"name":"q\"b\\s.py","path":")" + dir + R"(/q\"b\\s.py","is_dir":false}])");

  TempDir empty;
  auto none = list_files(empty.path().string());
  ASSERT_TRUE(none);
  EXPECT_EQ(nlohmann::ordered_json(*none).dump(), "[]");
}

TEST(ListFiles, PathJoinsWithOneSlash) {
  TempDir tmp;
  touch(tmp.path() / "x.py");
  for (std::string given : {tmp.path().string(), tmp.path().string() + "/"}) {
    auto listed = list_files(given);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].path, tmp.path().string() + "/x.py") << given;
  }
}

TEST(ListFiles, NameThatIsNotUtf8GetsReplacementCharacter) {
  TempDir tmp;
  // Byte 0xFF never occurs in UTF-8, so it becomes U+FFFD, encoded EF BF BD, in the name and the
  // path alike.
  touch(tmp.path() / "a\xff.py");
  auto listed = list_files(tmp.path().string());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "a\xEF\xBF\xBD.py");
  EXPECT_EQ((*listed)[0].path, tmp.path().string() + "/a\xEF\xBF\xBD.py");
}

// The text is the system message followed by "(os error N)"; 20 and 2 are the Linux values of
// ENOTDIR and ENOENT.
TEST(ListFiles, FailuresGiveTheSystemErrorText) {
  TempDir tmp;
  touch(tmp.path() / "file.py");
  struct {
    fs::path path;
    const char* text;
  } cases[] = {
      {tmp.path() / "file.py", "Not a directory (os error 20)"},
      {tmp.path() / "missing", "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    auto listed = list_files(c.path.string());
    ASSERT_FALSE(listed) << c.path;
    EXPECT_EQ(listed.error_text(), c.text);
  }
}

struct LinkCase {
  const char* what;
  std::vector<Item> items;  // made in the folder "top/here"
  const char* list;         // the folder listed, below "top"
  const char* entry;
  bool is_dir;
};

class ListLinks : public ::testing::TestWithParam<LinkCase> {};

// A link to a folder counts as one unless it leads to the listed folder or to a folder along the
// path as given; the root, the parent and "." all give false, as does a missing target.
TEST_P(ListLinks, IsDirFollowsLinksButNotBackUp) {
  TempDir tmp;
  const fs::path top = tmp.path() / "top";
  fs::create_directories(top / "here");
  fs::create_directories(top / "other" / "deep");
  make(top / "here", GetParam().items);
  auto listed = list_files((top / GetParam().list).string());
  ASSERT_TRUE(listed) << listed.error_text();
  auto it = std::find_if(listed->begin(), listed->end(),
                         [](const FileInfo& f) { return f.name == GetParam().entry; });
  ASSERT_NE(it, listed->end()) << GetParam().entry;
  EXPECT_EQ(it->is_dir, GetParam().is_dir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ListLinks,
    ::testing::Values(
        LinkCase{"link to a folder elsewhere", {{"lib", "../other"}}, "here", "lib", true},
        LinkCase{"dangling link", {{"gone", "../nothing"}}, "here", "gone", false},
        LinkCase{"link to the parent", {{"up", ".."}}, "here", "up", false},
        LinkCase{"link to itself", {{"self", "."}}, "here", "self", false},
        LinkCase{"link to the file system root", {{"root", "/"}}, "here", "root", false},
        // Reached through "lib", "back" leads to a folder on the way here, though not to one
        // above where it sits.
        LinkCase{"link back to a folder on the way",
                 {{"lib", "../other"}, {"../other/deep/back", "../../here"}},
                 "here/lib/deep",
                 "back",
                 false},
        LinkCase{"the same link reached directly",
                 {{"../other/deep/back", "../../here"}},
                 "other/deep",
                 "back",
                 true}));

// The explorer loads the whole depth by listing every folder it is given; with links that lead
// back, that must still end.
TEST(ListFiles, WholeDepthDescentEndsDespiteLinkLoops) {
  TempDir tmp;
  const fs::path work = tmp.path() / "work";
  // a/up and up2 both lead to work, which lies on every listed path, so neither is followed;
  // a/to_c and c/to_a are followed only when they do not lead back along the path.
  make(work, {{"a/"},
              {"c/"},
              {"a/main.py"},
              {"a/up", ".."},
              {"up2", "../work"},
              // Two siblings pointing at each other.
              {"a/to_c", "../c"},
              {"c/to_a", "../a"}});
  std::vector<std::string> seen;
  std::function<void(const std::string&)> walk = [&](const std::string& folder) {
    // A fatal assertion returns only from this call of walk, but every later call fails the same
    // check at once, so a loop ends in a failure rather than a hang.
    ASSERT_LT(seen.size(), 100u) << "descent does not end";
    auto listed = list_files(folder);
    ASSERT_TRUE(listed) << folder << ": " << listed.error_text();
    for (const auto& f : *listed) {
      // Paths are the listed path joined with the name, never resolved, so cutting the prefix
      // leaves routes such as /a/to_c/to_a.
      seen.push_back(f.path.substr(work.string().size()));
      if (f.is_dir) walk(f.path);
    }
  };
  walk(work.string());
  std::sort(seen.begin(), seen.end());
  // /a/to_c/to_a has no entries below it because it leads to a, which lies on work/a/to_c; reached
  // as /c/to_a, a is listed, and there to_c and up lead back, so neither is followed.
  EXPECT_EQ(seen, (std::vector<std::string>{"/a", "/a/main.py", "/a/to_c", "/a/to_c/to_a", "/a/up",
                                            "/c", "/c/to_a", "/c/to_a/main.py", "/c/to_a/to_c",
                                            "/c/to_a/up", "/up2"}));
}

TEST(ListTree, TheWholeTreeInListingOrderWithDeepFoldersLeftForLater) {
  TempDir tmp;
  make(tmp.path(), {{"b.py"}, {"lib/util.py"}, {".env"}, {"A.py"}});
  fs::path deep = tmp.path();
  for (int i = 0; i < kTreeDepth + 2; ++i) deep /= "d";
  fs::create_directories(deep);
  touch(deep / "bottom.py");
  auto tree = list_tree(tmp.path().string());
  ASSERT_TRUE(tree) << tree.error_text();
  const std::string root = tmp.path().string();
  // Files carry only name and path, while a folder adds children; lib sits at index 1 because the
  // folder d comes first.
  EXPECT_EQ((*tree)[1].dump(),
            nlohmann::ordered_json(
                {{"name", "lib"},
                 {"path", root + "/lib"},
                 {"children", {{{"name", "util.py"}, {"path", root + "/lib/util.py"}}}}})
                .dump());
  std::vector<std::string> top;
  for (const auto& node : *tree) top.push_back(node["name"].get<std::string>());
  EXPECT_EQ(top, (std::vector<std::string>{"d", "lib", "A.py", "b.py"}));
  // Folders down to kTreeDepth - 1 levels below hold their folder; the next one is marked as
  // not listed (never as an empty folder), and a listing of it goes on from there.
  int levels = 0;
  const nlohmann::ordered_json* node = &(*tree)[0];
  // With K for kTreeDepth, the chain is d1 to d(K+2). The loop passes d1 to d(K-1), each holding
  // the next, and stops at dK, whose children are empty.
  for (; !(*node)["children"].empty(); node = &(*node)["children"][0]) {
    EXPECT_FALSE(node->contains("unlisted"));
    ++levels;
  }
  EXPECT_EQ(levels, kTreeDepth - 1);
  EXPECT_EQ(node->value("unlisted", false), true) << node->dump();
  // Listing dK afresh gives d(K+1) holding d(K+2) holding bottom.py, so the loop below counts two
  // levels and stops on the file.
  auto rest = list_tree((*node)["path"].get<std::string>());
  ASSERT_TRUE(rest) << rest.error_text();
  int more = 0;
  const nlohmann::ordered_json* below = &(*rest)[0];
  for (; below->contains("children"); below = &(*below)["children"][0]) ++more;
  EXPECT_EQ(more, 2);
  EXPECT_EQ((*below)["path"].get<std::string>(), (deep / "bottom.py").string());

  // A missing root fails instead of giving an empty tree; only the errno part of the text is
  // checked.
  auto gone = list_tree(root + "/gone");
  ASSERT_FALSE(gone);
  EXPECT_NE(gone.error_text().find("(os error 2)"), std::string::npos) << gone.error_text();
}

}  // namespace
}  // namespace vermole::files
