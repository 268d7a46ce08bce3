/*
 * Serves the app's bundled assets to the web view. `document_script_policy` builds a script policy
 * for a document that allows only the app's origin plus each inline import map by its SHA-256
 * hash; `is_app_uri` and `is_app_blob_uri` recognise URIs of the app's own origin;
 * `asset_path_from_uri` maps such a URI to a relative asset path, refusing dot segments,
 * backslashes and NULs; `mime_type_for` picks a content type by extension.
 */
#include "shell/asset_paths.h"

#include <glib.h>

#include <array>
#include <utility>

namespace vermole::shell {

std::string document_script_policy(std::string_view html) {
  std::string policy = "script-src 'self'";
  constexpr std::string_view open = "<script type=\"importmap\">";
  constexpr std::string_view close = "</script>";
  // Only the exact opening tag is matched; an import map written with other attributes or spacing
  // is not hashed.
  for (size_t at = html.find(open); at != std::string_view::npos; at = html.find(open, at)) {
    size_t start = at + open.size();
    size_t end = html.find(close, start);
    // An unclosed map ends the scan; the hashes found before it stay in the policy.
    if (end == std::string_view::npos) break;
    std::string_view body = html.substr(start, end - start);
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(body.data()),
                      static_cast<gssize>(body.size()));
    std::array<guint8, 32> digest{};
    gsize length = digest.size();
    g_checksum_get_digest(sum, digest.data(), &length);
    g_checksum_free(sum);
    gchar* encoded = g_base64_encode(digest.data(), length);
    policy += " 'sha256-" + std::string(encoded) + "'";
    g_free(encoded);
    // The next search starts at the closing tag, so the map's body is never searched.
    at = end;
  }
  // Its own frames show only pages of the web, never a document made in the app's origin.
  return policy + "; frame-src http: https:; frame-ancestors 'none'";
}

// The slash after the origin is required, so the bare origin and a longer host that merely begins
// with it do not match.
bool is_app_uri(std::string_view uri) { return uri.starts_with(std::string(kAppOrigin) + "/"); }

bool is_app_blob_uri(std::string_view uri) {
  constexpr std::string_view kBlob = "blob:";
  return uri.starts_with(kBlob) && is_app_uri(uri.substr(kBlob.size()));
}

std::optional<std::string> asset_path_from_uri(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view rest = uri.substr(std::string_view(kAppOrigin).size() + 1);
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos)
    rest = rest.substr(0, cut);
  // With "/" as an illegal character an encoded slash makes GLib return NULL, so "%2F" cannot hide
  // a segment boundary; malformed escapes also give NULL.
  gchar* decoded = g_uri_unescape_string(std::string(rest).c_str(), "/");
  if (decoded == nullptr) return std::nullopt;
  std::string path = decoded;
  g_free(decoded);
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) {
    return std::nullopt;
  }
  // Reject any "." or ".." segment rather than resolving it.
  size_t start = 0;
  // `<=` lets the segment after the last slash be checked too: "a/.." splits into "a" and "..",
  // and is refused.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view seg(path.data() + start, end - start);
    if (seg == "." || seg == "..") return std::nullopt;
    start = end + 1;
  }
  // An empty or folder path names its index: "docs/" becomes "docs/index.html".
  if (path.empty() || path.back() == '/') path += "index.html";
  return path;
}

std::string mime_type_for(std::string_view path) {
  static const std::array<std::pair<const char*, const char*>, 22> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "application/xml"},
  }};
  for (const auto& [ext, type] : types) {
    // The first matching suffix wins, and the match is case-sensitive: "logo.PNG" gets
    // application/octet-stream.
    if (path.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

}  // namespace vermole::shell
