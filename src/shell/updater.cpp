/*
 * Checks for, downloads and installs signed updates of the running executable. `check` vets the
 * manifest address, fetches the manifest under a size cap and passes it to `read_manifest`, which
 * yields an Update only when the offered semantic version is newer and this platform's entry has
 * an address and a signature. `download_and_install` streams the package into a locked temporary
 * file beside the executable while hashing it, verifies the minisign signature and the ELF
 * identity, then renames the file over the executable. A process-wide flag allows one install at a
 * time. The `active` record, guarded by `active_lock`, lets `cancel_download` on another thread
 * stop the stream and delete the partial file, and `remove_stale_downloads` clears leftovers that
 * no live download holds locked.
 */
#include "shell/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "account/http_client.h"
#include "config/server_url.h"
#include "platform/system_error.h"

namespace vermole::shell::update {
namespace {

// The manifest reply is capped at 1 MiB; both limits reach the HTTP client as `max_body`.
constexpr uint64_t kManifestLimit = 1ull << 20;
// The package may be at most 512 MiB.
constexpr uint64_t kPackageLimit = 512ull << 20;
// Progress notices are gathered up to this much or this long, so a fast download does not
// flood the page while a slow one still moves its bar.
constexpr uint64_t kProgressStep = 64 * 1024;
constexpr auto kProgressPause = std::chrono::milliseconds(50);
constexpr const char* kCancelled = "the download was cancelled: the application is closing";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Characters allowed in a pre-release or build identifier: ASCII letters, digits and the hyphen.
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// An empty string is not numeric, so an empty identifier never takes the numeric ranking.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// A numeric part: digits, no leading zero, small enough for 64 bits.
std::optional<uint64_t> number(std::string_view s) {
  // At most 19 digits keeps the loop below from overflowing: 9999999999999999999 is under 2^64.
  // "02" is refused for its leading zero, while "0" alone passes.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<uint64_t>(c - '0');
  return n;
}

// Always yields at least one part, keeping empty ones: "" gives [""], and "1..2" gives ["1", "",
// "2"], so callers can refuse empty parts.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s = s.substr(at + 1);
  }
}

// Three-way ranking of two pre-release identifiers. For example, "9" against "10" gives -1 by
// length, "alpha" against "beta" gives -1 by byte order, and "1" against "alpha" gives -1 because
// numbers rank first.
int compare_identifier(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // No leading zeros: the longer number is the larger one.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Digit strings of equal length compare the same way lexically and numerically.
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank below alphanumeric ones
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string error_text(int e) { return platform::system_error_text(e); }

// Strict base64 (standard alphabet, padded), decoded to exactly `size` bytes when given.
std::optional<std::string> base64(std::string_view text, std::optional<size_t> size = {}) {
  // Empty text is refused before libsodium sees it.
  if (text.empty()) return std::nullopt;
  // Four base64 characters decode to at most three bytes, so 8 characters get a 9-byte buffer; the
  // extra 3 bytes are slack.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  // No characters are ignored, and `end` must reach the end of the text, so any trailing text that
  // libsodium stopped before makes the decode fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  // Lets callers require an exact length, such as 42 bytes for a key line.
  if (size && len != *size) return std::nullopt;
  return out;
}

// The lines of a minisign text; a final newline ends the last line, and CR before LF goes.
std::vector<std::string_view> text_lines(std::string_view text) {
  // Only one final newline is dropped: "a\nb\n" gives ["a", "b"], but "a\n\n" gives ["a", ""].
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto lines = split(text, '\n');
  for (auto& l : lines) {
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Writes all of `data` to `fd`; false with errno set otherwise.
bool write_all(int fd, std::string_view data) {
  // Short writes continue from where they stopped, and EINTR is retried. A zero return counts as
  // failure, possibly without errno set, which the download handles by falling back to EIO.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Uses pread, so the descriptor's file position is never moved. At end of file the loop stops
// early and the result is shorter than `size`, which callers must check.
Result<std::string> read_at(int fd, off_t at, size_t size) {
  std::string out(size, '\0');
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, out.data() + got, size - got, at + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return error(error_text(errno));
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

// The ELF identity that must match: magic, class, byte order, type (executable or
// position-independent) and machine.
Status same_machine(int package, const std::filesystem::path& executable) {
  // Reads the running executable's first 20 bytes, closing the descriptor whether or not the read
  // succeeded.
  auto mine = [&]() -> Result<std::string> {
    int fd = ::open(executable.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return error(error_text(errno));
    auto head = read_at(fd, 0, 20);
    ::close(fd);
    return head;
  }();
  if (!mine) return error("cannot read the executable: " + mine.error_text());
  auto theirs = read_at(package, 0, 20);
  if (!theirs) return error("cannot read the package: " + theirs.error_text());
  const std::string& a = *mine;
  const std::string& b = *theirs;
  // Bytes 16–17 hold the ELF type field.
  auto type = [](const std::string& h) { return std::string_view(h).substr(16, 2); };
  // The package needs a full 20-byte head that starts with the ELF magic.
  bool elf = b.size() == 20 && b.compare(0, 4, "\x7f" "ELF") == 0;
  // Each accepted type is listed in both byte orders, because the field's order follows the file's
  // own byte order.
  bool runnable = elf && (type(b) == std::string_view("\x02\x00", 2) ||
                          type(b) == std::string_view("\x03\x00", 2) ||
                          type(b) == std::string_view("\x00\x02", 2) ||
                          type(b) == std::string_view("\x00\x03", 2));
  // Bytes 4–5 (class and byte order) and 18–19 (machine) must match the running executable's. A
  // short executable head also refuses.
  if (!runnable || a.size() != 20 || a.compare(4, 2, b, 4, 2) != 0 ||
      a.compare(18, 2, b, 18, 2) != 0) {
    return error("the package is not a program for this machine");
  }
  return ok();
}

// One install per process: `exchange` lets exactly one caller see false.
std::atomic<bool> installing{false};

// The download under way, if any: its partial file, and whether the application asked it to end.
struct Active {
  // Read by `cancel_download` to unlink the partial file; `cancelled` is polled by the stream's
  // callbacks.
  std::string temp;
  bool cancelled = false;
};
std::mutex active_lock;
std::optional<Active> active;

// Polled from the download thread for every chunk, and also as the stream's own cancel check.
bool download_cancelled() {
  std::lock_guard hold(active_lock);
  return active && active->cancelled;
}

// Partial downloads beside `executable` are named this and six characters more.
std::string download_prefix(const std::filesystem::path& executable) {
  // For example, an executable at /opt/x/app gives ".app.update-", and mkostemp replaces the six
  // trailing X's of the template.
  return "." + executable.filename().string() + ".update-";
}

}  // namespace

// Build metadata is cut at the first '+' before looking for '-', so a hyphen inside the build
// metadata never starts a pre-release. For example, "1.2.3-rc.1+b-7" gives core "1.2.3" and pre
// ["rc", "1"]; the build part is checked but not kept.
std::optional<Version> parse_version(std::string_view text) {
  std::string_view core = text, pre, build;
  bool has_pre = false, has_build = false;
  if (size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  Version v;
  auto major = number(parts[0]), minor = number(parts[1]), patch = number(parts[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  auto identifiers_ok = [](std::string_view list, bool numeric_rule) {
    for (auto id : split(list, '.')) {
      if (id.empty()) return false;
      for (char c : id) {
        if (!is_ident_char(c)) return false;
      }
      // The leading-zero rule applies only to pre-release identifiers, so build metadata such as
      // "007" is accepted.
      if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
    }
    return true;
  };
  if (has_pre) {
    if (!identifiers_ok(pre, true)) return std::nullopt;
    for (auto id : split(pre, '.')) v.pre.emplace_back(id);
  }
  if (has_build && !identifiers_ok(build, false)) return std::nullopt;
  return v;
}

// Build metadata takes no part in the ranking because it is never stored. For example, 1.0.0-alpha
// < 1.0.0-alpha.1 < 1.0.0-beta < 1.0.0.
int compare_versions(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
    if (x != y) return x < y ? -1 : 1;
  }
  // A pre-release ranks below its release.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() == b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  // When one list is a prefix of the other, the longer list ranks higher.
  for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
  }
  if (a.pre.size() == b.pre.size()) return 0;
  return a.pre.size() < b.pre.size() ? -1 : 1;
}

// Gives, for example, "linux-x86_64". If uname fails, the fallback key is used and would have to
// appear in the manifest.
std::string platform_key() {
  struct utsname u {};
  if (::uname(&u) != 0) return "linux-unknown";
  return std::string("linux-") + u.machine;
}

// The scheme is compared case-insensitively on the first 8 characters. Blanks and control bytes
// are refused anywhere in the address. The authority, up to the first '/', '?' or '#', must be
// non-empty and contain no '@'. Plain http passes only when `server_url_refusal` raises no
// objection to that host.
Status check_update_address(std::string_view url, std::string_view what) {
  std::string lowered(url.substr(0, 8));
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool https = starts_with(lowered, "https://");
  bool http = starts_with(lowered, "http://");
  for (char c : url) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b == 0x7F) return error(std::string(what) + " holds a blank or a control");
  }
  if (!https && !http) return error(std::string(what) + " must be https (or http to this machine)");
  std::string_view rest = url.substr(https ? 8 : 7);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos) {
    return error(std::string(what) + " has no plain host");
  }
  if (http) {
    if (auto why = config::server_url_refusal("http://" + std::string(authority))) {
      return error(std::string(what) + " refused: " + *why);
    }
  }
  return ok();
}

// Returns an error for a non-200 status or a malformed manifest, and an empty optional when
// nothing newer is offered. Only this platform's entry is examined. `pub_date` and `notes` become
// null when absent or not strings, and the whole manifest is passed along as `rawJson`.
Result<std::optional<Update>> read_manifest(uint16_t status, std::string_view body,
                                            std::string_view current_version,
                                            std::string_view platform) {
  if (status != 200) {
    return error("the update server answered " + std::to_string(status));
  }
  auto manifest = nlohmann::json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    return error("the update manifest is not a JSON object");
  }
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) {
    return error("the update manifest has no version");
  }
  const auto& offered_text = version->get_ref<const std::string&>();
  auto offered = parse_version(offered_text);
  if (!offered) return error("the update manifest's version is not a version: " + offered_text);
  auto current = parse_version(current_version);
  if (!current) return error("the running version is not a version: " + std::string(current_version));
  // An equal or older version means no update, not an error, and it is decided before the platform
  // lookup. A manifest lacking this platform is therefore an error only when it offers something
  // newer.
  if (compare_versions(*offered, *current) <= 0) return std::optional<Update>{};

  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object() ||
      !platforms->contains(std::string(platform)) ||
      !(*platforms)[std::string(platform)].is_object()) {
    return error("the update manifest has no package for " + std::string(platform));
  }
  const auto& entry = (*platforms)[std::string(platform)];
  auto url = entry.find("url");
  auto signature = entry.find("signature");
  if (url == entry.end() || !url->is_string()) {
    return error("the update manifest gives no package address for " + std::string(platform));
  }
  if (signature == entry.end() || !signature->is_string()) {
    return error("the update manifest gives no signature for " + std::string(platform));
  }
  if (Status checked = check_update_address(url->get_ref<const std::string&>(), "the package address");
      !checked) {
    return error(checked.error_text());
  }
  auto text_or_null = [&](const char* key) -> nlohmann::json {
    auto it = manifest.find(key);
    return it != manifest.end() && it->is_string() ? *it : nlohmann::json(nullptr);
  };
  Update u;
  u.url = *url;
  u.signature = *signature;
  u.info = {{"version", offered_text},
            {"currentVersion", std::string(current_version)},
            {"date", text_or_null("pub_date")},
            {"body", text_or_null("notes")},
            {"rawJson", manifest}};
  return std::optional<Update>(std::move(u));
}

// The endpoint is vetted before any request is made.
Result<std::optional<Update>> check(std::string_view endpoint, std::string_view current_version) {
  if (Status checked = check_update_address(endpoint, "the update manifest address"); !checked) {
    return error(checked.error_text());
  }
  account::HttpLimits limits;
  limits.max_body = kManifestLimit;
  auto reply = account::http_send({.method = "GET", .url = std::string(endpoint)}, limits);
  if (!reply) return error(reply.error_text());
  return read_manifest(reply->status, reply->body, current_version, platform_key());
}

// `pubkey` and `signature` are base64 of whole minisign texts. Algorithm "ED" signs the 64-byte
// BLAKE2b hash taken during the download. "Ed" signs the file itself, which is read only then,
// through `whole_file`. Either way, a global signature must also cover the trusted comment.
Status verify_signature(std::string_view pubkey, std::string_view signature,
                        std::string_view hash,
                        const std::function<Result<std::string>()>& whole_file) {
  if (sodium_init() < 0) return error("the signature check cannot start");
  // The key: "untrusted comment: ..." and base64 of "Ed", an 8-byte key id and 32 bytes.
  auto key_text = base64(pubkey);
  if (!key_text) return error("the update key is not base64");
  auto key_lines = text_lines(*key_text);
  if (key_lines.size() != 2 || !starts_with(key_lines[0], "untrusted comment:")) {
    return error("the update key is not a minisign public key");
  }
  // A key line decodes to exactly 42 bytes: "Ed", an 8-byte key id and a 32-byte Ed25519 key.
  auto key = base64(key_lines[1], 2 + 8 + crypto_sign_PUBLICKEYBYTES);
  if (!key || key->substr(0, 2) != "Ed") return error("the update key is not a minisign public key");
  std::string_view key_id = std::string_view(*key).substr(2, 8);
  std::string_view public_key = std::string_view(*key).substr(10);

  // The signature: untrusted comment, the signature line, the trusted comment and the global
  // signature over the signature and the trusted comment.
  auto sig_text = base64(signature);
  if (!sig_text) return error("the update signature is not base64");
  auto lines = text_lines(*sig_text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (lines.size() != 4 || !starts_with(lines[0], "untrusted comment:") ||
      !starts_with(lines[2], kTrusted)) {
    return error("the update signature is not a minisign signature");
  }
  // A signature line decodes to 74 bytes (2 + 8 + 64), and the global signature to 64.
  auto sig = base64(lines[1], 2 + 8 + crypto_sign_BYTES);
  auto global = base64(lines[3], crypto_sign_BYTES);
  if (!sig || !global) return error("the update signature is not a minisign signature");
  std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  std::string_view sig_key_id = std::string_view(*sig).substr(2, 8);
  std::string_view sig_bytes = std::string_view(*sig).substr(10);
  if (algorithm != "ED" && algorithm != "Ed") {
    return error("the update signature uses an unknown algorithm");
  }
  // The key ids are compared before any signature check, so a package signed with another key gets
  // its own message.
  if (sig_key_id != key_id) return error("the update was signed with another key");

  if (algorithm == "ED") {
    // The hash must be the 64-byte BLAKE2b digest computed in `download_and_install`.
    if (hash.size() != crypto_generichash_BYTES_MAX) return error("the package hash is missing");
    if (crypto_sign_verify_detached(bytes(sig_bytes), bytes(hash), hash.size(),
                                    bytes(public_key)) != 0) {
      return error("the update's signature does not match the package");
    }
  } else {
    auto file = whole_file();
    if (!file) return error("cannot read the package: " + file.error_text());
    if (crypto_sign_verify_detached(bytes(sig_bytes), bytes(*file), file->size(),
                                    bytes(public_key)) != 0) {
      return error("the update's signature does not match the package");
    }
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment's text
  // without its prefix, so neither can be swapped alone.
  std::string signed_comment(sig_bytes);
  signed_comment.append(lines[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(bytes(*global), bytes(signed_comment), signed_comment.size(),
                                  bytes(public_key)) != 0) {
    return error("the update signature's trusted comment does not match");
  }
  return ok();
}

// The order is fixed: vet the address, clear stale files, create and lock the temporary file,
// stream and hash, verify the signature, check the ELF identity, copy the mode, sync, then rename.
// Any return before the rename removes the temporary file.
Status download_and_install(const InstallRequest& request, const Notice& notice) {
  // `Release` is declared after this check, so a caller refused here leaves the flag to the
  // install already under way, while every later return clears it.
  if (installing.exchange(true)) return error("an update is already being installed");
  struct Release {
    ~Release() { installing = false; }
  } release;
  // libsodium must be initialised before the hashing below.
  if (sodium_init() < 0) return error("the signature check cannot start");
  if (Status checked = check_update_address(request.url, "the package address"); !checked) return checked;

  const std::filesystem::path& exe = request.executable;
  // The executable's mode is copied onto the new file before the rename.
  struct stat exe_stat {};
  if (::stat(exe.c_str(), &exe_stat) != 0) {
    return error("cannot read the executable: " + error_text(errno));
  }
  std::filesystem::path folder = exe.parent_path();
  std::string prefix = download_prefix(exe);

  // What an interrupted install left goes first.
  remove_stale_downloads(exe);

  std::string temp = (folder / (prefix + "XXXXXX")).string();
  // mkostemp rewrites the X's in `temp` in place, so `temp` then names the real file used by the
  // guard and the rename.
  int fd = request.make_temp ? request.make_temp(temp) : ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    return error("cannot write the update beside the executable: " + error_text(errno));
  }
  // Marks the file as in use, so that no other copy's start removes it.
  ::flock(fd, LOCK_EX);
  {
    std::lock_guard hold(active_lock);
    // Published before any byte is written, so from here a cancel both flags and unlinks this very
    // file.
    active = Active{temp};
  }
  // Until the rename, a failure takes the temporary file with it.
  struct Temp {
    int fd;
    std::string path;
    bool keep = false;
    // After a cancel the unlink is skipped, because `cancel_download` already removed the path.
    // `active` is cleared on every exit, including success.
    ~Temp() {
      if (fd >= 0) ::close(fd);
      std::lock_guard hold(active_lock);
      if (!keep && !(active && active->cancelled)) ::unlink(path.c_str());
      active.reset();
    }
  } guard{fd, temp};

  crypto_generichash_state hash_state;
  // The 64-byte BLAKE2b hash is fed chunk by chunk as bytes are written, so an "ED" signature
  // never needs the file read back.
  crypto_generichash_init(&hash_state, nullptr, 0, crypto_generichash_BYTES_MAX);
  bool started = false;
  uint16_t refused_status = 0;
  int write_errno = 0;
  uint64_t pending = 0;
  auto last_notice = std::chrono::steady_clock::now();
  account::HttpStream stream;
  // A non-200 status is recorded and stops the stream. The Started notice carries `contentLength`
  // only when the server sent a length.
  stream.begin = [&](uint16_t status, std::optional<uint64_t> length) {
    if (status != 200) {
      refused_status = status;
      return false;
    }
    started = true;
    nlohmann::json data = nlohmann::json::object();
    if (length) data["contentLength"] = *length;
    notice("Started", data);
    return true;
  };
  stream.cancelled = download_cancelled;
  stream.chunk = [&](std::string_view chunk) {
    if (download_cancelled()) return false;
    if (!write_all(fd, chunk)) {
      // A zero-byte write may leave errno at 0; EIO stands in so the error check below still
      // fires.
      write_errno = errno ? errno : EIO;
      return false;
    }
    crypto_generichash_update(&hash_state, bytes(chunk), chunk.size());
    pending += chunk.size();
    auto now = std::chrono::steady_clock::now();
    // For example, 16 KiB chunks arriving fast give one notice every fourth chunk, while 1 KiB
    // chunks arriving 50 ms or more apart each get a notice of their own.
    if (pending >= kProgressStep || now - last_notice >= kProgressPause) {
      notice("Progress", {{"chunkLength", pending}});
      pending = 0;
      last_notice = now;
    }
    return true;
  };
  account::HttpLimits limits;
  limits.max_body = kPackageLimit;
  // The request's minimum-progress settings go to the HTTP client unchanged.
  limits.least_bytes = request.least_bytes;
  limits.least_bytes_within = request.least_bytes_within;
  auto reply = account::http_send({.method = "GET", .url = request.url}, limits, stream);
  // A cancel is checked first, so it is reported as such whatever error the stream ended with.
  if (download_cancelled()) return error(kCancelled);
  if (write_errno != 0) return error("cannot write the update: " + error_text(write_errno));
  if (!reply) {
    // A download that failed for being too slow is recognised by `kTooSlowCause` in the error text
    // and gets a prefixed message.
    if (reply.error_text().find(account::kTooSlowCause) != std::string::npos) {
      return error("ダウンロードが進みません: " + reply.error_text());
    }
    return error(reply.error_text());
  }
  // `begin` never accepted the reply: report the status it refused, or the reply's status if it
  // never ran.
  if (!started) {
    return error("the package server answered " +
                 std::to_string(refused_status ? refused_status : reply->status));
  }
  // Flushes the remainder, so the `chunkLength` values add up to the bytes written.
  if (pending > 0) notice("Progress", {{"chunkLength", pending}});
  notice("Finished", nlohmann::json::object());

  std::string digest(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash_final(&hash_state, reinterpret_cast<unsigned char*>(digest.data()),
                           digest.size());
  // Reads through the still-open descriptor from offset 0 with pread, so "Ed" checks exactly the
  // bytes written to the file.
  Status verified = verify_signature(request.pubkey, request.signature, digest, [fd] {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Result<std::string>(error(error_text(errno)));
    return read_at(fd, 0, static_cast<size_t>(st.st_size));
  });
  if (!verified) return verified;
  // The ELF identity is checked only after the signature has passed.
  if (Status checked = same_machine(fd, exe); !checked) return checked;

  // Copies all permission bits, special ones included. fsync puts the data on disk before the
  // rename can expose it.
  if (::fchmod(fd, exe_stat.st_mode & 07777) != 0 || ::fsync(fd) != 0) {
    return error("cannot write the update: " + error_text(errno));
  }
  // The descriptor is taken out of the guard before closing, so it is never closed twice, even
  // when `close` fails.
  int closing = guard.fd;
  guard.fd = -1;
  if (::close(closing) != 0) return error("cannot write the update: " + error_text(errno));
  {
    // A cancel and the rename never cross: either the file is gone or it is the executable.
    std::lock_guard hold(active_lock);
    // With the lock held, a cancel either came first and the install stops here, or it comes after
    // the rename and finds `active` already reset by the guard.
    if (active && active->cancelled) return error(kCancelled);
    if (::rename(temp.c_str(), exe.c_str()) != 0) {
      return error("cannot put the update in place: " + error_text(errno));
    }
    guard.keep = true;
  }
  // The rename itself must reach the disk, or a crash could bring the old file back.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok();
}

// Does nothing when no download is under way. Otherwise it sets the flag that the stream's
// callbacks poll, so the stream stops at its next check.
void cancel_download() {
  std::lock_guard hold(active_lock);
  if (!active) return;
  active->cancelled = true;
  // The process may end before the download's thread has noticed: the file goes now.
  ::unlink(active->temp.c_str());
}

// Only names of exactly prefix plus six characters are considered, and symlinks and non-regular
// files are skipped. A directory that cannot be read makes the loop end at once, through `ec`.
void remove_stale_downloads(const std::filesystem::path& executable) {
  std::filesystem::path folder = executable.parent_path();
  std::string prefix = download_prefix(executable);
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || !starts_with(name, prefix) || entry.is_symlink(ec) ||
        !entry.is_regular_file(ec)) {
      continue;
    }
    // A download under way holds a lock on its file, whichever copy of the program runs it.
    int fd = ::open(entry.path().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A non-blocking lock fails at once on a file held by a live download, which is then left
    // alone; an unlocked file is removed while this lock is held.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
    ::close(fd);
  }
}

}  // namespace vermole::shell::update
