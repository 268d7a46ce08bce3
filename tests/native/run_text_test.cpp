// How output bytes become event text: characters cut between chunks, ill-formed bytes, the
// event size limit, and the quoting of the stdin path's log lines.
#include "python/run_text.h"

#include <gtest/gtest.h>

#include "core/text.h"

namespace vermole::python {
namespace {

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(RunText, ACharacterCutAtAnyOffsetArrivesWhole) {
  for (std::string ch : {"é", "あ", "😀"}) {
    const std::string text = "a" + ch + "b";
    for (size_t cut = 0; cut <= text.size(); ++cut) {
      Utf8Stream stream;
      std::string first = stream.push(std::string_view(text).substr(0, cut));
      std::string second = stream.push(std::string_view(text).substr(cut));
      EXPECT_TRUE(is_valid_utf8(first)) << ch << " cut at " << cut;
      EXPECT_EQ(first + second + stream.finish(), text) << ch << " cut at " << cut;
    }
  }
}

TEST(RunText, ACharacterCutIntoThreeChunksArrivesWhole) {
  Utf8Stream stream;
  std::string got = stream.push("x\xF0\x9F");
  got += stream.push("\x98");
  got += stream.push("\x80y");
  EXPECT_EQ(got + stream.finish(), "x😀y");
}

TEST(RunText, IllFormedBytesBecomeReplacementCharacters) {
  struct {
    std::vector<std::string> chunks;
    std::string expected;
  } cases[] = {
      {{"a\xFF"
        "b"},
       "a" + kReplacement + "b"},
      // A cut character that the next chunk does not finish.
      {{"a\xE3\x81", "b"}, "a" + kReplacement + "b"},
      // Left unfinished at the end of the output: flushed as one replacement.
      {{"a\xE3\x81"}, "a" + kReplacement},
      // A lone continuation byte is never held back.
      {{"a\x81"}, "a" + kReplacement},
      // A lead byte whose next byte is out of its range cannot become a character.
      {{"\xE0\x80"}, kReplacement + kReplacement},
  };
  for (auto& c : cases) {
    Utf8Stream stream;
    std::string got;
    for (auto& chunk : c.chunks) got += stream.push(chunk);
    got += stream.finish();
    EXPECT_EQ(got, c.expected) << c.chunks.front();
  }
}

TEST(RunText, UnfinishedTail) {
  struct {
    std::string bytes;
    size_t tail;
  } cases[] = {
      {"", 0},         {"abc", 0},          {"a\xC3", 1},        {"a\xC3\xA9", 0},
      {"\xE3\x81", 2}, {"\xE3\x81\x82", 0}, {"\xF0\x9F\x98", 3}, {"\xF0\x9F\x98\x80", 0},
      {"\xED\xA0", 0}, {"\xF5", 0},         {"\x80\x80\x80", 0},
  };
  for (auto& c : cases) EXPECT_EQ(unfinished_tail(c.bytes), c.tail) << c.bytes.size();
}

TEST(RunText, SplitsAtCharacterBoundariesWithinTheLimit) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += i % 3 == 0 ? "あ" : (i % 3 == 1 ? "😀" : "x");
  for (size_t limit : {size_t{4}, size_t{5}, size_t{4096}}) {
    std::string joined;
    for (const std::string& piece : split_text(text, limit)) {
      EXPECT_LE(piece.size(), limit);
      EXPECT_TRUE(is_valid_utf8(piece));
      joined += piece;
    }
    EXPECT_EQ(joined, text) << limit;
  }
  EXPECT_TRUE(split_text("").empty());
}

TEST(RunText, DebugQuoting) {
  struct {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"abc\n", R"("abc\n")"},
      {"", R"("")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"tab\there\r", R"("tab\there\r")"},
      {std::string("a\0b", 3), R"("a\0b")"},
      {"\x1b[31m", R"("\u{1b}[31m")"},
      {"日本語", "\"日本語\""},
  };
  for (auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted);
}

}  // namespace
}  // namespace vermole::python
