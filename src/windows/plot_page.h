#pragma once
// The self-contained pages of plot windows, built as plain text: the image page around a PNG,
// the interactive page with its background, and the data: address that carries either.
#include <cstdint>
#include <string>
#include <string_view>

namespace vermole::windows {

struct ImageSize {
  uint32_t width, height;
  bool operator==(const ImageSize&) const = default;
};

// The size in a PNG's header; 800 × 600 for anything that is not a PNG.
ImageSize png_size(std::string_view bytes);

// The plot window's background for a theme name (exact comparison).
std::string plot_background(std::string_view theme);

// Standard base64 with padding and no line breaks.
std::string base64(std::string_view bytes);

// The page that shows the PNG (given as base64) centred and scaled down to fit the window.
std::string image_page(std::string_view png_base64, std::string_view background);

// Every exact "<body>" gets the background, no margin and a padding of 10px.
std::string replace_body(std::string_view html, std::string_view background);

// Each byte other than ASCII letters, digits, "-", ".", "_" and "~" as "%XX".
std::string percent_encode(std::string_view text);

// "data:text/html;charset=utf-8," and the percent-encoded page.
std::string page_address(std::string_view page);

}  // namespace vermole::windows
