/*
 * Seals the sign-in token with libsodium's XChaCha20-Poly1305 under a random key kept in a private
 * file, and opens it again. protect_token finds or creates the key through key_for_sealing, seals
 * with a fresh random nonce and additional data naming this machine and user, and writes the
 * prefix followed by base64 of nonce, ciphertext and tag. unprotect_token hands back any value
 * without the prefix unchanged, only reads an existing key, and checks the tag against the same
 * additional data. Both wipe their copy of the key once the cipher call returns.
 */
#include "account/token.h"

#include <glib.h>
#include <sodium.h>

#include "platform/private_file.h"
#include "platform/random.h"

namespace vermole::account {

namespace {

// Marks a sealed value; unprotect_token treats any value not starting with it as a clear record.
constexpr std::string_view kPrefix = "vmtk1:";
// libsodium's sizes for this cipher: 32-byte key, 24-byte nonce, 16-byte tag.
constexpr size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// Lead texts; each failure appends its cause after them.
const char* kProtectFailed = "トークンの保護に失敗しました: ";
const char* kOpenFailed = "トークンを復元できません: ";

// sodium_init runs once, on the first call, and its result is kept; a failure makes every later
// seal and open fail with the libsodium cause.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Ties a sealed token to this user on this machine.
std::string additional_data() {
  // The tag covers this text, so a token sealed under another machine id or user id fails to open.
  return "com.vermole.editor/token/v1|" + platform::machine_id() + "|" + platform::user_id();
}

// libsodium takes unsigned char buffers; these view the string's own storage without copying.
const auto* bytes_of(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}
auto* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> existing_key(const std::filesystem::path& key_file) {
  return platform::read_private_file(key_file, kKeyBytes);
}

// Only an entry that is absent leads to a new key; symlink_status makes a dangling link count as
// present. The new key is read back through existing_key, so sealing uses exactly what later opens
// will read.
Result<std::string> key_for_sealing(const std::filesystem::path& key_file) {
  auto key = existing_key(key_file);
  if (key) return key;
  std::error_code ec;
  if (std::filesystem::symlink_status(key_file, ec).type() !=
      std::filesystem::file_type::not_found) {
    return key;  // there, but not a key we may use: never replaced behind the user's back
  }
  Status folder = platform::make_private_folder(key_file.parent_path());
  if (!folder) return error(folder.error_text());
  auto made = platform::create_private_file(key_file, platform::random_bytes(kKeyBytes));
  if (!made) return error(made.error_text());
  return existing_key(key_file);
}

}  // namespace

std::filesystem::path default_token_key_file() {
  return std::filesystem::path(g_get_user_data_dir()) / "com.vermole.editor" / "token.key";
}

Result<std::string> protect_token(const std::string& token, const std::filesystem::path& key_file) {
  if (!sodium_ready()) return error(std::string(kProtectFailed) + "libsodium");
  auto key = key_for_sealing(key_file);
  if (!key) return error(kProtectFailed + key.error_text());
  // A fresh nonce per seal, so sealing the same token twice gives different output.
  std::string nonce = platform::random_bytes(kNonceBytes);
  // Room for ciphertext plus tag: a 40-byte token needs 56 bytes.
  std::string sealed(token.size() + kTagBytes, '\0');
  unsigned long long sealed_size = 0;
  std::string ad = additional_data();
  crypto_aead_xchacha20poly1305_ietf_encrypt(bytes_of(sealed), &sealed_size, bytes_of(token),
                                             token.size(), bytes_of(ad), ad.size(), nullptr,
                                             bytes_of(nonce), bytes_of(*key));
  sodium_memzero(key->data(), key->size());
  sealed.resize(sealed_size);
  // Nonce first, then ciphertext and tag; for a 40-byte token that is 24 + 56 = 80 bytes, 108
  // base64 characters after the prefix.
  std::string joined = nonce + sealed;
  gchar* b64 = g_base64_encode(bytes_of(joined), joined.size());
  std::string out = std::string(kPrefix) + b64;
  g_free(b64);
  return out;
}

Result<std::string> unprotect_token(const std::string& token,
                                    const std::filesystem::path& key_file) {
  // A value shorter than the prefix also compares unequal and is returned as is.
  if (token.compare(0, kPrefix.size(), kPrefix) != 0) return token;
  if (!sodium_ready()) return error(std::string(kOpenFailed) + "libsodium");
  std::string body = token.substr(kPrefix.size());
  gsize size = 0;
  guchar* raw = g_base64_decode(body.c_str(), &size);
  std::string joined(reinterpret_cast<char*>(raw), size);
  g_free(raw);
  // Fewer than 40 bytes cannot hold a nonce and a tag.
  if (joined.size() < kNonceBytes + kTagBytes)
    return error(std::string(kOpenFailed) + "形式が正しくありません");
  auto key = existing_key(key_file);
  if (!key) return error(kOpenFailed + key.error_text());
  std::string ad = additional_data();
  std::string clear(joined.size() - kNonceBytes - kTagBytes, '\0');
  unsigned long long clear_size = 0;
  // The first 24 bytes are the nonce; the ciphertext with its tag follows them.
  int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      bytes_of(clear), &clear_size, nullptr, bytes_of(joined) + kNonceBytes,
      joined.size() - kNonceBytes, bytes_of(ad), ad.size(), bytes_of(joined), bytes_of(*key));
  sodium_memzero(key->data(), key->size());
  // A wrong key, different additional data or any altered byte all land here.
  if (opened != 0)
    return error(std::string(kOpenFailed) +
                 "別のユーザーまたは別のマシンで保護されたか、壊れています");
  clear.resize(clear_size);
  // The opened bytes must also be valid UTF-8 before they are returned as the token.
  if (!g_utf8_validate(clear.data(), static_cast<gssize>(clear.size()), nullptr)) {
    return error(std::string(kOpenFailed) + "UTF-8 ではありません");
  }
  return clear;
}

}  // namespace vermole::account
