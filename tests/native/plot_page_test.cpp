// The plot pages built as text: the PNG header's size, the theme's background, the image page,
// the body replacement and the data: address.
#include "windows/plot_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace vermole::windows {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VERMOLE_TEST_PLOT_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string u32(uint32_t v) {
  return {char(v >> 24), char(v >> 16 & 0xff), char(v >> 8 & 0xff), char(v & 0xff)};
}

// The signature, a chunk length and type, then width and height: the 24 bytes the size needs.
std::string png_header(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + u32(13) + "IHDR" + u32(w) + u32(h);
}

TEST(PlotPage, PngSizeFromTheHeaderElse800By600) {
  const std::string signature("\x89PNG\r\n\x1a\n", 8);
  struct Case {
    const char* what;
    std::string bytes;
    ImageSize size;
  } cases[] = {
      {"640 x 480", png_header(640, 480) + std::string(40, '\0'), {640, 480}},
      {"exactly 24 bytes", png_header(3, 7), {3, 7}},
      {"23 bytes with the signature", png_header(640, 480).substr(0, 23), {800, 600}},
      {"largest fields", png_header(4294967295u, 4294967295u), {4294967295u, 4294967295u}},
      {"chunk type ignored", signature + u32(13) + "JUNK" + u32(10) + u32(20), {10, 20}},
      {"JPEG",
       std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                   "\x00\x00\x00\x00",
                   24),
       {800, 600}},
      {"empty", "", {800, 600}},
      {"signature with one byte wrong",
       "\x89PNG\r\n\x1a\x0b" + png_header(5, 5).substr(8),
       {800, 600}},
  };
  for (const auto& c : cases) EXPECT_EQ(png_size(c.bytes), c.size) << c.what;
}

TEST(PlotPage, BackgroundByExactThemeName) {
  std::pair<const char*, const char*> cases[] = {
      {"dark", "#1e1e1e"}, {"light", "#ffffff"}, {"choco", "#1f1a14"}, {"vermole", "#fdf8f3"},
      {"Dark", "#2d2d2d"}, {"", "#2d2d2d"},      {"dark ", "#2d2d2d"},
  };
  for (auto [theme, bg] : cases) EXPECT_EQ(plot_background(theme), bg) << '"' << theme << '"';
}

TEST(PlotPage, Base64HasPaddingAndNoLineBreaks) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64("a"), "YQ==");
  std::string long_text = base64(std::string(300, 'x'));
  EXPECT_EQ(long_text.size(), 400u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

TEST(PlotPage, ImagePageOfAOnePixelPngMatchesTheGolden) {
  std::string png = fixture("pixel.png");
  ASSERT_EQ(png.size(), 70u);
  EXPECT_EQ(image_page(base64(png), plot_background("dark")), fixture("pixel-page.html"));
}

TEST(PlotPage, OnlyExactBodyTagsGetTheBackground) {
  const std::string tag = "<body style=\"background-color: #1e1e1e; margin: 0; padding: 10px;\">";
  struct Case {
    const char* html;
    std::string out;
  } cases[] = {
      {"<html><body><p>x</p></body></html>", "<html>" + tag + "<p>x</p></body></html>"},
      {"<body>a<body>", tag + "a" + tag},
      {"<BODY>x", "<BODY>x"},
      {"<body class=x>y", "<body class=x>y"},
      {"<body >", "<body >"},
      {"no body at all", "no body at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_body(c.html, "#1e1e1e"), c.out) << c.html;
}

TEST(PlotPage, PercentEncodingKeepsOnlyUnreservedBytes) {
  std::pair<std::string, std::string> cases[] = {
      {"a b~-._/é", "a%20b~-._%2F%C3%A9"},
      {"AZaz09", "AZaz09"},
      {"%+=#?&\n", "%25%2B%3D%23%3F%26%0A"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
  EXPECT_EQ(page_address("<p>é</p>"), "data:text/html;charset=utf-8,%3Cp%3E%C3%A9%3C%2Fp%3E");
}

}  // namespace
}  // namespace vermole::windows
