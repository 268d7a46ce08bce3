#pragma once
// The sign-in token at rest: sealed with a per-user key kept in the user's data folder, never
// beside the executable, so a copied auth.json opens for no other user or machine.
#include <filesystem>
#include <string>

#include "core/result.h"

namespace vermole::account {

// Where the key lives: the web view's data folder under the user's data home.
std::filesystem::path default_token_key_file();

// "vmtk1:" followed by base64 of the nonce and the sealed token; makes the key on first use.
Result<std::string> protect_token(const std::string& token,
                                  const std::filesystem::path& key_file = default_token_key_file());
// The clear token of a protected value; any other value (a record written in clear) unchanged.
Result<std::string> unprotect_token(
    const std::string& token, const std::filesystem::path& key_file = default_token_key_file());

}  // namespace vermole::account
