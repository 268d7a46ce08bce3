#pragma once
// Reply bodies as text: the charset of the reply's Content-Type read through the WHATWG
// encoding labels, a byte-order mark deciding over it, each bad sequence one U+FFFD.
#include <optional>
#include <string>
#include <string_view>

namespace vermole::account {

// The encoding a WHATWG label names (ASCII white space and letter case ignored), as its
// canonical name ("Shift_JIS", "windows-1252"); nothing for a label no encoding bears.
std::optional<std::string> encoding_for_label(std::string_view label);

// The ICU converter that decodes an encoding returned by encoding_for_label; empty for the
// encodings decoded without ICU (UTF-8, replacement, x-user-defined).
std::string icu_converter_for(std::string_view encoding);

// The `charset` parameter of a Content-Type value, unquoted; empty when there is none.
std::string charset_of(std::string_view content_type);

// The body's bytes as UTF-8 text.
std::string decode_body(std::string_view bytes, std::string_view content_type);

}  // namespace vermole::account
