#pragma once
// Copying one file's text to the backend and listing what it holds for a user. Neither call
// carries the sign-in token: the user is named by the id alone.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/http_client.h"
#include "core/result.h"
#include "files/list_files.h"

namespace vermole::account {

struct SyncUploadResult {
  bool success = false;
  std::string message;
};
void to_json(nlohmann::ordered_json& j, const SyncUploadResult& r);

// POST /api/sync/upload with {"content","filename","user_id"}; any 2xx is success, any other
// status an ordinary result naming it.
Result<SyncUploadResult> sync_to_server(const std::string& server_url, const std::string& user_id,
                                        const std::string& filename, const std::string& content,
                                        const HttpLimits& limits = {});

// GET /api/sync/list?user_id=...; a status outside 2xx or a body that is not a list of file
// records fails the call.
Result<std::vector<files::FileInfo>> sync_from_server(const std::string& server_url,
                                                      const std::string& user_id,
                                                      const HttpLimits& limits = {});

// "404 Not Found"; a code without a registered phrase gets "<unknown status code>".
std::string status_line(uint16_t status);

// A JSON array of {name, path, is_dir} records, each key exactly once, other keys ignored;
// a fault is described with where it was found ("missing field `is_dir` at line 1 column 30").
Result<std::vector<files::FileInfo>> parse_file_list(const std::string& body);

}  // namespace vermole::account
