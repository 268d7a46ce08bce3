#pragma once
// How a run's output bytes become the text of its events, and how the stdin path quotes the
// lines it logs.
#include <string>
#include <string_view>
#include <vector>

namespace vermole::python {

// The most bytes one output event holds.
inline constexpr size_t kMaxEventBytes = 64 * 1024;

// Decodes one pipe's chunks as UTF-8. A character cut at the end of a chunk waits for the
// next one; what is ill-formed becomes U+FFFD.
class Utf8Stream {
 public:
  std::string push(std::string_view bytes);
  // What is still held (an unfinished character), as U+FFFD; empty when nothing is.
  std::string finish();

 private:
  std::string carry_;
};

// The length of the unfinished character at the end of `bytes`: a lead byte and the
// continuation bytes it still needs some of, at most 3 bytes; 0 when the text ends whole or
// the tail could never become a character.
size_t unfinished_tail(std::string_view bytes);

// Splits UTF-8 text into pieces of at most `limit` bytes, only between characters.
std::vector<std::string> split_text(const std::string& text, size_t limit = kMaxEventBytes);

// A text between double quotes with quotes, backslashes and control characters escaped, as
// a debug listing shows it.
std::string debug_quoted(std::string_view text);

}  // namespace vermole::python
