#pragma once
// How addresses of the app's own scheme map to embedded page files.
#include <optional>
#include <string>
#include <string_view>

namespace vermole::shell {

inline constexpr const char* kScheme = "vermole";
inline constexpr const char* kAppOrigin = "vermole://app";
inline constexpr const char* kResourcePrefix = "/com/vermole/editor/web";

// The file path below the page root for an address of the app scheme ("index.html" for the
// root), or nothing for another host, a ".." segment or an undecodable path.
std::optional<std::string> asset_path_from_uri(std::string_view uri);

// The exact MIME type for a page file, by its extension.
std::string mime_type_for(std::string_view path);

// The script policy of an app document: only the app's script files, plus the import maps the
// document itself carries, each allowed by its hash (a map names modules, it runs nothing).
std::string document_script_policy(std::string_view html);

// True when a main-frame load stays on the app's own pages.
bool is_app_uri(std::string_view uri);

// True for the address of a blob the app's own page made ("blob:vermole://app/...").
bool is_app_blob_uri(std::string_view uri);

}  // namespace vermole::shell
