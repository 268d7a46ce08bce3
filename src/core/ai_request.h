#pragma once
#include <optional>
#include <string>

namespace vermole::ai {

// The `request` argument of call_ai_api.
struct AiRequest {
  std::string action;
  std::string code;
  std::optional<std::string> message;
};

}  // namespace vermole::ai
