#include "python/run_text.h"

#include <cstdio>

#include "core/text.h"

namespace vermole::python {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the sequence a lead byte starts, or 0 for a byte that starts none.
size_t sequence_length(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return 2;
  if (c >= 0xE0 && c <= 0xEF) return 3;
  if (c >= 0xF0 && c <= 0xF4) return 4;
  return 0;
}

// The range the byte after lead `c` must fall in (the rest are 0x80 to 0xBF).
bool second_byte_fits(unsigned char c, unsigned char b) {
  unsigned char lo = 0x80, hi = 0xBF;
  if (c == 0xE0) lo = 0xA0;
  if (c == 0xED) hi = 0x9F;
  if (c == 0xF0) lo = 0x90;
  if (c == 0xF4) hi = 0x8F;
  return b >= lo && b <= hi;
}

}  // namespace

size_t unfinished_tail(std::string_view bytes) {
  size_t n = bytes.size();
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto lead = static_cast<unsigned char>(bytes[n - back]);
    if (is_continuation(lead)) continue;
    size_t need = sequence_length(lead);
    if (need <= back) return 0;  // ASCII, a byte that starts nothing, or a whole sequence
    for (size_t k = 1; k < back; ++k) {
      auto b = static_cast<unsigned char>(bytes[n - back + k]);
      if (k == 1 ? !second_byte_fits(lead, b) : !is_continuation(b)) return 0;
    }
    return back;
  }
  return 0;
}

std::string Utf8Stream::push(std::string_view bytes) {
  carry_.append(bytes);
  size_t keep = unfinished_tail(carry_);
  std::string text = lossy_utf8(std::string_view(carry_).substr(0, carry_.size() - keep));
  carry_.erase(0, carry_.size() - keep);
  return text;
}

std::string Utf8Stream::finish() {
  std::string text = lossy_utf8(carry_);
  carry_.clear();
  return text;
}

std::vector<std::string> split_text(const std::string& text, size_t limit) {
  std::vector<std::string> pieces;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start + limit;
    if (end >= text.size()) {
      end = text.size();
    } else {
      while (end > start && is_continuation(static_cast<unsigned char>(text[end]))) --end;
      if (end == start) end = start + limit;  // not UTF-8 at all; cut where the limit says
    }
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace vermole::python
