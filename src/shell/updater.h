#pragma once
// The self-update: the manifest check and the verified in-place replacement of the executable.
// Nothing here needs a window; the shell runs it on a worker and carries its events to the page.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace vermole::shell::update {

// A SemVer 2.0.0 version: major.minor.patch, pre-release identifiers, build metadata ignored.
struct Version {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive as a is lower, equal or higher than b.
int compare_versions(const Version& a, const Version& b);

// The manifest key of this machine: "linux-" and the kernel's machine name ("linux-x86_64").
std::string platform_key();

// An address that packages and manifests may come from: https, or http to this machine.
Status check_update_address(std::string_view url, std::string_view what);

// What a newer version's manifest gives: the page's UpdateInfo and the package to fetch.
struct Update {
  nlohmann::json info;  // version, currentVersion, date, body, rawJson
  std::string url;
  std::string signature;
};

// Reads a manifest reply (its status and body): nothing when it names no newer version.
Result<std::optional<Update>> read_manifest(uint16_t status, std::string_view body,
                                            std::string_view current_version,
                                            std::string_view platform);

// Fetches the manifest at `endpoint` and reads it.
Result<std::optional<Update>> check(std::string_view endpoint, std::string_view current_version);

// minisign: `pubkey` is base64 of the key's two-line text, `signature` base64 of the signature
// file. `hash` is the file's BLAKE2b-512; `whole_file` reads the file itself, needed only for
// a legacy (not prehashed) signature. Fails unless every part checks out.
Status verify_signature(std::string_view pubkey, std::string_view signature,
                        std::string_view hash,
                        const std::function<Result<std::string>()>& whole_file);

// The download's notices, as the page receives them: "Started" {contentLength when sent},
// "Progress" {chunkLength}, "Finished".
using Notice = std::function<void(const std::string& event, const nlohmann::json& data)>;

struct InstallRequest {
  std::string url;
  std::string signature;
  std::string pubkey;
  std::filesystem::path executable;
  // Makes the temporary file from its mkostemp template; a seam for tests (an unwritable
  // folder cannot be had when tests run as root).
  std::function<int(std::string& path_template)> make_temp;
  // A download that moves less than `least_bytes` in `least_bytes_within` has stalled and
  // fails; tests shorten the stretch.
  uint64_t least_bytes = 1024;
  std::chrono::seconds least_bytes_within{60};
};

// Downloads, verifies and puts the package in place of the executable. Only one runs at a
// time; a second call meanwhile fails. The executable is untouched unless all succeeded.
Status download_and_install(const InstallRequest& request, const Notice& notice);

// Ends the download under way, if any (the application is closing): its partial file is removed
// before this returns, and the download fails soon after.
void cancel_download();

// Removes what downloads that never finished left beside `executable`; the file of a download
// that another running copy has under way is left alone.
void remove_stale_downloads(const std::filesystem::path& executable);

}  // namespace vermole::shell::update
