// The update service: version precedence, the manifest, the minisign check with keys and
// signatures made by minisign itself at test time, and the install from a loopback server.
#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "http_support.h"
#include "shell/updater.h"
#include "test_support.h"

namespace vermole {
namespace {

namespace fs = std::filesystem;
using namespace shell::update;
using testing::LoopbackServer;
using testing::TempDir;

// Reads the whole file as raw bytes, so binaries and signature files come back unchanged.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void spill(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  // Writes by size rather than as a C string, so bytes after an embedded NUL are kept.
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string b64(std::string_view bytes) {
  // The encoded length reported by libsodium counts the terminating NUL, which is trimmed after
  // encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unb64(std::string_view text) {
  // Decoded data is never longer than its base64 text, so text.size() bytes are enough; `len`
  // gives the real length.
  std::string out(text.size(), '\0');
  size_t len = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                    text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(len);
  return out;
}

std::string hash_of(std::string_view bytes) {
  // Unkeyed BLAKE2b with the largest output, 64 bytes: the digest that a prehashed minisign
  // signature covers.
  std::string h(crypto_generichash_BYTES_MAX, '\0');
  crypto_generichash(reinterpret_cast<unsigned char*>(h.data()), h.size(),
                     reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr,
                     0);
  return h;
}

// Only the exit status matters, so all output is discarded; a command that cannot run gives a
// nonzero status too.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Single quotes keep spaces in the temporary path from splitting the shell command.
std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// A minisign key pair in a folder of its own; signs files as minisign does.
class Signer {
 public:
  Signer() {
    if (sodium_init() < 0) ADD_FAILURE() << "libsodium";
    // -G makes a new key pair and -W leaves the secret key without a password, so later signing
    // never prompts.
    EXPECT_EQ(run("minisign -G -W -p " + quoted(pub()) + " -s " + quoted(sec())), 0)
        << "minisign (Debian package minisign) must be installed";
  }
  // The base64 of the whole public key file as written, not of the key bytes alone.
  std::string pubkey() const { return b64(slurp(pub())); }
  // The base64 signature of `bytes`; `legacy` signs the file itself ("Ed") instead of its hash.
  std::string sign(std::string_view bytes, bool legacy = false) const {
    fs::path file = dir_.path() / "package";
    spill(file, bytes);
    // The old signature is removed first, so a failed minisign run cannot leave an earlier
    // signature to be read back as if it were new.
    fs::remove(dir_.path() / "package.minisig");
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(sec()) +
                  " -m " + quoted(file) + " -t 'vermole 1.4.0'"),
              0);
    // The base64 of the whole four-line signature file: untrusted comment, signature, trusted
    // comment, global signature.
    return b64(slurp(dir_.path() / "package.minisig"));
  }

 private:
  fs::path pub() const { return dir_.path() / "key.pub"; }
  fs::path sec() const { return dir_.path() / "key.sec"; }
  TempDir dir_;
};

// ---- Versions

TEST(UpdateVersion, PrecedenceFollowsSemver) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.3.0", "1.3.1", -1},       {"1.9.0", "1.10.0", -1},     {"1.3.0", "1.3.0", 0},
      {"1.3.0-rc.1", "1.3.0", -1},  {"1.3.1+b5", "1.3.1", 0},    {"1.3.0-alpha", "1.3.0-alpha.1", -1},
      {"1.3.0-alpha.1", "1.3.0-alpha.beta", -1}, {"1.3.0-rc.2", "1.3.0-rc.10", -1},
      {"2.0.0", "10.0.0", -1},
  };
  // Each pair is checked in both orders, so -1 one way must be +1 the other and 0 must stay 0.
  for (const auto& c : cases) {
    auto a = parse_version(c.a), b = parse_version(c.b);
    ASSERT_TRUE(a && b) << c.a << " / " << c.b;
    EXPECT_EQ(compare_versions(*a, *b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(compare_versions(*b, *a), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(UpdateVersion, RefusesWhatIsNoVersion) {
  // Each text breaks one rule: a missing part, a prefix, a leading zero, an empty or leading-zero
  // pre-release, empty build metadata, a fourth part, an empty part or a non-digit.
  for (const char* text : {"1.3", "v1.3.1", "01.3.0", "1.3.0-", "1.3.0-01", "1.3.0+", "", "1.3.0.1",
                           "1..3", "1.3.x"}) {
    EXPECT_FALSE(parse_version(text)) << text;
  }
}

// ---- The manifest

std::string manifest(const std::string& version, const std::string& url = "https://dl.example/p",
                     const char* platform = nullptr) {
  nlohmann::json m = {{"version", version}, {"notes", "fixes"}, {"pub_date", "2026-01-02T00:00:00Z"}};
  nlohmann::json entry = {{"url", url}, {"signature", "c2ln"}};
  // The entry goes under this machine's platform key unless another is given, as the
  // missing-platform case does.
  m["platforms"][platform ? platform : platform_key()] = entry;
  return m.dump();
}

TEST(UpdateManifest, NewerVersionAnswersItsUpdateInfo) {
  // The answer is a result holding an optional: it fails on a bad manifest, and is empty when the
  // offered version is not newer.
  auto found = read_manifest(200, manifest("1.3.1"), "1.3.0", platform_key());
  ASSERT_TRUE(found) << found.error_text();
  ASSERT_TRUE(*found);
  const auto& info = (*found)->info;
  EXPECT_EQ(info["version"], "1.3.1");
  EXPECT_EQ(info["currentVersion"], "1.3.0");
  EXPECT_EQ(info["date"], "2026-01-02T00:00:00Z");
  EXPECT_EQ(info["body"], "fixes");
  EXPECT_EQ((*found)->url, "https://dl.example/p");
  EXPECT_EQ((*found)->signature, "c2ln");
  // Not newer: nothing, whatever the text comparison would say ("1.10.0" < "1.9.0" as text).
  auto same = read_manifest(200, manifest("1.3.0"), "1.3.0", platform_key());
  ASSERT_TRUE(same);
  EXPECT_FALSE(*same);
  // 1.10.0 against 1.9.0 must count as newer, which a text comparison would get wrong.
  auto numeric = read_manifest(200, manifest("1.10.0"), "1.9.0", platform_key());
  ASSERT_TRUE(numeric && *numeric);
}

TEST(UpdateManifest, FailuresOfTheManifest) {
  // Each broken manifest starts from a valid one with a single field removed, so only that fault
  // can cause the failure.
  nlohmann::json no_url = nlohmann::json::parse(manifest("1.4.0"));
  no_url["platforms"][platform_key()].erase("url");
  nlohmann::json no_version = nlohmann::json::parse(manifest("1.4.0"));
  no_version.erase("version");
  struct Case {
    const char* name;
    uint16_t status;
    std::string body;
    const char* words;
  };
  const Case cases[] = {
      {"404", 404, manifest("1.4.0"), "answered 404"},
      {"not JSON", 200, "<html>", "not a JSON object"},
      {"no version", 200, no_version.dump(), "no version"},
      {"no entry for this platform", 200, manifest("1.4.0", "https://dl.example/p", "linux-mips"),
       "no package for"},
      {"no url", 200, no_url.dump(), "no package address"},
      {"http url off loopback", 200, manifest("1.4.0", "http://dl.example/p"), "refused"},
  };
  for (const auto& c : cases) {
    auto found = read_manifest(c.status, c.body, "1.3.0", platform_key());
    // The error text is matched on a few words, not in full, so only the reason is pinned.
    ASSERT_FALSE(found) << c.name;
    EXPECT_NE(found.error_text().find(c.words), std::string::npos) << c.name << ": " << found.error_text();
  }
}

TEST(UpdateManifest, CheckFetchesTheEndpoint) {
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/update.json") {
      res.set_content(manifest("1.4.0", "http://127.0.0.1:1/p"), "application/json");
    } else {
      res.status = 404;
    }
  });
  auto found = check(server.url("/update.json"), "1.3.0");
  ASSERT_TRUE(found) << found.error_text();
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->info["version"], "1.4.0");
  auto missing = check(server.url("/elsewhere.json"), "1.3.0");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error_text().find("404"), std::string::npos);
  // An address that cannot be fetched fails; the reason is not checked.
  EXPECT_FALSE(check("http://update.example/update.json", "1.3.0"));
}

// ---- minisign

std::string replace_line(std::string_view b64_text, size_t line, const std::string& with) {
  std::string text = unb64(b64_text);
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  lines.at(line) = with;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return b64(out);
}

std::string flip_byte_in_line(std::string_view b64_text, size_t line, size_t at) {
  std::string text = unb64(b64_text);
  std::stringstream in(text);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The chosen line is base64 itself, so it is decoded before a bit is flipped; at() throws rather
  // than read past either end.
  std::string raw = unb64(lines.at(line));
  raw.at(at) = static_cast<char>(raw.at(at) ^ 1);
  return replace_line(b64_text, line, b64(raw));
}

TEST(UpdateSignature, MinisignSignaturesCheckedInFull) {
  // Two Signers are two independent key pairs; `other` only supplies a wrong public key.
  Signer signer, other;
  const std::string package = "a package of bytes\n";
  const std::string hash = hash_of(package);
  auto whole = [&] { return Result<std::string>(package); };
  const std::string good = signer.sign(package);
  const std::string legacy = signer.sign(package, true);
  // Confirms that the default signature is prehashed: the decoded signature line starts with the
  // algorithm bytes "ED", while `legacy` signs the file itself.
  ASSERT_EQ(unb64(unb64(good).substr(unb64(good).find('\n') + 1, 100)).substr(0, 2), "ED");

  // The global signature covers the trusted comment, so a changed comment alone must fail
  // verification.
  std::string trusted_edited = replace_line(good, 2, "trusted comment: vermole 9.9.9");
  std::string short_line = [&] {
    std::string text = unb64(good);
    std::stringstream in(text);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::string raw = unb64(lines[1]);
    // The signature line loses its last byte, so it is one byte shorter than the format allows.
    return replace_line(good, 1, b64(raw.substr(0, raw.size() - 1)));
  }();
  std::string global_edited = flip_byte_in_line(good, 3, 5);
  // A changed key id no longer names the signer's key, even though the signature bytes are intact.
  std::string key_id_edited = flip_byte_in_line(good, 1, 3);
  std::string other_package = "a package of bytez\n";
  struct Case {
    const char* name;
    std::string key;
    std::string signature;
    std::string hash;
    std::string file;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"prehashed ED", signer.pubkey(), good, hash, package, true},
      {"legacy Ed", signer.pubkey(), legacy, hash, package, true},
      {"one byte of the package changed", signer.pubkey(), good, hash_of(other_package), other_package, false},
      {"one byte changed, legacy", signer.pubkey(), legacy, hash_of(other_package), other_package, false},
      {"another key", other.pubkey(), good, hash, package, false},
      {"the key id edited", signer.pubkey(), key_id_edited, hash, package, false},
      {"the trusted comment edited", signer.pubkey(), trusted_edited, hash, package, false},
      {"the global signature edited", signer.pubkey(), global_edited, hash, package, false},
      {"a bad base64 key", signer.pubkey().substr(1), good, hash, package, false},
      {"a key with a stray character", signer.pubkey() + "\n", good, hash, package, false},
      {"a short signature line", signer.pubkey(), short_line, hash, package, false},
      {"an empty signature", signer.pubkey(), "", hash, package, false},
  };
  for (const auto& c : cases) {
    // Each case passes both the hash and a callback that hands over its file, so the prehashed and
    // the legacy cases each have what they need.
    auto file = [&] { return Result<std::string>(c.file); };
    Status verified = verify_signature(c.key, c.signature, c.hash, file);
    EXPECT_EQ(static_cast<bool>(verified), c.valid)
        << c.name << ": " << (verified ? "verified" : verified.error_text());
  }
  (void)whole;
}

// ---- Install

// An executable folder with a stand-in executable, and the package served from the loopback.
struct InstallSetup {
  TempDir dir;
  fs::path exe = dir.path() / "vermole-editor";
  // Both are real programs, so a package of these bytes passes the program check, and their
  // contents differ, so the old executable can be told apart from the new.
  std::string old_bytes = slurp("/bin/false");
  std::string package = slurp("/bin/true");
  Signer signer;

  InstallSetup() {
    spill(exe, old_bytes);
    // 0750 is not a usual default mode, so keeping it shows the mode was carried over rather than
    // made afresh.
    fs::permissions(exe, static_cast<fs::perms>(0750));
  }
  InstallRequest request(const LoopbackServer& server, const std::string& signature) const {
    // An empty make_temp leaves the choice of temporary file to the installer; the unwritable case
    // replaces it.
    return {.url = server.url("/package"), .signature = signature, .pubkey = signer.pubkey(),
            .executable = exe, .make_temp = {}};
  }
  // Nothing but the executable is left in its folder, and it is the old one.
  void expect_untouched() const {
    EXPECT_EQ(slurp(exe), old_bytes);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      ++entries;
      EXPECT_EQ(e.path(), exe) << "left behind: " << e.path();
    }
    // Exactly one entry, the old executable, proves that no temporary or partial file was left.
    EXPECT_EQ(entries, 1u);
  }
};

struct Seen {
  std::vector<std::string> events;
  uint64_t total = 0;
  std::optional<uint64_t> content_length;
  Notice notice() {
    return [this](const std::string& event, const nlohmann::json& data) {
      events.push_back(event);
      // Progress chunk lengths are summed so the total can be compared with the package size.
      if (event == "Progress") total += data["chunkLength"].get<uint64_t>();
      // contentLength is recorded only when Started carries one, so a download without a known
      // length leaves it empty.
      if (event == "Started" && data.contains("contentLength")) {
        content_length = data["contentLength"].get<uint64_t>();
      }
    };
  }
};

TEST(UpdateInstall, VerifiedPackageReplacesTheExecutableKeepingItsMode) {
  InstallSetup s;
  // A leftover of an interrupted install is cleared first.
  spill(s.dir.path() / ".vermole-editor.update-AbC123", "half");
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(s.package, "application/octet-stream");
  });
  Seen seen;
  Status done = download_and_install(s.request(server, s.signer.sign(s.package)), seen.notice());
  ASSERT_TRUE(done) << done.error_text();
  EXPECT_EQ(slurp(s.exe), s.package);
  struct stat st {};
  ASSERT_EQ(stat(s.exe.c_str(), &st), 0);
  // 07777 keeps the permission bits together with setuid, setgid and sticky, so any extra bit
  // would show too.
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(seen.events.front(), "Started");
  EXPECT_EQ(seen.events.back(), "Finished");
  EXPECT_EQ(seen.total, s.package.size());
  EXPECT_EQ(seen.content_length, s.package.size());
  // Only the new executable remains: neither the leftover nor this install's temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.dir.path()), fs::directory_iterator()), 1);
}

TEST(UpdateInstall, EveryFailureLeavesTheExecutableAndNoTempFile) {
  struct Case {
    const char* name;
    std::function<void(InstallSetup&, httplib::Response&)> serve;
    std::function<std::string(InstallSetup&)> signature;
    // Only the unwritable case sets this; every other case keeps the default temporary file.
    bool unwritable = false;
    const char* words;
  };
  auto serve_package = [](InstallSetup& s, httplib::Response& res) {
    res.set_content(s.package, "application/octet-stream");
  };
  auto sign_package = [](InstallSetup& s) { return s.signer.sign(s.package); };
  const std::vector<Case> cases = {
      {"a body cut short",
       [](InstallSetup& s, httplib::Response& res) {
         size_t half = s.package.size() / 2;
         std::string bytes = s.package;
         // The announced length is the whole package, but only half is sent before the provider
         // gives up, so the body ends short of its length.
         res.set_content_provider(bytes.size(), "application/octet-stream",
                                  [bytes, half](size_t offset, size_t, httplib::DataSink& sink) {
                                    // The first call writes half at offset 0; the next call, at
                                    // offset `half`, returns false.
                                    if (offset >= half) return false;  // the connection drops
                                    sink.write(bytes.data(), half);
                                    return true;
                                  });
       },
       sign_package, false, "body"},
      {"a tampered package",
       [](InstallSetup& s, httplib::Response& res) {
         std::string bytes = s.package;
         // One bit in the middle is flipped while the signature still covers the original bytes.
         bytes[bytes.size() / 2] ^= 1;
         res.set_content(bytes, "application/octet-stream");
       },
       sign_package, false, "signature does not match"},
      {"a package signed by another key", serve_package,
       [](InstallSetup& s) {
         // A fresh Signer is a fresh key pair, so the signature is sound but cannot match the
         // setup's public key.
         Signer other;
         return other.sign(s.package);
       },
       false, "another key"},
      {"a signed package that is no program",
       [](InstallSetup&, httplib::Response& res) { res.set_content("#!/bin/sh\n", "text/plain"); },
       [](InstallSetup& s) { return s.signer.sign("#!/bin/sh\n"); }, false, "not a program"},
      {"a 404 for the package",
       [](InstallSetup&, httplib::Response& res) { res.status = 404; }, sign_package, false,
       "answered 404"},
      {"an unwritable folder", serve_package, sign_package, true, "beside the executable"},
  };
  for (const auto& c : cases) {
    InstallSetup s;
    // Counts requests so the unwritable case can show the server was never asked.
    size_t requests = 0;
    LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
      ++requests;
      c.serve(s, res);
    });
    InstallRequest request = s.request(server, c.signature(s));
    if (c.unwritable) {
      // A temporary file that cannot be made fails with EACCES, and the install must stop before
      // it downloads anything.
      request.make_temp = [](std::string&) {
        errno = EACCES;
        return -1;
      };
    }
    Seen seen;
    Status done = download_and_install(request, seen.notice());
    ASSERT_FALSE(done) << c.name;
    EXPECT_NE(done.error_text().find(c.words), std::string::npos) << c.name << ": " << done.error_text();
    s.expect_untouched();
    if (c.unwritable) EXPECT_EQ(requests, 0u) << "nothing downloads into a folder that cannot hold it";
  }
}

// A package server that sends a byte now and then: far too little to finish, but never quiet
// long enough for the idle bound. Here the bound is 1,000 bytes in 1 s instead of 1 KiB in 60 s.
TEST(UpdateInstall, ADownloadThatHardlyMovesFails) {
  InstallSetup s;
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    std::string bytes = s.package;
    // One byte every 100 ms is about ten bytes a second, far below 1,000 bytes in the one-second
    // window, yet the stream is never silent for long.
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                               // Gives up after some seconds, so that no mend is no hang.
                               if (offset >= 80) return false;
                               std::this_thread::sleep_for(std::chrono::milliseconds(100));
                               sink.write(bytes.data() + offset, 1);
                               return true;
                             });
  });
  InstallRequest request = s.request(server, s.signer.sign(s.package));
  // The lowered bound lets the test fail the download within seconds instead of the default
  // minute.
  request.least_bytes = 1000;
  request.least_bytes_within = std::chrono::seconds(1);
  Seen seen;
  Status done = download_and_install(request, seen.notice());
  ASSERT_FALSE(done);
  // The error text must carry the message the installer gives for a download that does not move.
  EXPECT_NE(done.error_text().find("ダウンロードが進みません"), std::string::npos)
      << done.error_text();
  EXPECT_EQ(seen.events.front(), "Started");
  s.expect_untouched();
}

// The window closes while a download is under way: the download ends, and its partial file is
// gone at once, before the process would end.
TEST(UpdateInstall, ACancelledDownloadLeavesNoPartialFile) {
  InstallSetup s;
  std::atomic<bool> half_sent{false};
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    std::string bytes = s.package;
    res.set_content_provider(bytes.size(), "application/octet-stream",
                             [&, bytes](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) {
                                 server.hold();  // silent from here on, until the test ends
                                 return false;
                               }
                               sink.write(bytes.data(), bytes.size() / 2);
                               half_sent = true;
                               return true;
                             });
  });
  std::atomic<bool> started{false};
  // Runs the install on another thread, so this thread can cancel it while it is under way.
  auto download = std::async(std::launch::async, [&] {
    return download_and_install(s.request(server, s.signer.sign(s.package)),
                                [&](const std::string& event, const nlohmann::json&) {
                                  if (event == "Started") started = true;
                                });
  });
  auto partial = [&] {
    for (const auto& e : fs::directory_iterator(s.dir.path())) {
      if (e.path() != s.exe) return true;
    }
    return false;
  };
  // Waits until the download has started, half the body has been sent and a file other than the
  // executable is on disk, so the cancel meets a download that is truly under way.
  while (!started || !half_sent || !partial()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  cancel_download();
  // Checked right after cancel_download returns, with no waiting, so the partial file must already
  // be gone.
  EXPECT_FALSE(partial()) << "the partial file goes with the cancel itself";
  // Only a guard against a hang: the cancelled download answers within a second or so.
  auto answered = download.wait_for(std::chrono::seconds(60));
  // The server is released before the assertion, so it is let go even when the assertion stops the
  // test.
  server.release();
  ASSERT_EQ(answered, std::future_status::ready);
  Status done = download.get();
  ASSERT_FALSE(done);
  EXPECT_NE(done.error_text().find("cancelled"), std::string::npos) << done.error_text();
  s.expect_untouched();

  // A cancel with nothing under way touches nothing, and the next download runs as usual.
  cancel_download();
  LoopbackServer plain([&](const httplib::Request&, httplib::Response& res) {
    res.set_content(s.package, "application/octet-stream");
  });
  Status next =
      download_and_install(s.request(plain, s.signer.sign(s.package)), [](auto&, auto&) {});
  EXPECT_TRUE(next) << next.error_text();
}

// What an interrupted download left is removed at the next start; the partial file of a
// download that another running copy has under way (it holds a lock on it) is left alone.
TEST(UpdateInstall, LeftoversGoAtStartButNotAnotherCopysDownload) {
  InstallSetup s;
  fs::path stale = s.dir.path() / ".vermole-editor.update-AbC123";
  fs::path busy = s.dir.path() / ".vermole-editor.update-XyZ789";
  fs::path other = s.dir.path() / ".vermole-editor.update-notours";
  spill(stale, "half");
  spill(busy, "half");
  spill(other, "someone else's");
  // An exclusive flock on the file stands for another running copy that has this download under
  // way.
  int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // The stale file goes and the locked file stays; the file whose suffix is "notours" also stays,
  // unlike the two files with six-character suffixes.
  remove_stale_downloads(s.exe);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy));
  EXPECT_TRUE(fs::exists(other));
  ::close(held);
  // Once the lock is released, the same file counts as stale and is removed, while the executable
  // stays as it was.
  remove_stale_downloads(s.exe);
  EXPECT_FALSE(fs::exists(busy));
  EXPECT_EQ(slurp(s.exe), s.old_bytes);
}

TEST(UpdateInstall, OneAtATime) {
  InstallSetup s;
  std::mutex gate;
  // The test thread holds the gate from the start, so the server's handler blocks once the first
  // download reaches it.
  std::unique_lock hold(gate);
  std::atomic<bool> serving{false};
  LoopbackServer server([&](const httplib::Request&, httplib::Response& res) {
    serving = true;
    std::lock_guard wait(gate);  // the first download waits here until the second call is made
    res.set_content(s.package, "application/octet-stream");
  });
  std::string signature = s.signer.sign(s.package);
  Status first = error("not run");
  std::thread t([&] { first = download_and_install(s.request(server, signature), [](auto&, auto&) {}); });
  while (!serving) std::this_thread::yield();
  // Made while the first download is still blocked in the server, so it must be refused with an
  // error saying one is already running.
  Status second = download_and_install(s.request(server, signature), [](auto&, auto&) {});
  // Unlocked only after the second call has answered, so the first download can finish and must
  // succeed.
  hold.unlock();
  t.join();
  ASSERT_FALSE(second);
  EXPECT_NE(second.error_text().find("already"), std::string::npos);
  EXPECT_TRUE(first) << first.error_text();
}

}  // namespace
}  // namespace vermole
