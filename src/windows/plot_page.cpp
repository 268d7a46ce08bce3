/*
 * Builds self-contained HTML pages for plot windows as plain strings and wraps them in data:
 * addresses. A PNG's bytes give the window size through png_size and the page content through
 * base64 and image_page. An HTML file instead goes through replace_body, which sets its
 * background. Either page then goes through page_address, which percent-encodes it. The functions
 * share no state.
 */
#include "windows/plot_page.h"

#include <glib.h>

namespace vermole::windows {

namespace {

uint32_t big_endian_u32(std::string_view b, size_t at) {
  auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i]));
  };
  // Reads four bytes with the most significant first; e.g. 00 00 03 20 gives 800. The caller must
  // ensure that at + 3 lies inside b.
  return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

}  // namespace

ImageSize png_size(std::string_view bytes) {
  static constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // The width and height fields of the header chunk; its type plays no part.
  if (bytes.size() < 24 || bytes.substr(0, 8) != kSignature) return {800, 600};
  return {big_endian_u32(bytes, 16), big_endian_u32(bytes, 20)};
}

std::string plot_background(std::string_view theme) {
  if (theme == "dark") return "#1e1e1e";
  if (theme == "light") return "#ffffff";
  if (theme == "choco") return "#1f1a14";
  if (theme == "vermole") return "#fdf8f3";
  // Any other name falls through to this default, including case variants such as "Dark" and the
  // empty name.
  return "#2d2d2d";
}

std::string base64(std::string_view bytes) {
  // GLib returns a newly allocated string that must be released with g_free, so it is copied into
  // std::string before being freed.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text(encoded);
  g_free(encoded);
  return text;
}

std::string image_page(std::string_view png_base64, std::string_view background) {
  std::string bg(background);
  std::string page;
  // The 1024 extra bytes leave room for the fixed markup and a short background, so the appends
  // usually need no reallocation.
  page.reserve(png_base64.size() + 1024);
  page += "\n<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<style>\n";
  page += "* { margin: 0; padding: 0; box-sizing: border-box; }\n";
  // The background goes into the CSS unescaped, so it must be a plain colour value such as
  // plot_background returns.
  page += "html, body { width: 100%; height: 100%; overflow: hidden; background: " + bg + "; }\n";
  page += "body { display: flex; justify-content: center; align-items: center; }\n";
  page +=
      "img { max-width: 100%; max-height: 100%; width: auto; height: auto; "
      "object-fit: contain; }\n";
  page += "</style>\n</head>\n<body>\n<img src=\"data:image/png;base64,";
  page += png_base64;
  page += "\" alt=\"Plot\">\n</body>\n</html>\n";
  return page;
}

std::string replace_body(std::string_view html, std::string_view background) {
  static constexpr std::string_view kBody = "<body>";
  // Only the exact lowercase "<body>" matches; "<BODY>" or a body tag with attributes stays as it
  // is.
  std::string tag = "<body style=\"background-color: " + std::string(background) +
                    "; margin: 0; padding: 10px;\">";
  std::string out;
  out.reserve(html.size() + 64);
  size_t from = 0;
  // The search resumes after the matched tag, so each occurrence is replaced once; e.g. "a<body>b"
  // becomes "a", then the tag, then "b".
  for (size_t at; (at = html.find(kBody, from)) != std::string_view::npos;
       from = at + kBody.size()) {
    out.append(html.substr(from, at - from));
    out += tag;
  }
  // Appends the text after the last match, or the whole input when there was no match.
  out.append(html.substr(from));
  return out;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (char ch : text) {
    // The cast to unsigned char keeps bytes above 127 from indexing kHex with a negative value.
    auto c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += ch;
    } else {
      out += '%';
      // The high nibble comes first, then the low one; e.g. a space (0x20) becomes "%20".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string page_address(std::string_view page) {
  // The whole page is encoded, so characters such as '#' or '%' in the markup cannot end or
  // corrupt the address.
  return "data:text/html;charset=utf-8," + percent_encode(page);
}

}  // namespace vermole::windows
