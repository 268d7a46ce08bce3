/*
 * Exercises search_files and is_searched_file on folders built in a temporary directory. It covers
 * which file endings are read, how a query matches lines without regard to case, the per-file cap
 * on listed lines while every hit is still counted, the depth limit, the skipping of files that
 * are not UTF-8, the trimming of very long lines around their first hit, and the error text for a
 * missing root. The helper write creates files along with their parent folders. The helper found
 * flattens each answer into "relative path:line:text" strings, so a whole result is checked in one
 * comparison.
 */
#include "files/search_files.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace vermole::files {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Creates any missing parent folders first, so callers can name files several levels down; binary
// mode keeps "\r\n" and every other byte exactly as given.
void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Each hit as "relative path:line:text".
std::vector<std::string> found(const fs::path& root, const std::string& query) {
  auto answer = search_files(root.string(), query);
  EXPECT_TRUE(answer) << answer.error_text();
  std::vector<std::string> out;
  // A failed search has already recorded a test failure above and yields an empty list, so the
  // caller's comparison fails too instead of reading a missing value.
  if (!answer) return out;
  for (const SearchFile& f : *answer) {
    // Checks that every counted hit is also listed, so this helper only suits searches that stay
    // under the per-file listing cap; the capping test reads the answer directly for that reason.
    EXPECT_EQ(f.count, f.lines.size());
    for (const SearchLine& l : f.lines) {
      // Paths are made relative to the root so the expected strings do not depend on the temporary
      // folder's name.
      out.push_back(fs::relative(f.path, root).string() + ":" + std::to_string(l.line) + ":" +
                    l.text);
    }
  }
  return out;
}

TEST(SearchFiles, SearchedEndingsInAnyCase) {
  struct Case {
    const char* name;
    bool searched;
  };
  // Only the final extension counts, compared without regard to case: "py" alone has no extension,
  // and .pyw, .csv and .pyc are outside the set.
  for (const Case& c : std::vector<Case>{{"a.py", true},
                                         {"B.PY", true},
                                         {"c.Js", true},
                                         {"d.txt", true},
                                         {"e.json", true},
                                         {"f.md", true},
                                         {"g.HTML", true},
                                         {"h.css", true},
                                         {"i.pyw", false},
                                         {"j.csv", false},
                                         {"py", false},
                                         {"k.pyc", false}}) {
    EXPECT_EQ(is_searched_file(c.name), c.searched) << c.name;
  }
}

TEST(SearchFiles, LiteralCaseFreeLinesInListingOrder) {
  TempDir tmp;
  const fs::path& w = tmp.path();
  // The "\r\n" ending shows that only "\n" splits lines: the carriage return and the surrounding
  // spaces stay in the listed text, and the bare "print" line lacks "(" so it does not match.
  write(w / "b.py", "x = 1\nprint(x)\n  PRINT(y)  \r\nprint\n");
  write(w / "A.PY", "Print(a); print(b)\n");
  // c.pyw and d.csv contain the query but have endings that are not searched, so neither appears
  // in any result.
  write(w / "c.pyw", "print(z)\n");
  write(w / "d.csv", "print(z)\n");
  write(w / "lib" / "deep" / "m.md", "no\n\nlast print(");
  write(w / "e.html", "<script>print(1)</script>");
  // .hidden/h.py holds a hit yet is missing from the expected list, so a folder whose name starts
  // with a dot is passed over.
  write(w / ".hidden" / "h.py", "print(h)\n");
  // Non-ASCII text is lowered by the full Unicode mapping, line by line.
  write(w / "jp.txt", "名前\nÄPRINT(ü)\n");
  // The subfolder's hit comes first, then the files by name, so folders are listed before files;
  // line numbers start at 1, the last line of m.md counts without a trailing newline, and A.PY's
  // line is listed once although it holds two hits.
  EXPECT_EQ(found(w, "Print("), (std::vector<std::string>{
                                    "lib/deep/m.md:3:last print(",
                                    "A.PY:1:Print(a); print(b)",
                                    "b.py:2:print(x)",
                                    "b.py:3:  PRINT(y)  \r",
                                    "e.html:1:<script>print(1)</script>",
                                    "jp.txt:2:ÄPRINT(ü)",
                                }));
  // A lowercase query matches the uppercase Ä in the file, showing that case folding covers
  // non-ASCII letters as well.
  EXPECT_EQ(found(w, "äprint"), (std::vector<std::string>{"jp.txt:2:ÄPRINT(ü)"}));
  EXPECT_EQ(found(w, "名前"), (std::vector<std::string>{"jp.txt:1:名前"}));
  EXPECT_TRUE(found(w, "nothing here").empty());
  // A query with a line break matches no line.
  EXPECT_TRUE(found(w, "x = 1\nprint").empty());
}

TEST(SearchFiles, CountsEveryLineButListsAtMostTheLimit) {
  TempDir tmp;
  std::string text;
  for (int i = 0; i < 250; ++i) text += "hit " + std::to_string(i) + "\n";
  write(tmp.path() / "many.txt", text);
  auto answer = search_files(tmp.path().string(), "HIT");
  ASSERT_TRUE(answer) << answer.error_text();
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_EQ((*answer)[0].count, 250u);
  ASSERT_EQ((*answer)[0].lines.size(), kSearchLinesPerFile);
  EXPECT_EQ((*answer)[0].lines.back().line, 100u);
  EXPECT_EQ((*answer)[0].lines.back().text, "hit 99");
}

TEST(SearchFiles, SkipsFilesThatAreNotUtf8AndFoldersTooDeep) {
  TempDir tmp;
  const fs::path& w = tmp.path();
  // The bytes 0xFF 0xFE make bad.py ill-formed UTF-8, so the whole file is skipped even though its
  // line starts with the query.
  write(w / "bad.py", std::string("needle \xff\xfe\n"));
  write(w / "good.py", "needle\n");
  fs::path deep = w;
  // Builds d, d/d and so on down kSearchDepth levels, each with its own x.py, so exactly the last
  // one lies past the depth limit.
  for (int i = 0; i < kSearchDepth; ++i) {
    deep /= "d";
    write(deep / "x.py", "needle\n");
  }
  std::vector<std::string> hits = found(w, "needle");
  // Depth first, folders before files: x.py from kSearchDepth - 1 levels down up to the
  // first, then good.py; the deepest folder is not read.
  std::string deepest;
  // With a kSearchDepth of 4, for example, the hits would be d/d/d/x.py, d/d/x.py, d/x.py and
  // good.py, and d/d/d/d/x.py would be left out.
  for (int i = 1; i < kSearchDepth; ++i) deepest += "d/";
  ASSERT_EQ(hits.size(), static_cast<size_t>(kSearchDepth));
  EXPECT_EQ(hits.front(), deepest + "x.py:1:needle");
  EXPECT_EQ(hits[kSearchDepth - 2], "d/x.py:1:needle");
  EXPECT_EQ(hits.back(), "good.py:1:needle");
}

TEST(SearchFiles, ALongLineIsCutAroundItsFirstHit) {
  TempDir tmp;
  const fs::path& w = tmp.path();
  // A 5 MB one-line file whose first hit lies a megabyte in, followed by 650,000 more.
  std::string filler;
  for (int i = 0; i < 125000; ++i) filler += "abcdefgh";
  std::string hits;
  for (int i = 0; i < 650000; ++i) hits += " needle";
  write(w / "one-line.json", filler + "NEEDLE" + hits);
  // Non-ASCII text is cut by characters, never inside one.
  std::string kana;
  for (int i = 0; i < 1000; ++i) kana += "あ";
  write(w / "kana.txt", kana + "ÄPRINT(ü)" + kana + "\nshort äprint line\n");
  write(w / "start.md", "needle" + filler + "\n");

  auto answer = search_files(w.string(), "needle");
  ASSERT_TRUE(answer) << answer.error_text();
  std::vector<std::string> texts;
  for (const SearchFile& f : *answer) {
    for (const SearchLine& l : f.lines) texts.push_back(f.name + ":" + l.text);
  }
  const std::string ellipsis = "…";
  // The kept window is kSearchLineChars characters long: kSearchBefore characters before the first
  // hit, the 6-character hit in its original case, then the rest. An ellipsis marks each side that
  // was cut, so start.md, whose hit is at column 0, gets no leading one; kana.txt holds no
  // "needle" and is absent.
  EXPECT_EQ(texts,
            (std::vector<std::string>{
                "one-line.json:" + ellipsis + filler.substr(filler.size() - kSearchBefore) +
                    "NEEDLE" + hits.substr(0, kSearchLineChars - kSearchBefore - 6) + ellipsis,
                "start.md:needle" + filler.substr(0, kSearchLineChars - 6) + ellipsis,
            }));

  answer = search_files(w.string(), "äprint");
  ASSERT_TRUE(answer) << answer.error_text();
  ASSERT_EQ(answer->size(), 1u);
  const auto& lines = (*answer)[0].lines;
  ASSERT_EQ(lines.size(), 2u);
  std::string before, after;
  for (size_t i = 0; i < kSearchBefore; ++i) before += "あ";
  // ÄPRINT(ü) is 9 characters, so the trailing part holds kSearchLineChars - kSearchBefore - 9
  // kana; the counts are in characters even though each あ takes three bytes.
  for (size_t i = 0; i < kSearchLineChars - kSearchBefore - 9; ++i) after += "あ";
  EXPECT_EQ(lines[0].text, ellipsis + before + "ÄPRINT(ü)" + after + ellipsis);
  EXPECT_EQ(lines[1].text, "short äprint line");
}

TEST(SearchFiles, AMissingFolderFailsWithTheSystemText) {
  TempDir tmp;
  auto answer = search_files((tmp.path() / "gone").string(), "ab");
  ASSERT_FALSE(answer);
  // Error 2 is ENOENT; the failure text carries the system message with its error number in this
  // form.
  EXPECT_NE(answer.error_text().find("(os error 2)"), std::string::npos) << answer.error_text();
}

}  // namespace
}  // namespace vermole::files
